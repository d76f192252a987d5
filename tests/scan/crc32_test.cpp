#include "scan/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/program_builders.h"

namespace quindle {
namespace {

class Crc32Test : public ::testing::Test {
 protected:
  void SetUp() override { crc32_init_table(); }
};

TEST_F(Crc32Test, TableHoldsTheReflectedPolynomial) {
  EXPECT_EQ(crc32_table[0], 0u);
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc32_table[128], 0xEDB88320u);
  EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

TEST_F(Crc32Test, KnownValues) {
  const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
  const auto* abc = reinterpret_cast<const uint8_t*>("abc");
  EXPECT_EQ(crc32_update(digits, 9, 0, 0), 0xCBF43926u);
  EXPECT_EQ(crc32_update(abc, 3, 0, 0), 0x352441C2u);
  EXPECT_EQ(crc32_update(digits, 0, 0, 0), 0u) << "an empty range gives 0";
}

TEST_F(Crc32Test, OffsetSkipsLeadingBytes) {
  const auto* text = reinterpret_cast<const uint8_t*>("xx123456789");
  EXPECT_EQ(crc32_update(text, 9, 2, 0), 0xCBF43926u);
}

TEST_F(Crc32Test, InitialValueIsTheRegister) {
  const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(crc32_update(digits, 9, 0, 0xFFFFFFFFu), 0xCBF43926u) << "0 stands for all ones";
  // Continuing from the register after "1234" equals the CRC of the whole text.
  const uint32_t register_after_prefix = ~crc32_update(digits, 4, 0, 0);
  EXPECT_EQ(crc32_update(digits, 5, 4, register_after_prefix), 0xCBF43926u);
}

// Lengths on both sides of every step of the fast paths: the 4-, 8- and 16-byte slices, the
// 64-byte minimum and 64-byte lanes of the folding path, the 128-byte minimum and steps of the
// 256-bit folding path and the length from which crc32_update takes it, the 256-byte minimum
// and steps of the 512-bit path and its 64-byte blocks left, their 16-byte tail blocks, and
// the byte-wise rest behind both.
const size_t kBoundaryLengths[] = {
    0,   1,   2,   3,   4,   5,   7,   8,   9,   11,   12,   13,   15,   16,   17,  20,
    24,  28,  31,  32,  33,  47,  48,  49,  63,  64,   65,   79,   80,   81,   95,  96,
    111, 112, 127, 128, 129, 143, 144, 191, 192, 193,  239,  240,  241,  254,  255, 256,
    257, 271, 272, 319, 320, 383, 384, 385, 447, 448,  496,  511,  512,  513,  527, 575,
    576, 639, 640, 641, 704, 767, 768, 831, 832, 1000, 4095, 4096, 4097, 8192, 8207};

TEST_F(Crc32Test, FastPathEqualsByteWiseTableOnEveryLengthAndAlignment) {
  const test::Bytes data = test::pattern_bytes(8207 + 64, 7);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length : kBoundaryLengths) {
      for (uint32_t initial : {0u, 0x12345678u, 0xFFFFFFFFu}) {
        ASSERT_EQ(crc32_update(data.data(), length, offset, initial),
                  crc32_update_bytewise(data.data(), length, offset, initial))
            << "offset " << offset << " length " << length << " initial " << initial;
      }
    }
  }
}

// Every length up to a few 128-byte steps of the widest path, at every offset within a
// 256-bit register: the tails of all paths meet every possible remainder.
TEST_F(Crc32Test, FastPathEqualsByteWiseTableOnEveryShortLength) {
  const test::Bytes data = test::pattern_bytes(700 + 32, 13);
  for (size_t offset = 0; offset < 32; ++offset) {
    for (size_t length = 0; length <= 700; ++length) {
      ASSERT_EQ(crc32_update(data.data(), length, offset, 0x5A5A5A5Au),
                crc32_update_bytewise(data.data(), length, offset, 0x5A5A5A5Au))
          << "offset " << offset << " length " << length;
    }
  }
}

TEST_F(Crc32Test, EachPathEqualsByteWiseTable) {
  const test::Bytes data = test::pattern_bytes(8207 + 64, 11);
  const bool clmul = crc32_detail::clmul_available();
  const bool wide = crc32_detail::wide_clmul_available();
  const bool zmm = crc32_detail::zmm_clmul_available();
  for (size_t offset : {0u, 1u, 3u, 8u, 15u}) {
    for (size_t length : kBoundaryLengths) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      const uint8_t* p = data.data() + offset;
      for (uint32_t reg : {0xFFFFFFFFu, 0x9ABCDEF0u}) {
        const uint32_t want = ~crc32_update_bytewise(data.data(), length, offset, reg);
        EXPECT_EQ(crc32_detail::slice16(reg, p, length), want) << "slicing path broke";
        if (clmul && length >= crc32_detail::CLMUL_MIN_LENGTH && length % 16 == 0) {
          EXPECT_EQ(crc32_detail::clmul_fold(reg, p, length), want) << "folding path broke";
        }
        if (wide && length >= crc32_detail::WIDE_CLMUL_MIN_LENGTH && length % 16 == 0) {
          EXPECT_EQ(crc32_detail::wide_clmul_fold(reg, p, length), want)
              << "256-bit folding path broke";
        }
        if (zmm && length >= crc32_detail::ZMM_CLMUL_MIN_LENGTH && length % 16 == 0) {
          EXPECT_EQ(crc32_detail::zmm_clmul_fold(reg, p, length), want)
              << "512-bit folding path broke";
        }
      }
    }
  }
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

TEST(Crc32ExtendZeros, EqualsTheCrcOverWrittenZeros) {
  crc32_init_table();
  const test::Bytes head = test::pattern_bytes(300, 5);
  for (size_t head_length : {0u, 1u, 254u, 300u}) {
    for (size_t zeros : {0u, 1u, 2u, 3u, 7u, 8u, 15u, 16u, 63u, 64u, 255u, 256u, 4095u, 4096u,
                         65537u, 174848u, 1000003u}) {
      SCOPED_TRACE(testing::Message() << head_length << " bytes, then " << zeros << " zeros");
      test::Bytes whole(head.begin(), head.begin() + static_cast<long>(head_length));
      whole.resize(head_length + zeros, 0);
      EXPECT_EQ(crc32_extend_zeros(crc32_update(head.data(), head_length, 0, 0), zeros),
                crc32_update_bytewise(whole.data(), whole.size(), 0, 0));
    }
  }
}

}  // namespace
}  // namespace quindle
