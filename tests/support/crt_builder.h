// Builds CRT cartridge images: the 64-byte header, CHIP packets and any stray bytes, in the
// order added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quindle::test {

using Bytes = std::vector<uint8_t>;

struct CrtChip {
  Bytes data;
  // ROM size bytes 14 and 15 of the packet; by default the size of `data`.
  std::optional<uint8_t> size_hi;
  std::optional<uint8_t> size_lo;
  std::string signature = "CHIP";  // the first 4 bytes of the packet
  uint16_t chip_type = 0;
  uint16_t bank = 0;
  uint16_t load_address = 0x8000;
};

class CrtBuilder {
 public:
  CrtBuilder& name(std::string text);
  // The header's length field (big-endian in the file); the reader ignores it.
  CrtBuilder& header_length(uint32_t value);
  CrtBuilder& chip(CrtChip chip);
  CrtBuilder& stray(Bytes bytes);

  Bytes build() const;

 private:
  std::string name_ = "CARTRIDGE";
  uint32_t header_length_ = 64;
  Bytes body_;
};

}  // namespace quindle::test
