// Builders for the simplest image files: PRG programs and P00 wrappers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quindle::test {

using Bytes = std::vector<uint8_t>;

// A PRG file: the load address, low byte first, then `body`.
Bytes make_prg(uint16_t load_address, const Bytes& body);
// `length` bytes of a deterministic pattern seeded by `seed`.
Bytes pattern_bytes(size_t length, uint32_t seed);
// A P00 file: "C64File", NUL, the 16-byte C64 name padded with NULs, NUL, record size 0, then
// `program` (load address included).
Bytes make_p00(const std::string& c64_name, const Bytes& program);

}  // namespace quindle::test
