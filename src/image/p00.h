// P00 files (PC64 format):
//   0..7    "C64File" and a NUL
//   8..24   the C64 file name (image_label points here)
//   25      record size
//   26..    the program, load address first: the one file yielded
// The header is not inspected.
#pragma once

#include "image/image.h"

namespace quindle {

class CImageP00 : public CImage {
 public:
  static constexpr uint32_t HEADER_SIZE = 26;

  CImageP00(uint8_t* buffer, uint32_t size, MessageSink& sink);
  void first_file() override;
  [[nodiscard]] const uint8_t* next_file(uint32_t& length) override;

  const uint8_t* file_start = nullptr;
};

}  // namespace quindle
