/*
 * Checks, inside the test process, how a command line becomes run flags and a file name, how a
 * system letter binds a profile, and how the search patterns of a profile are handed out. The
 * argument cases go through one helper that builds an argv and captures the error output, so each
 * case can tie the usage text to a zero flag result. The pattern table is walked with an index
 * that the caller owns.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/directory_walk.h"
#include "support/console_capture.h"

namespace quindle {
namespace {

struct Parsed {
  RunFlags flags;
  std::string file_name;
  std::string usage_output;
};

Parsed parse(std::vector<std::string> args) {
  // The program name takes argv[0]. It goes in before the pointers are collected, since an
  // insertion may move the strings they point to.
  args.insert(args.begin(), "quindle");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed p;
  // Set up before the parse, so that usage text written during the call is caught.
  test::ConsoleCapture capture;
  SystemProfile profile;
  p.flags =
      parse_arguments(static_cast<int>(argv.size()), argv.data(), p.file_name, profile, console());
  p.usage_output = capture.err();
  return p;
}

TEST(ParseArguments, TakesArgumentsFromRightToLeft) {
  struct Case {
    std::vector<std::string> args;
    RunFlags flags;
    std::string file_name;
  };
  // Only the first letter of an option counts, in either case: -DUMP acts as -d. In -q -cc -d,
  // reading from the right gathers the dump flag, then the system; -q then drops the dump flag and
  // leaves RUN_SYSTEM.
  const Case cases[] = {
      {{}, 0, ""},
      {{"-d"}, 0, ""},
      {{"-cC"}, 0, ""},
      {{"-c"}, 0, ""},
      {{"-Cc"}, RUN_SYSTEM, ""},
      {{"-cc64"}, RUN_SYSTEM, ""},
      {{"-cx", "-cc"}, 0, ""},  // the leftmost -c decides
      {{"-cc", "-cx"}, RUN_SYSTEM, ""},
      {{"-cc", "-d", "-q"}, 0, ""},           // -q stops the parse before -cc
      {{"-q", "-cc", "-d"}, RUN_SYSTEM, ""},  // -q clears -d, -cc already selected
      {{"-cc", "-"}, 0, ""},                  // a lone dash is an unknown option
      {{"-cc", "-DUMP"}, RUN_SYSTEM | RUN_DUMP, ""},
      {{"-cc", "-Sub"}, RUN_SYSTEM | RUN_SUBDIRS, ""},
      {{"-cc", "-r", "-i", "-s"}, RUN_SYSTEM | RUN_RENAME | RUN_INFO | RUN_SUBDIRS, ""},
      {{"-cc", "-r", "-n"}, RUN_SYSTEM | RUN_RENAME | RUN_DRY_RUN, ""},
      {{"-cc", "-U", "-Nothing"}, RUN_SYSTEM | RUN_UNDO | RUN_DRY_RUN, ""},
      {{"-cc", "-undo"}, RUN_SYSTEM | RUN_UNDO, ""},
      {{"-x", "-cc", "-n"}, RUN_SYSTEM, ""},  // -x still clears what was gathered
      {{"-cc", "-d", "a.d64", "b.d64"}, RUN_SYSTEM | RUN_DUMP | RUN_SINGLE_FILE, "a.d64"},
      {{"-cc", "-d", "*.t64"}, RUN_SYSTEM | RUN_DUMP, "*.t64"},
      {{"-cc", "-d", "*.t64", "game.d64"}, RUN_SYSTEM | RUN_DUMP | RUN_SINGLE_FILE, "*.t64"},
      {{"-cc", "*t64"}, RUN_SYSTEM, ""},            // '*' without '.' is ignored
      {{"game.d64", "-q", "-cc"}, RUN_SYSTEM, ""},  // the file name lies left of -q
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.flags, c.flags) << joined;
    EXPECT_EQ(p.file_name, c.file_name) << joined;
    EXPECT_EQ(p.usage_output.empty(), c.flags != 0) << "usage text exactly on failure: " << joined;
  }
}

TEST(SelectSystem, OnlyLowerCaseCBindsTheC64Profile) {
  SystemProfile profile;
  // The failing letter comes first: after a successful call the null check below could not show
  // that nothing was bound.
  EXPECT_EQ(select_system("x", profile), 0);
  EXPECT_EQ(profile.dat_file_name, nullptr) << "an unknown letter leaves the profile unbound";
  EXPECT_EQ(select_system("c", profile), 1);
  EXPECT_STREQ(profile.dat_file_name, "C64.dat");
  EXPECT_STREQ(profile.have_file_name, "C64have.dat");
  EXPECT_STREQ(profile.miss_file_name, "C64miss.txt");
  // Index 8 matches the slot number next_pattern returns for *.ZIP; slots count from 1.
  EXPECT_STREQ(profile.extensions[8], ".ZIP");
  EXPECT_NE(profile.factory, nullptr);
}

TEST(NextPattern, HandsOutTheTableInOrderThenResets) {
  std::string pattern;
  std::vector<std::string> seen;
  int pattern_index = 0;
  // Slots 1 to 8 come back in turn; the ninth call returns 0, which ends the loop, empties the
  // pattern and sets the index back to 0 for another walk.
  while (int slot = next_pattern(c64_profile(), pattern_index, pattern)) {
    EXPECT_EQ(slot, static_cast<int>(seen.size()) + 1);
    seen.push_back(pattern);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"*.D64", "*.T64", "*.PRG", "*.P00", "*.CRT", "*.G64",
                                            "*.TAP", "*.ZIP"}));
  EXPECT_TRUE(pattern.empty());
  EXPECT_EQ(pattern_index, 0);
}

}  // namespace
}  // namespace quindle
