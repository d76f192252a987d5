/*
 * Checks how a version line is built from a file name and a number, and that the database keeps
 * the first line made.
 */
#include "db/version.h"

#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/dat_builders.h"

namespace quindle {
namespace {

using test::db;

TEST(VersionLine, DropsTheSecondAndFifthDigit) {
  struct Case {
    const char* dat_file;
    unsigned r;
    const char* expected;
  };
  // Numbers under four digits are padded with zeros and the name ends at its last dot: 7 counts as
  // 0007 and prints 0.07, while 32767 loses its 2 and last 7 and prints 3.76.
  const Case cases[] = {
      {"C64.dat", 0, "C64 0.00\n"},     {"C64.dat", 7, "C64 0.07\n"},
      {"C64.dat", 1234, "C64 1.34\n"},  {"C64.dat", 12345, "C64 1.34\n"},
      {"C64.dat", 32767, "C64 3.76\n"}, {"NODOT", 1234, "NODOT 1.34\n"},
      {"a.b.dat", 9999, "a.b 9.99\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_version_line(c.dat_file, c.r), c.expected) << c.dat_file << " " << c.r;
  }
}

TEST(VersionLine, IsMadeOnceAndKept) {
  // Clears any line already kept in db(), so that the first call below has to make one.
  db().version_text.clear();
  const std::string first = make_version_line(db());
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(first.substr(0, 4), "C64 ");
  EXPECT_EQ(first[5], '.');
  EXPECT_EQ(first[8], '\n');
  EXPECT_EQ(make_version_line(db()), first) << "a second call draws no new number";
  db().version_text.clear();
}

}  // namespace
}  // namespace quindle
