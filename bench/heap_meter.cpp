#include "heap_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quindle::bench {

namespace {

std::atomic<bool> metering{false};
std::atomic<int64_t> held{0};
std::atomic<int64_t> peak{0};

#if defined(__GLIBC__)
// The block's real size, so that what a free gives back is what its allocation took.
int64_t block_size(void* p) {
  return static_cast<int64_t>(malloc_usable_size(p));
}
#else
int64_t block_size(void*) {
  return 0;
}
#endif

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (metering.load(std::memory_order_relaxed)) {
    const int64_t now = held.fetch_add(block_size(p), std::memory_order_relaxed) + block_size(p);
    int64_t top = peak.load(std::memory_order_relaxed);
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
  }
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (metering.load(std::memory_order_relaxed)) {
    held.fetch_sub(block_size(p), std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

bool heap_metering_available() {
#if defined(__GLIBC__)
  return true;
#else
  return false;
#endif
}

void start_heap_metering() {
  held.store(0);
  peak.store(0);
  metering.store(true);
}

HeapUse stop_heap_metering() {
  metering.store(false);
  return HeapUse{held.load(), peak.load()};
}

}  // namespace quindle::bench

// Every form the program uses ends in these two: the array and the nothrow forms call them, and
// so do the sized deletes.
void* operator new(std::size_t size) {
  return quindle::bench::allocate(size);
}
void* operator new[](std::size_t size) {
  return quindle::bench::allocate(size);
}
void operator delete(void* p) noexcept {
  quindle::bench::release(p);
}
void operator delete[](void* p) noexcept {
  quindle::bench::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  quindle::bench::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  quindle::bench::release(p);
}
