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

TEST_F(Crc32Test, FastPathEqualsByteWiseTableOnEveryLengthAndAlignment) {
  const test::Bytes data = test::pattern_bytes(4096 + 64, 7);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length : {0u, 1u, 3u, 7u, 8u, 15u, 16u, 31u, 255u, 1000u, 4096u}) {
      for (uint32_t initial : {0u, 0x12345678u}) {
        ASSERT_EQ(crc32_update(data.data(), length, offset, initial),
                  crc32_update_bytewise(data.data(), length, offset, initial))
            << "offset " << offset << " length " << length << " initial " << initial;
      }
    }
  }
}

}  // namespace
}  // namespace quindle
