/*
 * Reads CSV and JSON strictly, to check report text rather than to accept what it can. Both
 * parsers walk the text once by byte offset, and the first breach of a rule ends the run with an
 * empty optional and, if the caller passed an error string, a reason and the offset. JSON values
 * are built by recursive descent into a tree of JsonValue. Its strings stay in UTF-8 and are
 * checked by decode_utf8, which latin1 uses again to turn them back into single bytes.
 */
#include "support/report_readers.h"

#include <set>

namespace quindle::test {

// Each turn of the loop reads one field and what ends it, a comma or CR LF. Empty text gives no
// rows, while a bare CR LF gives a row of one empty field.
std::optional<CsvRows> parse_csv(const std::string& text, std::string* error) {
  const auto fail = [&](const std::string& why, size_t at) -> std::optional<CsvRows> {
    if (error != nullptr) *error = why + " at byte " + std::to_string(at);
    return std::nullopt;
  };
  CsvRows rows;
  std::vector<std::string> row;
  size_t i = 0;
  while (i < text.size()) {
    std::string field;
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return fail("unterminated quoted field", i);
        // A doubled quote stands for one and the field goes on; a single quote ends it. "a""b"
        // reads as a"b.
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r') {
        if (text[i] == '"' || text[i] == '\n') return fail("quote or LF in an unquoted field", i);
        field += text[i++];
      }
    }
    row.push_back(std::move(field));
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    // A quoted field followed by other text, as in "a"b, fails here too, and so does a field that
    // the end of the text cuts off.
    if (text.compare(i, 2, "\r\n") != 0) return fail("a row that does not end in CR LF", i);
    i += 2;
    rows.push_back(std::move(row));
    row.clear();
  }
  // Fields are left over here only when the text ends right after a comma: the loop then stops
  // before it can read the empty field that follows.
  if (!row.empty()) return fail("a last row without CR LF", i);
  return rows;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // The shared empty value lets lookups be chained through absent keys, and being static it
  // outlives the call, as the returned reference needs.
  static const JsonValue none;
  for (const auto& [name, value] : members) {
    if (name == key) return value;
  }
  return none;
}

std::optional<std::vector<uint32_t>> decode_utf8(const std::string& utf8) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte's top bits give the length; 0 marks a byte that can't start a sequence, such
    // as 80 or FF.
    unsigned length = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    if (length == 0 || i + length > utf8.size()) return std::nullopt;
    // The mask drops the length bits: for three bytes it is 7F >> 3 = 0F. So E2 82 AC gives 2,
    // then 82, then 20AC.
    uint32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (unsigned k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c >> 6) != 2) return std::nullopt;
      cp = cp << 6 | (c & 0x3F);
    }
    // Indexed by length, the least code point that needs it: C0 80 decodes to 0, below 80, and is
    // refused.
    static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < SMALLEST[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      return std::nullopt;  // over-long, out of range, or a surrogate
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::optional<std::string> JsonValue::latin1() const {
  const std::optional<std::vector<uint32_t>> points = decode_utf8(string);
  if (!points) return std::nullopt;
  std::string bytes;
  // Each code point up to FF becomes one byte, C3 A9 giving E9; a larger one has no such byte and
  // makes the whole result an empty optional.
  for (const uint32_t cp : *points) {
    if (cp > 0xFF) return std::nullopt;
    bytes += static_cast<char>(cp);
  }
  return bytes;
}

namespace {

// The reading methods start at at_ and, on success, leave it just after what they read. On failure
// they return false with why_ set through fail, and document joins it with at_ for the message.
// text_ is a reference, so the text must outlive the parser.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  std::optional<JsonValue> document(std::string* error) {
    JsonValue value;
    if (value_into(value, 0)) {
      skip_blanks();
      if (at_ == text_.size()) return value;
      why_ = "text after the value";
    }
    if (error != nullptr) *error = why_ + " at byte " + std::to_string(at_);
    return std::nullopt;
  }

 private:
  bool fail(const char* why) {
    why_ = why;
    return false;
  }
  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool literal(const char* word) {
    const std::string w = word;
    if (text_.compare(at_, w.size(), w) != 0) return fail("an unknown word");
    at_ += w.size();
    return true;
  }

  bool value_into(JsonValue& value, unsigned depth) {
    // Bounds the recursion, and so the stack: the outermost value has depth 0, so 65 levels pass.
    if (depth > 64) return fail("nesting too deep");
    skip_blanks();
    if (at_ >= text_.size()) return fail("end of text where a value belongs");
    switch (text_[at_]) {
      case '{':
        return object_into(value, depth);
      case '[':
        return array_into(value, depth);
      case '"':
        value.kind = JsonValue::Kind::STRING;
        return string_into(value.string);
      case 't':
        value.kind = JsonValue::Kind::BOOLEAN;
        value.boolean = true;
        return literal("true");
      case 'f':
        value.kind = JsonValue::Kind::BOOLEAN;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number_into(value);
    }
  }

  bool number_into(JsonValue& value) {
    value.kind = JsonValue::Kind::NUMBER;
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      value.number = value.number * 10 + (text_[at_++] - '0');
      // Checked after each digit, so the product stays far below the int64_t limit; 2^53 itself
      // passes. Up to there a double holds every integer exactly.
      if (value.number > (int64_t{1} << 53)) return fail("an integer too large");
    }
    if (at_ == start) return fail("not a value");
    if (text_[start] == '0' && at_ - start > 1) return fail("a leading zero");
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return fail("a number that is no integer");
    }
    if (negative) value.number = -value.number;
    return true;
  }

  bool hex4(uint32_t& unit) {
    if (at_ + 4 > text_.size()) return fail("a short \\u escape");
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return fail("a bad \\u escape");
      unit = unit << 4 | static_cast<uint32_t>(digit);
    }
    return true;
  }

  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape_into(std::string& out) {
    if (at_ >= text_.size()) return fail("an unfinished escape");
    const char c = text_[at_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return fail("an unknown escape");
    }
    uint32_t unit = 0;
    if (!hex4(unit)) return false;
    // A low half can't come first, and a high half must be followed by an escaped low one. D83D
    // and DE00 give 10000 + (3D << 10) + 200 = 1F600, all in hex.
    if (unit >= 0xDC00 && unit < 0xE000) return fail("a lone low surrogate");
    if (unit >= 0xD800 && unit < 0xDC00) {
      uint32_t low = 0;
      if (text_.compare(at_, 2, "\\u") != 0) return fail("a lone high surrogate");
      at_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low >= 0xE000) return fail("a lone high surrogate");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, unit);
    return true;
  }

  bool string_into(std::string& out) {
    ++at_;  // the opening quote
    const size_t start = at_;
    for (;;) {
      if (at_ >= text_.size()) return fail("an unterminated string");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c < 0x20) return fail("a control character in a string");
      if (c == '\\') {
        ++at_;
        if (!escape_into(out)) return false;
      } else {
        out += static_cast<char>(c);
        ++at_;
      }
    }
    ++at_;
    // Checks the raw text between the quotes, since the loop copied bytes from 80 up unchecked;
    // at_ is already past the closing quote, hence the - 1. Escapes are plain ASCII in that text,
    // and put_utf8 encodes what they add.
    if (!decode_utf8(text_.substr(start, at_ - 1 - start))) return fail("a string not in UTF-8");
    return true;
  }

  bool array_into(JsonValue& value, unsigned depth) {
    value.kind = JsonValue::Kind::ARRAY;
    ++at_;
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      // The element is added first and filled in place. After a comma a value must follow, so [1,]
      // fails in number_into with "not a value".
      value.array.emplace_back();
      if (!value_into(value.array.back(), depth + 1)) return false;
      skip_blanks();
      if (at_ >= text_.size()) return fail("an unterminated array");
      const char c = text_[at_++];
      if (c == ']') return true;
      if (c != ',') return fail("no comma between array elements");
    }
  }

  bool object_into(JsonValue& value, unsigned depth) {
    value.kind = JsonValue::Kind::OBJECT;
    ++at_;
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    std::set<std::string> keys;
    for (;;) {
      skip_blanks();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("a key that is no string");
      std::string key;
      if (!string_into(key)) return false;
      if (!keys.insert(key).second) return fail("a duplicate key");
      skip_blanks();
      if (at_ >= text_.size() || text_[at_++] != ':') return fail("no colon after a key");
      JsonValue member;
      if (!value_into(member, depth + 1)) return false;
      value.members.emplace_back(std::move(key), std::move(member));
      skip_blanks();
      if (at_ >= text_.size()) return fail("an unterminated object");
      const char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return fail("no comma between members");
    }
  }

  const std::string& text_;
  size_t at_ = 0;
  std::string why_;
};

}  // namespace

std::optional<JsonValue> parse_json(const std::string& text, std::string* error) {
  return JsonParser(text).document(error);
}

}  // namespace quindle::test
