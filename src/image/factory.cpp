#include "image/factory.h"

#include <new>

#include "image/crt.h"
#include "image/p00.h"
#include "image/prg.h"
#include "image/t64.h"

namespace quindle {

namespace {

template <typename Reader>
std::unique_ptr<CImage> make_reader(uint8_t* buffer, uint32_t size) {
  try {
    return std::make_unique<Reader>(buffer, size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<CImage> create_image(ImageType type, uint8_t* buffer, uint32_t size) {
  if (type < 0) type = detect_image_type(buffer, size);
  switch (type) {
    case IMAGE_PRG:
    case IMAGE_TAP:
      return make_reader<CImagePRG>(buffer, size);
    case IMAGE_P00:
      return make_reader<CImageP00>(buffer, size);
    case IMAGE_T64:
      return make_reader<CImageT64>(buffer, size);
    case IMAGE_CRT:
      return make_reader<CImageCRT>(buffer, size);
    default:
      return nullptr;
  }
}

}  // namespace quindle
