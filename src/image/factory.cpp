#include "image/factory.h"

#include <new>

#include "base/byte_view.h"
#include "image/crt.h"
#include "image/d64.h"
#include "image/g64.h"
#include "image/owned_bytes.h"
#include "image/p00.h"
#include "image/prg.h"
#include "image/t64.h"

namespace quindle {

namespace {

// The reader, or none when it or a buffer of its own cannot be had.
template <typename Reader>
std::unique_ptr<CImage> make_reader(uint8_t* buffer, uint32_t size, MessageSink& sink) {
  std::unique_ptr<CImage> reader(new (std::nothrow) Reader(buffer, size, sink));
  if (reader && !reader->has_buffers()) reader.reset();
  return reader;
}

// Converts a G64 image in place to the D64 image it holds and reads that. The bytes behind
// the D64 image keep their G64 content.
std::unique_ptr<CImage> make_g64_reader(uint8_t* buffer, uint32_t size, MessageSink& sink) {
  uint32_t d64_size = 0;
  {
    // Released before the reader allocates its own buffer.
    OwnedBytes converted;
    if (!converted.make_room(size)) return nullptr;
    d64_size = g64_to_d64(buffer, converted.data(), size);
    if (d64_size == 0) return nullptr;
    if (!MutableByteView(buffer, size).copy_in(0, ByteView(converted.data(), d64_size))) {
      return nullptr;  // not reached: the conversion never writes more than the G64 holds
    }
  }
  return make_reader<CImageD64>(buffer, d64_size, sink);
}

}  // namespace

std::unique_ptr<CImage> create_image(ImageType type, uint8_t* buffer, uint32_t size,
                                     MessageSink& sink) {
  if (type < 0) type = detect_image_type(buffer, size);
  switch (type) {
    case IMAGE_D64:
      return make_reader<CImageD64>(buffer, size, sink);
    case IMAGE_G64:
      return make_g64_reader(buffer, size, sink);
    case IMAGE_PRG:
    case IMAGE_TAP:
      return make_reader<CImagePRG>(buffer, size, sink);
    case IMAGE_P00:
      return make_reader<CImageP00>(buffer, size, sink);
    case IMAGE_T64:
      return make_reader<CImageT64>(buffer, size, sink);
    case IMAGE_CRT:
      return make_reader<CImageCRT>(buffer, size, sink);
    default:
      return nullptr;
  }
}

}  // namespace quindle
