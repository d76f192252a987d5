// The have file and the miss file of a collection, as bytes: made from the records, and read back.
//
// The have file: the datfile's version text byte for byte, then the number of every record the
// collection holds as 16 bits, low byte first, in ascending order; no count, no end mark. The
// miss file: the title of every record that takes part and is not held, each on a line of its
// own, in record order; only a datfile whose version text ends in 't' has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quindle {

// The most the loader takes of a datfile's first line as its version text.
inline constexpr size_t VERSION_TEXT_LIMIT = 19;

// Whether the datfile of `version_text` keeps a miss file.
[[nodiscard]] inline bool keeps_miss_file(std::string_view version_text) {
  return !version_text.empty() && version_text.back() == 't';
}

// The length of the version text at the front of `have` as the loader read it from the datfile
// that wrote it: the first line up to and including its line feed, at most VERSION_TEXT_LIMIT
// bytes.
[[nodiscard]] size_t have_header_length(std::string_view have);

// The record numbers in `body` (a have file after its version text), in file order: each pair
// of bytes, low byte first; a single byte at the end is no number.
[[nodiscard]] std::vector<uint16_t> decode_have_numbers(std::string_view body);

// The have file of `version_text` and `numbers`, in their order.
[[nodiscard]] std::string encode_have_file(std::string_view version_text,
                                           const std::vector<uint16_t>& numbers);

// The numbers of the records of `db` that take part and are held, ascending.
[[nodiscard]] std::vector<uint16_t> held_numbers(const Database& db);
// The miss file of `db`: the titles of the records that take part and are not held.
[[nodiscard]] std::string encode_miss_file(const Database& db);

}  // namespace quindle
