/*
 * Hands out the caller's whole buffer once, uncopied; next_file() zeroes next_file_size to end the
 * enumeration, and first_file() restarts it.
 */
#include "image/prg.h"

namespace quindle {

CImagePRG::CImagePRG(uint8_t* buffer, uint32_t size, MessageSink& sink)
    : CImage(buffer, size, sink) {
  first_file();
}

void CImagePRG::first_file() {
  next_file_size = image_size;
}

const uint8_t* CImagePRG::next_file(uint32_t& length) {
  if (next_file_size == 0) {
    length = 0;
    return nullptr;
  }
  length = image_size;
  next_file_size = 0;
  return image_data;
}

}  // namespace quindle
