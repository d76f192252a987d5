/*
 * Builds tape images from the fields collected in T64Builder and predicts what a reader should
 * yield from them. The setters only store values; build lays everything out in a fresh buffer and
 * leaves the builder unchanged, so it can be called again. t64_files works on such an image
 * separately, changing it as a walk would.
 */
#include "support/t64_builder.h"

#include <algorithm>
#include <cstring>

#include "support/program_builders.h"

namespace quindle::test {

// Low byte first: 0x0801 is stored as 01 08. at() throws if the field does not fit; the buffer is
// not grown.
void put_le16(Bytes& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value & 0xFF);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void put_le32(Bytes& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Each file is copied right after its own address is written, because a later address may land
// inside an earlier file. begin must be at least -2, as only the two address bytes can lie before
// the buffer. With begin -1, address 0x0801 and length 4, the 08 goes to image[0] and the file
// reads 01, 08, image[1], image[2].
std::vector<Bytes> t64_files(Bytes& image, const std::vector<T64File>& files) {
  std::vector<Bytes> out;
  const int64_t size = static_cast<int64_t>(image.size());
  for (const T64File& f : files) {
    const uint8_t address[2] = {static_cast<uint8_t>(f.address & 0xFF),
                                static_cast<uint8_t>(f.address >> 8)};
    for (int64_t k = 0; k < 2; ++k) {
      if (f.begin + k >= 0 && f.begin + k < size)
        image[static_cast<size_t>(f.begin + k)] = address[k];
    }
    Bytes bytes;
    for (int64_t i = f.begin; i < f.begin + int64_t{f.length}; ++i) {
      bytes.push_back(i < 0 ? address[static_cast<size_t>(i - f.begin)]
                            : image.at(static_cast<size_t>(i)));
    }
    out.push_back(std::move(bytes));
  }
  return out;
}

T64Builder& T64Builder::tape_name(std::string name) {
  tape_name_ = std::move(name);
  return *this;
}

T64Builder& T64Builder::dir_size(uint16_t count) {
  dir_size_ = count;
  return *this;
}

T64Builder& T64Builder::slot(T64Slot slot) {
  slots_.push_back(std::move(slot));
  return *this;
}

T64Builder& T64Builder::data(uint32_t offset, Bytes bytes) {
  data_.emplace_back(offset, std::move(bytes));
  return *this;
}

T64Builder& T64Builder::size(size_t total) {
  size_ = total;
  return *this;
}

T64Builder& T64Builder::seed(uint32_t value) {
  seed_ = value;
  return *this;
}

Bytes T64Builder::build() const {
  // The end of the furthest part. Two slots end at 64 + 64 = 128; 10 data bytes at offset 200
  // raise it to 210. A set size of 100 then cuts the image inside the second slot.
  size_t natural = 64 + 32 * slots_.size();
  for (const auto& [offset, bytes] : data_) natural = std::max(natural, offset + bytes.size());
  // Build at full length, then cut: a short size truncates the header or the directory.
  Bytes image = pattern_bytes(std::max(natural, size_.value_or(natural)), seed_);
  // Chunks are copied in the order they were added, so a later one wins where they overlap.
  for (const auto& [offset, bytes] : data_) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // Cleared after the data is placed, so header bytes not set below are zero and not pattern.
  std::fill(image.begin(), image.begin() + 64, 0);
  const char signature[] = "C64S tape image file";
  std::memcpy(image.data(), signature, sizeof signature - 1);
  put_le16(image, 32, 0x0101);  // version
  put_le16(image, 34, dir_size_.value_or(static_cast<uint16_t>(slots_.size())));
  // Stays at the true slot count even when dir_size_ makes the field before it say something else.
  put_le16(image, 36, static_cast<uint16_t>(slots_.size()));  // used entries
  for (size_t i = 0; i < 24; ++i)
    image[40 + i] = i < tape_name_.size() ? uint8_t(tape_name_[i]) : 0x20;
  for (size_t n = 0; n < slots_.size(); ++n) {
    const T64Slot& s = slots_[n];
    const size_t at = 64 + 32 * n;
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
              image.begin() + static_cast<std::ptrdiff_t>(at + 32), 0);
    image[at] = s.entry_type;
    image[at + 1] = s.file_type;
    put_le16(image, at + 2, s.start_address);
    put_le16(image, at + 4, s.end_address);
    put_le32(image, at + 8, s.data_offset);
    for (size_t i = 0; i < 16; ++i)
      image[at + 16 + i] = i < s.name.size() ? uint8_t(s.name[i]) : 0x20;
  }
  image.resize(size_.value_or(natural));
  return image;
}

}  // namespace quindle::test
