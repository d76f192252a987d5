#include "scan/image_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quindle {

namespace {

constexpr size_t PAGE = 4096;
// From this size on a fill buffer comes zeroed, since the C library then maps fresh pages
// whose zeros cost nothing; below it the zeros a fill leaves out are written by hand.
constexpr uint32_t ZEROED_FROM = 4u << 20;
// Buffers below this size are kept for reuse: disks, tapes and cartridges fit.
// Under AddressSanitizer none is, so that every image has a buffer of its exact size and a read
// past its end is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t KEPT_BELOW = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint32_t KEPT_BELOW = 0;
#else
constexpr uint32_t KEPT_BELOW = 2u << 20;
#endif
#else
constexpr uint32_t KEPT_BELOW = 2u << 20;
#endif
// A kept buffer is made at least this large, so that images of a few KB each share one.
constexpr uint32_t KEPT_MINIMUM = 64u << 10;

// The block is over-allocated by a page and a header; the aligned pointer handed out has the
// block's own pointer and its capacity stored just before it.
struct Header {
  void* block;
  uint64_t capacity;
};

uint8_t* aligned_block(uint32_t size, bool zeroed) {
  if (size > IMAGE_SIZE_LIMIT) return nullptr;
  const size_t total = size_t{size} + PAGE + sizeof(Header);
  void* block = zeroed ? std::calloc(total, 1) : std::malloc(total);
  if (block == nullptr) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (base + sizeof(Header) + PAGE - 1) & ~uintptr_t{PAGE - 1};
  auto* data = reinterpret_cast<uint8_t*>(aligned);
  const Header header{block, size};
  std::memcpy(data - sizeof(Header), &header, sizeof(Header));
  return data;
}

Header header_of(const uint8_t* data) {
  Header header{};
  std::memcpy(&header, data - sizeof(Header), sizeof(Header));
  return header;
}

void free_block(uint8_t* data) {
  if (data != nullptr) std::free(header_of(data).block);
}

}  // namespace

BufferCache& BufferCache::operator=(const BufferCache& other) {
  if (this != &other) release();
  return *this;
}

void BufferCache::release() {
  free_block(kept_);
  kept_ = nullptr;
}

uint8_t* take_cached(BufferCache* cache, uint32_t size) {
  if (cache == nullptr || size >= KEPT_BELOW) return nullptr;
  if (cache->kept_ != nullptr && header_of(cache->kept_).capacity >= size) {
    return std::exchange(cache->kept_, nullptr);
  }
  // Too small: a new one replaces it, made with room for the images after this one.
  cache->release();
  return aligned_block(std::max(size, KEPT_MINIMUM), false);
}

void ImageBufferDeleter::operator()(uint8_t* p) const {
  if (p == nullptr) return;
  if (cache != nullptr && cache->kept_ == nullptr && header_of(p).capacity < KEPT_BELOW) {
    cache->kept_ = p;
    return;
  }
  free_block(p);
}

ImageBuffer allocate_image_buffer(uint32_t size) {
  return ImageBuffer(aligned_block(size, true));
}

ImageBuffer allocate_image_buffer_for_fill(uint32_t size, BufferCache* cache) {
  if (uint8_t* kept = take_cached(cache, size)) return ImageBuffer(kept, ImageBufferDeleter{cache});
  return ImageBuffer(aligned_block(size, size >= ZEROED_FROM));
}

void finish_image_fill(uint8_t* buffer, uint32_t filled, uint32_t size) {
  if (size < ZEROED_FROM && filled < size) std::memset(buffer + filled, 0, size - filled);
}

}  // namespace quindle
