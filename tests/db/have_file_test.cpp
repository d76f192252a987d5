// The have and miss files as bytes: the version text at the front, the record numbers behind it,
// the titles of the records not held.
#include "db/have_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "support/forwarding.h"

namespace quindle {
namespace {

TEST(HaveFileBytes, TheVersionTextIsTheFirstLineAsTheLoaderTookIt) {
  struct Case {
    const char* title;
    std::string have;
    size_t header;
  };
  const Case cases[] = {
      {"a dump's version line and its line feed", std::string("C64 1.23\n\x01\x00", 11), 9},
      {"a version text ending in t, without line feed", "C64 Collection 19 t", 19},
      {"no line feed in the first 19 bytes: 19 of them", "0123456789ABCDEFGHIJ\n\x01", 19},
      {"a line feed as the 19th byte belongs to it", "0123456789ABCDEFGH\n\x01\x00", 19},
      {"a file shorter than a version text", "C64", 3},
      {"an empty file", "", 0},
      {"a number whose byte is a line feed, behind the header", std::string("v\n\x0A\x00", 4), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(have_header_length(c.have), c.header) << c.title;
  }
}

TEST(HaveFileBytes, NumbersAreLittleEndianPairsAndALoneLastByteIsNone) {
  EXPECT_EQ(decode_have_numbers(std::string("\x02\x00\x01\x01\xFF\xFF", 6)),
            (std::vector<uint16_t>{2, 257, 65535}));
  EXPECT_EQ(decode_have_numbers(std::string("\x03\x00\x07", 3)), (std::vector<uint16_t>{3}));
  EXPECT_TRUE(decode_have_numbers("").empty());

  // Written back as read, in the order given: an undo keeps what it does not take out.
  const std::vector<uint16_t> numbers = {513, 2, 2, 0, 65535};
  const std::string have = encode_have_file("C64 1.23\n", numbers);
  EXPECT_EQ(have, std::string("C64 1.23\n\x01\x02\x02\x00\x02\x00\x00\x00\xFF\xFF", 19));
  EXPECT_EQ(decode_have_numbers(std::string_view(have).substr(have_header_length(have))), numbers);
}

TEST(HaveFileBytes, HeldNumbersAndMissedTitlesCoverTheRecordsThatTakePart) {
  test::NoFileSystem os;
  DiscardSink quiet;
  Database db(c64_profile(), quiet, os);
  db.records.resize(5);
  for (unsigned i = 1; i < 5; ++i) db.records[i].title = "T" + std::to_string(i);
  db.count = 4;  // record 4, the last stored, takes no part
  db.records[2].have = 1;
  db.records[4].have = 1;
  EXPECT_EQ(held_numbers(db), (std::vector<uint16_t>{2}));
  EXPECT_EQ(encode_miss_file(db), "T1\nT3\n");
  EXPECT_TRUE(keeps_miss_file("C64 Collection t"));
  EXPECT_FALSE(keeps_miss_file("C64 1.23\n")) << "a dump's version line never has one";
  EXPECT_FALSE(keeps_miss_file(""));
}

}  // namespace
}  // namespace quindle
