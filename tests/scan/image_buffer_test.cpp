// Image buffers: page-aligned at every size, zero where nothing was filled, none past the
// size a file or member is held whole up to.
#include "scan/image_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/e2e.h"

namespace quindle {
namespace {

TEST(ImageBuffer, PageAlignedAndZeroWhereNotFilled) {
  for (uint32_t size :
       {0u, 1u, 17u, 4095u, 4096u, 4097u, 174848u, 196608u, 4u << 20, (4u << 20) + 5}) {
    SCOPED_TRACE(size);
    ImageBuffer zeroed = allocate_image_buffer(size);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed.get()) % 4096, 0u);
    EXPECT_TRUE(std::all_of(zeroed.get(), zeroed.get() + size, [](uint8_t b) { return b == 0; }));

    ImageBuffer fill = allocate_image_buffer_for_fill(size);
    ASSERT_TRUE(fill);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fill.get()) % 4096, 0u);
    const uint32_t filled = size / 3;
    std::memset(fill.get(), 0xA5, filled);
    finish_image_fill(fill.get(), filled, size);
    EXPECT_TRUE(std::all_of(fill.get(), fill.get() + filled, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_TRUE(std::all_of(fill.get() + filled, fill.get() + size, [](uint8_t b) {
      return b == 0;
    })) << "bytes the fill left out must be zero";
  }
}

TEST(ImageBuffer, KeptBufferIsReusedAndStillZeroWhereNotFilled) {
  BufferCache cache;
  // A kept buffer holds the bytes of the image before it: the fill's zeros must still be there.
  for (uint32_t size : {174848u, 3000u, 0u, 100000u, 196608u, 1u << 20}) {
    SCOPED_TRACE(size);
    ImageBuffer fill = allocate_image_buffer_for_fill(size, &cache);
    ASSERT_TRUE(fill);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fill.get()) % 4096, 0u);
    const uint32_t filled = size / 3;
    std::memset(fill.get(), 0xA5, filled);
    finish_image_fill(fill.get(), filled, size);
    EXPECT_TRUE(std::all_of(fill.get() + filled, fill.get() + size, [](uint8_t b) {
      return b == 0;
    })) << "bytes the fill left out must be zero";
    std::memset(fill.get(), 0x5A, size);  // what the next image finds
  }
#ifndef QUINDLE_TEST_ASAN  // there every buffer is its own allocation
  const uint8_t* kept = nullptr;
  {
    const ImageBuffer a = allocate_image_buffer_for_fill(2000, &cache);
    kept = a.get();
  }
  const ImageBuffer b = allocate_image_buffer_for_fill(2000, &cache);
  EXPECT_EQ(b.get(), kept) << "the kept buffer is taken again";
  const ImageBuffer c = allocate_image_buffer_for_fill(2000, &cache);
  EXPECT_NE(c.get(), b.get()) << "a buffer in use is never handed out twice";
#endif
}

TEST(ImageBuffer, NoneAboveTheLimit) {
  EXPECT_TRUE(allocate_image_buffer(IMAGE_SIZE_LIMIT));
  EXPECT_FALSE(allocate_image_buffer(IMAGE_SIZE_LIMIT + 1));
  EXPECT_FALSE(allocate_image_buffer_for_fill(0xFFFFFFFFu));
}

}  // namespace
}  // namespace quindle
