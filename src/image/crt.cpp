#include "image/crt.h"

#include "base/byte_view.h"

namespace quindle {

namespace {
constexpr size_t LABEL_OFFSET = 32;
constexpr size_t LABEL_SIZE = 32;
constexpr size_t SIZE_HI = 14;
constexpr size_t SIZE_LO = 15;
}  // namespace

CImageCRT::CImageCRT(uint8_t* buffer, uint32_t size, MessageSink& sink)
    : CImage(buffer, size, sink) {
  cart_header = buffer;
  image_label =
      ByteView(buffer, size).has(LABEL_OFFSET, LABEL_SIZE) ? buffer + LABEL_OFFSET : nullptr;
  header_size = 64;
  first_file();
}

uint32_t CImageCRT::chip_size(size_t offset) const {
  const ByteView bytes(image_data, image_size);
  const int32_t size = 256 * int32_t{static_cast<int8_t>(bytes.u8(offset + SIZE_HI))} +
                       int32_t{bytes.u8(offset + SIZE_LO) & 0x0F};
  return size < 0 ? 0 : static_cast<uint32_t>(size);
}

void CImageCRT::first_file() {
  packet = header_size;
  chip_data = packet + PACKET_HEADER_SIZE;
  // The first packet's signature is not tested, but its header must be there.
  next_file_size =
      ByteView(image_data, image_size).has(packet, PACKET_HEADER_SIZE) ? chip_size(packet) : 0;
}

const uint8_t* CImageCRT::next_file(uint32_t& length) {
  if (next_file_size == 0) {
    length = 0;
    return nullptr;
  }
  const ByteView bytes(image_data, image_size);
  const uint8_t* chip = image_data + chip_data;
  const size_t chip_end = chip_data + next_file_size;
  packet = chip_end;
  if (packet >= image_size) {
    // The last chip, cut where the file ends.
    length = static_cast<uint32_t>((chip_end <= image_size ? chip_end : image_size) - chip_data);
    next_file_size = 0;
    return chip;
  }
  length = next_file_size;
  if (!bytes.starts_with_at(packet, "CHIP", 4)) {
    // Something other than a packet follows: the chip in hand is dropped and the walk ends.
    next_file_size = 0;
    length = 0;
    return nullptr;
  }
  if (!bytes.has(packet, PACKET_HEADER_SIZE)) {
    next_file_size = 0;  // the following header is cut off: this chip is the last one
    return chip;
  }
  chip_data = packet + PACKET_HEADER_SIZE;
  next_file_size = chip_size(packet);
  return chip;
}

}  // namespace quindle
