// T64 tape images:
//   0..31       signature text ("C64S tape image file" and the like; not read here)
//   34..35      directory size: number of 32-byte slots (dir_size)
//   40..63      tape name (image_label points here)
//   64 + 32 * (n - 1), 32 bytes: directory slot n, n = 1, 2, ...
//       2..3    start address, low byte first
//       8..11   data offset from the start of the file
//       16..31  file name, not terminated
// A file runs from its data offset to the next slot's data offset (or the end of the image);
// the end address in the slot is not used. Each file is handed out as a PRG: the reader writes
// the start address into the two bytes before the data and returns a pointer to them.
#pragma once

#include <cstddef>

#include "image/image.h"
#include "image/owned_bytes.h"

namespace quindle {

class CImageT64 : public CImage {
 public:
  static constexpr size_t DIR_START = 64;
  static constexpr size_t SLOT_SIZE = 32;

  CImageT64(uint8_t* buffer, uint32_t size, MessageSink& sink);
  void first_file() override;
  // Overwrites the two bytes before the next file's data (the end of the file returned by the
  // previous call, when files are stored back to back).
  [[nodiscard]] const uint8_t* next_file(uint32_t& length) override;

  uint32_t dir_size = 0;  // slot count from the header
  const uint8_t* tape_header = nullptr;
  size_t dir_entry = DIR_START;  // offset of the current slot in the buffer
  uint32_t dir_index = 1;        // number of the current slot, from 1

 private:
  void compute_file_size();
  void advance_entry();
  // A slot counts only when all of its 32 bytes lie in the buffer.
  [[nodiscard]] bool slot_present(size_t offset) const;
  [[nodiscard]] uint32_t data_offset(size_t slot) const;

  // A file that starts before the buffer (data offset 0 or 1) is assembled here.
  OwnedBytes own_file_;
};

}  // namespace quindle
