// Builds T64 tape images field by field: the 64-byte header, directory slots and file data.
// Everything not written explicitly holds a deterministic pattern, so every byte of a yielded
// file is worth checking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quindle::test {

using Bytes = std::vector<uint8_t>;

struct T64Slot {
  uint32_t data_offset = 0;
  uint16_t start_address = 0x0801;
  uint16_t end_address = 0;  // the reader ignores it
  uint8_t entry_type = 1;
  uint8_t file_type = 0x82;
  std::string name = "FILE";  // padded with spaces to 16 bytes; a 16-byte name has no end mark
};

class T64Builder {
 public:
  T64Builder& tape_name(std::string name);
  // The directory size in the header; by default the number of slots added.
  T64Builder& dir_size(uint16_t count);
  T64Builder& slot(T64Slot slot);
  // Bytes placed at an absolute offset (after the header and slots, which may overwrite them).
  T64Builder& data(uint32_t offset, Bytes bytes);
  // The exact size of the image; by default it ends after the header, slots and data.
  T64Builder& size(size_t total);
  T64Builder& seed(uint32_t value);

  Bytes build() const;

 private:
  std::string tape_name_ = "TAPE";
  std::optional<uint16_t> dir_size_;
  std::vector<T64Slot> slots_;
  std::vector<std::pair<uint32_t, Bytes>> data_;
  std::optional<size_t> size_;
  uint32_t seed_ = 64;
};

// A file as the reader should hand it out, in buffer coordinates: it begins 2 bytes before its
// data (possibly before the buffer) and carries its slot's start address.
struct T64File {
  int64_t begin;
  uint32_t length;
  uint16_t address;
};

// The bytes of each file at the moment it is handed out, applying to `image` the address
// writes the reader makes file by file; `image` ends as the walk leaves the buffer.
std::vector<Bytes> t64_files(Bytes& image, const std::vector<T64File>& files);

// Writes `value` little-endian at `offset` of `bytes`.
void put_le16(Bytes& bytes, size_t offset, uint16_t value);
void put_le32(Bytes& bytes, size_t offset, uint32_t value);

}  // namespace quindle::test
