/*
 * Turns the have flags of the record table into file bytes, and have file bytes back into numbers,
 * without touching the disk or changing the database. A reader cuts the file at have_header_length
 * and decodes the rest; a writer passes held_numbers to encode_have_file. The held list and the
 * miss file share one bound, so each record taking part lands in exactly one of them.
 */
#include "db/have_file.h"

#include <algorithm>

namespace quindle {

size_t have_header_length(std::string_view have) {
  const size_t limit = std::min(have.size(), VERSION_TEXT_LIMIT);
  const size_t feed = have.find('\n');
  // A line feed at index 18 still counts and gives 19; a later one is ignored, as
  // read_version_text also stops after 19 characters.
  return feed != std::string_view::npos && feed < limit ? feed + 1 : limit;
}

std::vector<uint16_t> decode_have_numbers(std::string_view body) {
  std::vector<uint16_t> numbers;
  numbers.reserve(body.size() / 2);
  // Comparing i + 1 avoids size() - 1, which would wrap round for an empty body.
  for (size_t i = 0; i + 1 < body.size(); i += 2) {
    const auto low = static_cast<unsigned char>(body[i]);
    const auto high = static_cast<unsigned char>(body[i + 1]);
    numbers.push_back(static_cast<uint16_t>(low | (high << 8)));
  }
  return numbers;
}

std::string encode_have_file(std::string_view version_text, const std::vector<uint16_t>& numbers) {
  std::string have(version_text);
  have.reserve(version_text.size() + 2 * numbers.size());
  for (const uint16_t number : numbers) {
    // Number 258 goes out as the bytes 2, 1.
    have.push_back(static_cast<char>(number & 0xFF));
    have.push_back(static_cast<char>((number >> 8) & 0xFF));
  }
  return have;
}

namespace {

// The records that take part: 1 to count - 1, and only those the table holds.
unsigned last_taking_part(const Database& db) {
  // The result is exclusive: a count of 5 lets records 1 to 4 take part, and a count of 0 or 1
  // none.
  return static_cast<unsigned>(std::min<size_t>(db.count, db.records.size()));
}

}  // namespace

std::vector<uint16_t> held_numbers(const Database& db) {
  std::vector<uint16_t> numbers;
  const unsigned last = last_taking_part(db);
  for (unsigned i = 1; i < last; ++i) {
    // The cast loses nothing after LoadDat, which stores at most 65536 records, so i stays within
    // 65535.
    if (db.records[i].have != 0) numbers.push_back(static_cast<uint16_t>(i));
  }
  return numbers;
}

std::string encode_miss_file(const Database& db) {
  std::string miss;
  const unsigned last = last_taking_part(db);
  for (unsigned i = 1; i < last; ++i) {
    if (db.records[i].have != 0) continue;
    miss += db.records[i].title;
    miss += '\n';
  }
  return miss;
}

}  // namespace quindle
