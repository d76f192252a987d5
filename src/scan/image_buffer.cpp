#include "scan/image_buffer.h"

namespace quindle {

ImageBuffer allocate_image_buffer(uint32_t size) {
  return ImageBuffer(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
}

}  // namespace quindle
