/*
 * Yields everything behind the header as one file, with next_file_size doubling as the marker that
 * it is still pending.
 */
#include "image/p00.h"

namespace quindle {

CImageP00::CImageP00(uint8_t* buffer, uint32_t size, MessageSink& sink)
    : CImage(buffer, size, sink) {
  file_start = buffer;
  image_label = size > 8 ? buffer + 8 : nullptr;
  first_file();
}

void CImageP00::first_file() {
  // The comparison keeps the unsigned subtraction from wrapping; 26 bytes or fewer give no file.
  next_file_size = image_size > HEADER_SIZE ? image_size - HEADER_SIZE : 0;
}

const uint8_t* CImageP00::next_file(uint32_t& length) {
  if (next_file_size == 0) {
    length = 0;
    return nullptr;
  }
  length = next_file_size;
  next_file_size = 0;
  return file_start + HEADER_SIZE;
}

}  // namespace quindle
