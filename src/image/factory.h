// The reader factory: turns a type code and a buffer into the reader for that format.
#pragma once

#include <cstdint>
#include <memory>

#include "image/image.h"

namespace quindle {

// A new reader over `buffer`, or nullptr (unknown or unsupported type, a failed G64 conversion,
// a failed allocation). A negative type is detected from the content. Prints nothing. For G64
// images the start of `buffer` is overwritten with the converted D64 image. The reader's
// messages go to `sink`.
[[nodiscard]] std::unique_ptr<CImage> create_image(ImageType type, uint8_t* buffer, uint32_t size,
                                                   MessageSink& sink);

}  // namespace quindle
