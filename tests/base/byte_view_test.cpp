// The byte views and byte sources every reader and the ZIP code read through: their range
// checks are the last line against a hostile length or offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/byte_source.h"
#include "base/byte_view.h"

namespace quindle {
namespace {

// Adding anything but 0 to this value wraps round to a small number, which a check on the plain
// sum would accept.
constexpr size_t MAX = std::numeric_limits<size_t>::max();

TEST(ByteView, SliceHoldsOnlyRangesInside) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const ByteView view(bytes, sizeof bytes);
  struct Case {
    size_t off, len;
    bool inside;
  };
  // With 8 bytes, the sum of {MAX - 2, 4} wraps to 1 and that of {4, MAX - 3} to 0, so a test of
  // off + len <= 8 would let both through.
  const Case cases[] = {
      {0, 8, true},    {0, 0, true},        {8, 0, true},   // empty range at the very end
      {7, 1, true},    {7, 2, false},       {8, 1, false},  // one byte past the end
      {9, 0, false},   {MAX, 1, false},     {MAX, 0, false},
      {1, MAX, false}, {MAX - 2, 4, false}, {4, MAX - 3, false},  // sums that wrap round
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "off " << c.off << " len " << c.len);
    const auto part = view.slice(c.off, c.len);
    ASSERT_EQ(part.has_value(), c.inside);
    EXPECT_EQ(view.has(c.off, c.len), c.inside);
    if (part) {
      // The slice points into the same array and holds no copy; for {8, 0} that is the
      // one-past-the-end pointer.
      EXPECT_EQ(part->data(), bytes + c.off);
      EXPECT_EQ(part->size(), c.len);
    }
  }
}

TEST(ByteView, ReadsOutsideGiveZeroAndSlicesReadTheirOwnBytes) {
  const uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const ByteView view(bytes, sizeof bytes);
  // Offset 2 is the last that fits: bytes 2 to 5, lowest first, give 0x66554433.
  EXPECT_EQ(view.le32(2), 0x66554433u);
  EXPECT_EQ(view.le32(3), 0u) << "a value that runs past the end";
  // MAX + 2 wraps to 1, so the sum alone would look inside the 6 bytes.
  EXPECT_EQ(view.le16(MAX), 0u);
  EXPECT_EQ(view.u8(6), 0u);
  const ByteView tail = *view.slice(4, 2);
  EXPECT_EQ(tail.le16(0), 0x6655u);
  EXPECT_EQ(tail.u8(2), 0u) << "a slice read beyond its own end";
  EXPECT_TRUE(view.starts_with_at(6, "", 0));
  // The first byte matches at 5, but the second would lie at 6. The pattern's second byte is 0,
  // just what u8 gives outside, so a comparison built on u8 would wrongly match.
  EXPECT_FALSE(view.starts_with_at(5, "\x66\x00", 2));
}

TEST(MutableByteView, CopyInWritesWholeRangesOnly) {
  std::vector<uint8_t> target(4, 0xEE);
  const MutableByteView view(target.data(), target.size());
  const uint8_t two[2] = {1, 2};
  EXPECT_TRUE(view.copy_in(2, ByteView(two, 2)));
  EXPECT_EQ(target, (std::vector<uint8_t>{0xEE, 0xEE, 1, 2}));
  // A partial copy would leave a 1 in target[3]; the comparison below shows it still holds 2.
  EXPECT_FALSE(view.copy_in(3, ByteView(two, 2))) << "a copy one byte past the end";
  EXPECT_FALSE(view.copy_in(MAX, ByteView(two, 2)));
  EXPECT_TRUE(view.copy_in(4, ByteView())) << "nothing, at the very end";
  EXPECT_EQ(target, (std::vector<uint8_t>{0xEE, 0xEE, 1, 2})) << "a refused copy wrote";
  EXPECT_FALSE(view.put8(4, 9));
  EXPECT_TRUE(view.put8(0, 9));
  EXPECT_EQ(target[0], 9);
}

TEST(MemorySource, ReadsAreCutAtTheEndAndWriteNothingBeyond) {
  const uint8_t bytes[5] = {'a', 'b', 'c', 'd', 'e'};
  const MemorySource source(ByteView(bytes, sizeof bytes));
  EXPECT_EQ(source.size(), 5);
  struct Case {
    uint64_t offset;
    size_t n, copied;
  };
  // The count copied is the smaller of n and what remains: {3, 8} leaves 5 - 3 = 2. An offset of 1
  // << 40 cut to 32 bits would become 0 and read 4 bytes.
  const Case cases[] = {
      {0, 5, 5}, {3, 8, 2}, {5, 1, 0}, {6, 1, 0}, {uint64_t{1} << 40, 4, 0}, {2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " n " << c.n);
    std::vector<uint8_t> buffer(8, 0xEE);
    ASSERT_EQ(source.read_at(c.offset, buffer.data(), c.n), c.copied);
    for (size_t i = 0; i < buffer.size(); ++i) {
      // The index stays inside the 5 bytes because bytes is read only for i < copied; beyond that
      // the filler must have survived.
      const uint8_t expected = i < c.copied ? bytes[c.offset + i] : 0xEE;
      EXPECT_EQ(buffer[i], expected) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace quindle
