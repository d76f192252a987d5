/*
 * Checks how an image's type is found and how a reader is made for it. An extension is matched
 * against a table by prefix, while a buffer is judged by its first bytes or by two link bytes deep
 * inside it. The factory turns the type into a reader and goes by the content when the type asks
 * for detection or is negative; where no reader fits, the result is null. The last case covers a
 * reusable buffer that reports a refused request through its return value.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/factory.h"
#include "image/owned_bytes.h"
#include "support/program_builders.h"

namespace quindle {
namespace {

// Where the readers made here write their messages, which these cases do not look at.
DiscardSink discard;

// Short extensions can fit two slots, and the choice is fixed here: ".T" is a prefix of both
// ".T64" and ".TAP" and must give T64, ".P" fits both ".PRG" and ".P00" and must give PRG.
TEST(FindExtension, MapsExtensionsToTableSlots) {
  struct Case {
    const char* extension;
    ImageType expected;
  };
  const Case cases[] = {
      {".d64", IMAGE_D64},     {".D64", IMAGE_D64},
      {".", IMAGE_D64},  // the dot alone is a prefix of ".D64"
      {".T", IMAGE_T64},       {".TA", IMAGE_TAP},
      {".tap", IMAGE_TAP},     {".P", IMAGE_PRG},
      {".P0", IMAGE_P00},      {".p00", IMAGE_P00},
      {".PRG1", IMAGE_PRG},    {".prg", IMAGE_PRG},
      {".Prg", IMAGE_PRG},     {".crt", IMAGE_CRT},
      {".g64", IMAGE_G64},     {".zip", IMAGE_ZIP},
      {".D65", IMAGE_UNKNOWN}, {".DAT", IMAGE_UNKNOWN},
      {".TXT", IMAGE_UNKNOWN}, {".P01", IMAGE_UNKNOWN},
      {"", IMAGE_UNKNOWN},     {"????", IMAGE_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_extension(c.extension, extension_table), c.expected)
        << "extension '" << c.extension << "'";
  }
}

// The result is the shorter of the two lengths when that many characters agree, otherwise 0:
// ".zipx" gives 4, but ".zap" gives 0 although its first two characters agree. An empty side also
// gives 0, which reads as no match.
TEST(ExtensionMatch, IsACaseInsensitivePrefixTestInBothDirections) {
  EXPECT_EQ(extension_match(".zip", ".ZIP"), 4);
  EXPECT_EQ(extension_match(".z", ".ZIP"), 2);
  EXPECT_EQ(extension_match(".zipx", ".ZIP"), 4);
  EXPECT_EQ(extension_match(".", ".ZIP"), 1);
  EXPECT_EQ(extension_match(".zap", ".ZIP"), 0);
  EXPECT_EQ(extension_match("", ".ZIP"), 0);
  EXPECT_EQ(extension_match(".ZIP", ""), 0);
  // Only ASCII letters fold: a byte above 0x7F compares as it is.
  EXPECT_EQ(extension_match("\xE4", "\xC4"), 0);
}

std::vector<uint8_t> with_prefix(const char* prefix, size_t size) {
  std::vector<uint8_t> buffer(size, 0);
  // The copy stops at the smaller of the two lengths and leaves out the terminating zero; the
  // bytes behind the prefix stay 0.
  std::memcpy(buffer.data(), prefix, std::min(size, std::strlen(prefix)));
  return buffer;
}

TEST(DetectImageType, TakesTheFirstTestThatHolds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    ImageType expected;
  };
  std::vector<uint8_t> d64(174848, 0);
  d64[91392] = 0x12;
  d64[91393] = 0x01;
  // The copy keeps the link bytes, so both tests hold for it and only their order decides the
  // type.
  std::vector<uint8_t> prg_like_d64 = d64;
  prg_like_d64[0] = 0x01;
  prg_like_d64[1] = 0x08;
  // Both link bytes lie inside these 91801 bytes, whose last index is 91800, so the length alone
  // must turn the buffer down.
  std::vector<uint8_t> too_short_d64(91801, 0);
  too_short_d64[91392] = 0x12;
  too_short_d64[91393] = 0x01;
  std::vector<uint8_t> just_long_enough(91802, 0);
  just_long_enough[91392] = 0x12;
  just_long_enough[91393] = 0x01;
  const Case cases[] = {
      {"empty", {}, IMAGE_UNKNOWN},
      {"one byte", {0x01}, IMAGE_UNKNOWN},
      {"load address 0801", {0x01, 0x08}, IMAGE_PRG},
      {"PRG wins over D64 link bytes", prg_like_d64, IMAGE_PRG},
      {"cartridge", with_prefix("C64 CARTRIDGE   ", 64), IMAGE_CRT},
      {"P00", with_prefix("C64File", 26), IMAGE_P00},
      {"raw tape", with_prefix("C64-TAPE-RAW", 20), IMAGE_TAP},
      {"T64 tape header", with_prefix("C64S tape image file", 64), IMAGE_T64},
      {"any other C64 text", with_prefix("C64 CART", 8), IMAGE_T64},
      {"C6 alone", with_prefix("C6", 2), IMAGE_UNKNOWN},
      {"D64 link bytes", d64, IMAGE_D64},
      {"91801 bytes are too few", too_short_d64, IMAGE_UNKNOWN},
      {"91802 bytes", just_long_enough, IMAGE_D64},
      {"text", with_prefix("hello world", 11), IMAGE_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_image_type(c.buffer.data(), static_cast<uint32_t>(c.buffer.size())),
              c.expected)
        << c.name;
  }
}

TEST(CreateImage, MakesNoReaderForUnknownOrArchiveTypes) {
  std::vector<uint8_t> buffer{0x41};
  EXPECT_EQ(create_image(IMAGE_UNKNOWN, buffer.data(), 1, discard), nullptr);
  EXPECT_EQ(create_image(IMAGE_ZIP, buffer.data(), 1, discard), nullptr);
  EXPECT_EQ(create_image(9, buffer.data(), 1, discard), nullptr);
  EXPECT_EQ(create_image(IMAGE_DETECT, buffer.data(), 1, discard), nullptr)
      << "one byte is undetectable";
  EXPECT_EQ(create_image(IMAGE_DETECT, nullptr, 0, discard), nullptr)
      << "an empty buffer is undetectable";
}

// The program is two address bytes and three data bytes, hence length 5. The pointer comparison
// shows that the reader hands out the caller's buffer itself, so the buffer must outlive the
// reader.
TEST(CreateImage, DetectsANegativeTypeFromTheContent) {
  std::vector<uint8_t> prg = test::make_prg(0x0801, {1, 2, 3});
  auto reader = create_image(-5, prg.data(), static_cast<uint32_t>(prg.size()), discard);
  ASSERT_NE(reader, nullptr);
  uint32_t length = 0;
  EXPECT_EQ(reader->next_file(length), prg.data());
  EXPECT_EQ(length, 5u);
}

TEST(OwnedBytes, ABufferThatCannotBeHadHoldsNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on a refused allocation";
#else
  OwnedBytes bytes;
  ASSERT_TRUE(bytes.make_room(100));
  EXPECT_EQ(bytes.size(), 100u);
  uint8_t* const held = bytes.data();
  EXPECT_TRUE(bytes.make_room(50));
  EXPECT_EQ(bytes.data(), held) << "a buffer large enough is kept";
  // The refusal also drops the 100 bytes held before, so a pointer taken earlier must not be used
  // after a failed call.
  EXPECT_FALSE(bytes.make_room(SIZE_MAX / 2)) << "no exception, a refusal";
  EXPECT_EQ(bytes.data(), nullptr);
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_TRUE(bytes.make_room(10)) << "what can be had is had again";
  EXPECT_GE(bytes.size(), 10u);
#endif
}

}  // namespace
}  // namespace quindle
