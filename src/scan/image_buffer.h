// The buffer one loose file or one archive member is read or extracted into.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quindle {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using ImageBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// `size` zero bytes, or nullptr when they cannot be had. A 0-byte image still gets a valid
// pointer, as zlib wants one. The zeros are the C library's: a directory that claims a huge
// member costs address space, not a pass of zero writes over gigabytes.
[[nodiscard]] ImageBuffer allocate_image_buffer(uint32_t size);

}  // namespace quindle
