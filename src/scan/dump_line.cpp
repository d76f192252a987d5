#include "scan/dump_line.h"

#include <cstdint>
#include <string>

namespace quindle {

bool dump_name_needs_replacing(const std::string& name) {
  return name.find_first_of(";\n\r") != std::string::npos;
}

namespace {

// Appends `value` in decimal, at least three digits (as "%03u" writes it).
void append_count(std::string& line, unsigned value) {
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < 3) digits[n++] = '0';
  while (n > 0) line += digits[--n];
}

// Appends `value` as eight upper-case hex digits (as "%08X" writes it).
void append_crc(std::string& line, uint32_t value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  char digits[8];
  for (int i = 7; i >= 0; --i) {
    digits[i] = HEX[value & 0xF];
    value >>= 4;
  }
  line.append(digits, sizeof digits);
}

}  // namespace

std::string format_dump_line(const std::string& name, const Fingerprint& fingerprint) {
  // A ';' would end the title field and a line break the record: either shifts every later
  // field of a datfile made from the dump.
  std::string line;
  line.reserve(name.size() + 16 + 9 * fingerprint.size());
  line = name;
  for (char& c : line) {
    if (c == ';' || c == '\n' || c == '\r') c = '_';
  }
  line += ";;;;;";
  append_count(line, static_cast<unsigned>(fingerprint.size()));
  for (uint32_t crc : fingerprint) {
    line += ';';
    append_crc(line, crc);
  }
  line += '\n';
  return line;
}

}  // namespace quindle
