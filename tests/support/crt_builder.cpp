/*
 * Assembles a CRT image in two stages: chip() and stray() append raw bytes to one body in call
 * order, and build() puts a new 64-byte header in front of a copy of it. Numbers wider than a byte
 * go in big-endian, over space already sized and zeroed. build() leaves the builder unchanged, so
 * more packets can follow and be built again.
 */
#include "support/crt_builder.h"

#include <algorithm>
#include <cstring>

namespace quindle::test {

namespace {
void put_be16(Bytes& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}
void put_be32(Bytes& out, size_t at, uint32_t value) {
  put_be16(out, at, static_cast<uint16_t>(value >> 16));
  put_be16(out, at + 2, static_cast<uint16_t>(value & 0xFFFF));
}
}  // namespace

CrtBuilder& CrtBuilder::name(std::string text) {
  name_ = std::move(text);
  return *this;
}

CrtBuilder& CrtBuilder::header_length(uint32_t value) {
  header_length_ = value;
  return *this;
}

CrtBuilder& CrtBuilder::chip(CrtChip chip) {
  const size_t at = body_.size();
  // The zero fill shows through where a signature has fewer than 4 characters; longer ones are cut
  // at 4.
  body_.resize(at + 16 + chip.data.size(), 0);
  for (size_t i = 0; i < 4 && i < chip.signature.size(); ++i)
    body_[at + i] = uint8_t(chip.signature[i]);
  put_be32(body_, at + 4, static_cast<uint32_t>(16 + chip.data.size()));  // packet length
  put_be16(body_, at + 8, chip.chip_type);
  put_be16(body_, at + 10, chip.bank);
  put_be16(body_, at + 12, chip.load_address);
  // Without overrides, bytes 14 and 15 hold the low 16 bits of the size: 0x2000 data bytes give
  // 0x20 and 0x00.
  body_[at + 14] = chip.size_hi.value_or(static_cast<uint8_t>(chip.data.size() >> 8));
  body_[at + 15] = chip.size_lo.value_or(static_cast<uint8_t>(chip.data.size() & 0xFF));
  std::copy(chip.data.begin(), chip.data.end(),
            body_.begin() + static_cast<std::ptrdiff_t>(at + 16));
  return *this;
}

CrtBuilder& CrtBuilder::stray(Bytes bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes CrtBuilder::build() const {
  Bytes image(64, 0);
  const char signature[] = "C64 CARTRIDGE   ";
  // The array has 17 bytes; copying 16 leaves out its terminating zero.
  std::memcpy(image.data(), signature, 16);
  put_be32(image, 16, header_length_);
  put_be16(image, 20, 0x0100);  // version
  put_be16(image, 22, 0);       // hardware type: normal cartridge
  image[24] = 0;                // EXROM
  image[25] = 1;                // GAME
  for (size_t i = 0; i < 32 && i < name_.size(); ++i) image[32 + i] = uint8_t(name_[i]);
  image.resize(64 + body_.size());
  std::copy(body_.begin(), body_.end(), image.begin() + 64);
  return image;
}

}  // namespace quindle::test
