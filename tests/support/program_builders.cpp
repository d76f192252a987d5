/*
 * Builds small program images in memory, putting a two-byte load address or a 26-byte P00 header
 * in front of the given bytes, and generates repeatable filler.
 */
#include "support/program_builders.h"

#include <algorithm>

namespace quindle::test {

Bytes make_prg(uint16_t load_address, const Bytes& body) {
  Bytes prg(body.size() + 2);
  prg[0] = static_cast<uint8_t>(load_address & 0xFF);
  prg[1] = static_cast<uint8_t>(load_address >> 8);
  std::copy(body.begin(), body.end(), prg.begin() + 2);
  return prg;
}

Bytes pattern_bytes(size_t length, uint32_t seed) {
  Bytes out(length);
  // A xorshift state of zero would stay zero; the + 1 makes seed 0 start at 1. A longer pattern
  // begins with the same bytes as a shorter one.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

Bytes make_p00(const std::string& c64_name, const Bytes& program) {
  Bytes p00 = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
  for (size_t i = 0; i < 17; ++i)
    p00.push_back(i < c64_name.size() && i < 16 ? uint8_t(c64_name[i]) : 0);
  p00.push_back(0);  // record size
  p00.insert(p00.end(), program.begin(), program.end());
  return p00;
}

}  // namespace quindle::test
