// The buffer one loose file or one archive member is read or extracted into.
#pragma once

#include <cstdint>
#include <memory>

namespace quindle {

// A file or member is held whole only up to this size, far above any real image (the largest
// are tape captures of tens of MB); a larger one is handled like a buffer that cannot be had.
inline constexpr uint32_t IMAGE_SIZE_LIMIT = 256u << 20;

// One buffer kept for reuse by the thread that fingerprints: the next image of a size that fits
// takes it instead of a fresh allocation (no page faults, no heap growing and shrinking per
// image). Only buffers below 2 MB are kept. A copy starts empty, so that each thread's
// context has its own.
class BufferCache {
 public:
  BufferCache() = default;
  BufferCache(const BufferCache& /*other*/) {}
  BufferCache& operator=(const BufferCache& other);
  ~BufferCache() { release(); }
  // Frees the buffer kept, if any.
  void release();

 private:
  friend struct ImageBufferDeleter;
  friend uint8_t* take_cached(BufferCache* cache, uint32_t size);
  uint8_t* kept_ = nullptr;
};

// Frees a buffer from allocate_image_buffer or allocate_image_buffer_for_fill, or gives it
// back to the cache it may be kept in.
struct ImageBufferDeleter {
  BufferCache* cache = nullptr;
  void operator()(uint8_t* p) const;
};
using ImageBuffer = std::unique_ptr<uint8_t[], ImageBufferDeleter>;

// `size` zero bytes, starting on a page boundary (copies into a buffer that starts a few bytes
// past one run much slower), or nullptr when they cannot be had or `size` is above
// IMAGE_SIZE_LIMIT. A 0-byte image still gets a valid pointer, as zlib wants one. Large
// buffers take their zeros from the C library: a directory that claims a huge member costs
// address space, not a pass of zero writes.
[[nodiscard]] ImageBuffer allocate_image_buffer(uint32_t size);

// The same for a buffer about to be filled from its start (a read, an extraction): its bytes
// are undefined until finish_image_fill has zeroed those the fill did not write, so a full
// fill costs no zero pass. With a cache, a small buffer comes from it and goes back to it.
[[nodiscard]] ImageBuffer allocate_image_buffer_for_fill(uint32_t size,
                                                         BufferCache* cache = nullptr);
// Makes the bytes from `filled` to `size` zero, as in a buffer from allocate_image_buffer.
// The fill must have written nothing past `filled` into a buffer that came zeroed.
void finish_image_fill(uint8_t* buffer, uint32_t filled, uint32_t size);

}  // namespace quindle
