/*
 * Resolves the type to a registry row, then lets that row's maker build the reader.
 */
#include "image/factory.h"

#include "image/formats.h"

namespace quindle {

std::unique_ptr<CImage> create_image(ImageType type, uint8_t* buffer, uint32_t size,
                                     MessageSink& sink) {
  const ImageFormat* format = resolve_format(type, buffer, size);
  // ZIP has a row but no maker.
  if (format == nullptr || format->make == nullptr) return nullptr;
  return format->make(buffer, size, sink);
}

}  // namespace quindle
