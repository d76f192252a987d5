#include "scan/image_buffer.h"

#include <cstdlib>
#include <cstring>

namespace quindle {

namespace {

constexpr size_t PAGE = 4096;
// From this size on a fill buffer comes zeroed, since the C library then maps fresh pages
// whose zeros cost nothing; below it the zeros a fill leaves out are written by hand.
constexpr uint32_t ZEROED_FROM = 4u << 20;

// The block is over-allocated by a page; the aligned pointer handed out has the block's own
// pointer stored just before it.
uint8_t* aligned_block(uint32_t size, bool zeroed) {
  if (size > IMAGE_SIZE_LIMIT) return nullptr;
  const size_t total = size_t{size} + PAGE;
  void* block = zeroed ? std::calloc(total, 1) : std::malloc(total);
  if (block == nullptr) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (base + sizeof(void*) + PAGE - 1) & ~uintptr_t{PAGE - 1};
  auto* data = reinterpret_cast<uint8_t*>(aligned);
  std::memcpy(data - sizeof(void*), &block, sizeof(void*));
  return data;
}

}  // namespace

void ImageBufferDeleter::operator()(uint8_t* p) const {
  if (p == nullptr) return;
  void* block = nullptr;
  std::memcpy(&block, p - sizeof(void*), sizeof(void*));
  std::free(block);
}

ImageBuffer allocate_image_buffer(uint32_t size) {
  return ImageBuffer(aligned_block(size, true));
}

ImageBuffer allocate_image_buffer_for_fill(uint32_t size) {
  return ImageBuffer(aligned_block(size, size >= ZEROED_FROM));
}

void finish_image_fill(uint8_t* buffer, uint32_t filled, uint32_t size) {
  if (size < ZEROED_FROM && filled < size) std::memset(buffer + filled, 0, size - filled);
}

}  // namespace quindle
