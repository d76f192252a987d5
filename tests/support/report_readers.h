// Strict readers for the reports' CSV and JSON, for tests: each refuses what its standard does
// not allow (RFC 4180 with CR LF line ends; RFC 8259 in UTF-8), so that a writer's slip shows as
// a parse error rather than as a quietly different value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quindle::test {

using CsvRows = std::vector<std::vector<std::string>>;

// The rows of `text`, or nullopt with `error` set. Every row ends in CR LF; a quoted field may
// hold anything, its quotes doubled; an unquoted field holds no quote, CR or LF.
std::optional<CsvRows> parse_csv(const std::string& text, std::string* error = nullptr);

struct JsonValue {
  enum class Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };
  Kind kind = Kind::NUL;
  bool boolean = false;
  int64_t number = 0;  // the reports write integers only; a fraction or exponent is refused
  std::string string;  // UTF-8
  std::vector<JsonValue> array;
  std::vector<std::pair<std::string, JsonValue>> members;  // in document order

  // The member `key` of an object; a null value when there is none.
  const JsonValue& operator[](const std::string& key) const;
  const JsonValue& operator[](size_t index) const { return array.at(index); }
  // The string's characters as bytes, each below U+0100 (Latin-1); nullopt when one is not.
  std::optional<std::string> latin1() const;
};

// The value of `text`, or nullopt with `error` set. Duplicate keys are refused.
std::optional<JsonValue> parse_json(const std::string& text, std::string* error = nullptr);

// `utf8` decoded into code points; nullopt when it is not valid UTF-8.
std::optional<std::vector<uint32_t>> decode_utf8(const std::string& utf8);

}  // namespace quindle::test
