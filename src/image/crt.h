// CRT cartridge images:
//   0..31      "C64 CARTRIDGE" and header fields (not read here)
//   32..63     cartridge name (image_label points here)
//   64..       CHIP packets, the first always at 64 (the header's length field is not read):
//     0..3     "CHIP" (not tested for the first packet)
//     4..13    packet length, chip type, bank, load address (not read)
//     14       ROM size high byte, signed
//     15       ROM size low byte, low nibble only
//     16..     the chip data: the file yielded
// The next packet starts right after the data. A chip is handed out only when "CHIP" or the
// end of the file follows it. The reader never sets an error bit and never writes.
#pragma once

#include <cstddef>

#include "image/image.h"

namespace quindle {

class CImageCRT : public CImage {
 public:
  static constexpr size_t PACKET_HEADER_SIZE = 16;

  CImageCRT(uint8_t* buffer, uint32_t size, MessageSink& sink);
  void first_file() override;
  [[nodiscard]] const uint8_t* next_file(uint32_t& length) override;

  const uint8_t* cart_header = nullptr;
  size_t packet = 0;     // offset of the current packet
  size_t chip_data = 0;  // offset of the data next_file hands out next
  uint32_t header_size = 64;

 private:
  // The chip size of the packet at `offset`, 0 when it is negative.
  [[nodiscard]] uint32_t chip_size(size_t offset) const;
};

}  // namespace quindle
