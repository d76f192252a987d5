// The D64 reader as it was before it walked each chain once: the size and the read follow a
// file's chain each on their own. Kept unchanged (but for its name, its namespace and the base
// constructor) as the reference the differential tests hold the reader to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/byte_view.h"
#include "image/image.h"

namespace quindle::test {

class ReferenceD64 : public CImage {
 public:
  static constexpr uint32_t SECTOR_SIZE = 256;
  static constexpr uint32_t DATA_PER_SECTOR = 254;
  static constexpr uint32_t ENTRY_SIZE = 32;
  static constexpr uint32_t LABEL_OFFSET = 91392 + 0x90;  // track 18 sector 0, byte 0x90
  static constexpr int MAX_WALK_STEPS = 144;

  // Byte offset of track 1 to 40 inside the image.
  [[nodiscard]] static uint32_t track_start(uint8_t track);

  ReferenceD64(uint8_t* buffer, uint32_t size, MessageSink& sink);
  void first_file() override;
  [[nodiscard]] const uint8_t* next_file(uint32_t& length) override;

  uint8_t entry_index = 0;                  // position of dir_entry in its sector, 0 to 7
  int32_t entries_visited = 0;              // steps of the directory walk since the first entry
  std::optional<uint32_t> next_dir_sector;  // offset of the directory sector linked to
  std::optional<uint32_t> dir_entry;        // offset of the current 32-byte directory entry
  // image_size + 254 bytes, reused for every file. Left uninitialised: only what a read
  // wrote is ever handed out, and a huge image claimed by an archive costs no memory
  // until files are read into it.
  std::unique_ptr<uint8_t[]> file_buffer;

 private:
  // Offset of a whole sector inside the image, or none (with the error bit that says why).
  [[nodiscard]] std::optional<uint32_t> sector_at(uint8_t track, uint8_t sector);
  [[nodiscard]] bool entry_is_candidate() const;
  // Walks on to the next file entry and sizes it; false at the directory's end or abort.
  [[nodiscard]] bool advance_entry();
  // Sizes the current entry's chain (stored in next_file_size too); 0 when there is no file.
  uint32_t compute_file_size();

  uint8_t entry_byte(uint32_t index) const { return dir_entry ? bytes_.u8(*dir_entry + index) : 0; }
  // Copies the first `count` data bytes of the sector at `sector` (behind its two link bytes)
  // into `file` at `at`; false when either range does not lie inside its buffer.
  [[nodiscard]] bool copy_sector_data(const MutableByteView& file, size_t at, uint32_t sector,
                                      size_t count) const;
  // The same for all DATA_PER_SECTOR data bytes of a sector.
  [[nodiscard]] bool copy_full_sector_data(const MutableByteView& file, size_t at,
                                           uint32_t sector) const;

  ByteView bytes_;
};

}  // namespace quindle::test

#include <gtest/gtest.h>

#include <cstddef>

namespace quindle::test {

// Walks `size` bytes at `image` with the reader and with the reference side by side, as the
// fingerprint step calls them, and compares after construction and after every call: the file
// (pointer or none, length, bytes), error_flags, next_file_size and the messages that call
// wrote. Success, or the first difference. Neither reader writes into the image.
testing::AssertionResult same_walk_as_reference(uint8_t* image, size_t size);

}  // namespace quindle::test
