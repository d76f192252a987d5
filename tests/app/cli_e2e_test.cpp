// The command line end to end: the built binary in a fresh directory, both streams compared.
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

// Runs the built program in temporary directories and compares exit codes, standard output and
// standard error with exact expected text. A run that goes ahead prints a version line first, so
// its tests pass standard output through split_version_line and compare only what follows it. This
// constant is that remainder for a dumped x.prg holding the three bytes "abc": one file (001) and
// the CRC-32 of those bytes, 352441C2. A test that changes the contents or the name needs another
// line.
const std::string kAbcLine = "x.prg;;;;;001;352441C2\n";

// Arguments are taken from right to left, so the leftmost -c has the last word: "-cx" "-cc" ends
// without a system. In "-cc" "-x" "-d" the parse stops at -x and never reaches -cc, hence the
// message before the usage text.
TEST(CommandLine, UsageCases) {
  struct Case {
    std::vector<std::string> args;
    std::string before_usage;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-d"}, ""},
      {{"-cC"}, ""},
      {{"-cx", "-cc"}, ""},
      {{"-c"}, ""},
      {{"-cc", "-d", "-q"}, "quindle: unknown option '-q'\n"},
      {{"-cc", "-x", "-d"}, "quindle: unknown option '-x'\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("x.prg", "abc");
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.exit_code, 2) << describe(dir, c.args, r);
    EXPECT_EQ(r.out, "") << describe(dir, c.args, r);
    EXPECT_EQ(r.err, c.before_usage + usage_text() + done_text()) << describe(dir, c.args, r);
  }
}

TEST(CommandLine, SingleFileDumpCases) {
  struct Case {
    std::vector<std::string> args;
    std::string out_after_version;
    std::string summary;
  };
  const std::string dumped = "Summary: 1 images dumped\n";
  const Case cases[] = {
      {{"-cc", "-d", "x.prg"}, kAbcLine, dumped},
      {{"-Cc", "-d", "x.prg"}, kAbcLine, dumped},
      {{"-cc", "-cx", "-d", "x.prg"}, kAbcLine, dumped},
      {{"-cc", "-DUMP", "x.prg"}, kAbcLine, dumped},
      {{"x.prg", "-d", "-cc"}, kAbcLine, dumped},
      {{"-cc", "x.prg"}, "", ""},  // no -d: fingerprinted, not dumped, no summary
      {{"-cc", "-d", "x.prg", "y.prg"}, kAbcLine, dumped},  // the leftmost name wins
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("x.prg", "abc");
    // One byte more than x.prg, so dumping the wrong file would show in the CRC as well as in the
    // name.
    dir.write("y.prg", "abcd");
    const ProcessResult r = run_quindle(dir, c.args);
    std::string rest;
    EXPECT_EQ(r.exit_code, 0) << describe(dir, c.args, r);
    // An assertion, because rest means nothing without the version line; a failure here also ends
    // the remaining cases.
    ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, c.args, r);
    EXPECT_EQ(rest, c.out_after_version) << describe(dir, c.args, r);
    EXPECT_EQ(r.err, dump_banner() + ".\nUnloading Data\n" + c.summary + done_text())
        << describe(dir, c.args, r);
  }
}

TEST(CommandLine, UnknownOptionLeftOfSystemGivesABareRun) {
  // -q hides -d: the run goes ahead with RUN_SYSTEM alone, a scan without dump lines.
  TempDir dir;
  const std::vector<std::string> args = {"-q", "-cc", "-d"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, "");
  std::string expected = dump_banner();
  // One line for each pattern of the C64 table, from *.D64 to *.ZIP; a pattern added there changes
  // this count.
  for (int i = 0; i < 8; ++i) expected += "Dir: " + dir_prefix(dir) + "\n";
  EXPECT_EQ(r.err, expected + done_text()) << describe(dir, args, r);
}

TEST(CommandLine, StarDotArgumentIsIgnoredWithoutAPlainName) {
  TempDir dir;
  dir.write("x.prg", "abc");
  const std::vector<std::string> args = {"-cc", "-d", "*.t64"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, kAbcLine) << "the full scan runs";
  const std::string base = "Dir: " + dir_prefix(dir) + "\n";
  // The dot for x.prg comes after the third directory line because *.PRG is the third pattern;
  // five patterns follow.
  EXPECT_EQ(r.err, dump_banner() + base + base + base + "." + base + base + base + base + base +
                       "\nSummary: 1 images dumped\n" + done_text())
      << describe(dir, args, r);
}

// Read from the right, game.d64 selects single-file mode, then *.t64 replaces the name while the
// mode stays.
TEST(CommandLine, StarDotArgumentBecomesTheFileWhenANameFollows) {
  TempDir dir;
  dir.write("*.t64", "not a tape");
  dir.write("game.d64", "ignored");
  const std::vector<std::string> args = {"-cc", "-d", "*.t64", "game.d64"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, "") << "the file processed is the one named *.t64";
}

TEST(CommandLine, DumpWithIdentifyingModeAndNoDatfile) {
  TempDir dir;
  dir.write("x.prg", "abc");
  // Exit code 1 sets this failure apart from a usage error, which gives 2. The third case shows
  // that -d beside -r does not lift the need for a datfile.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-cc", "-r"}, {"-cc", "-i"}, {"-cc", "-d", "-r", "x.prg"}}) {
    const ProcessResult r = run_quindle(dir, args);
    EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
    EXPECT_EQ(r.out, "") << describe(dir, args, r);
    EXPECT_EQ(r.err, "Error getting ingredients.\n" + done_text()) << describe(dir, args, r);
  }
}

}  // namespace
}  // namespace quindle::test
