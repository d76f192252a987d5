#include "app/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/console_capture.h"
#include "walk/directory_walk.h"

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

TEST(ParseArguments, NamesTheUnknownOptionThatHidTheSystem) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // before the usage text; empty: the usage text alone
  };
  const Case cases[] = {
      {{"-cc", "-d", "-q"}, "quindle: unknown option '-q'\n"},
      {{"-cc", "-quiet"}, "quindle: unknown option '-quiet'\n"},  // the argument as written
      {{"-cc", "-"}, "quindle: unknown option '-'\n"},
      {{"-cc", "--foo"}, "quindle: unknown option '--foo'\n"},
      {{"-cc", "-x", "-q"}, "quindle: unknown option '-q'\n"},  // the one the parse met
      {{"-q", "-cx"}, "quindle: unknown option '-q'\n"},
      {{"-d"}, ""},   // no system, but no unknown option either
      {{"-cx"}, ""},  // an unsupported system letter
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.flags, 0u) << joined;
    ASSERT_GE(p.usage_output.size(), c.message.size()) << joined;
    EXPECT_EQ(p.usage_output.substr(0, c.message.size()), c.message) << joined;
    const std::string rest = p.usage_output.substr(c.message.size());
    EXPECT_EQ(rest.rfind("\nQuindle - is your collection fresh?.\n", 0), 0u)
        << "the usage text follows: " << joined;
  }
  // A run that goes ahead says nothing of the option it ignored, as it always did.
  EXPECT_EQ(parse({"-q", "-cc", "-d"}).usage_output, "");
}

// The letters the parse takes, found by trying every byte after a '-': an unknown one stops
// the parse with its message.
std::vector<char> letters_the_parser_knows() {
  std::vector<char> known;
  for (int c = 1; c < 256; ++c) {
    const std::string option = std::string("-") + static_cast<char>(c);
    if (parse({"-cc", option}).usage_output.find("unknown option") == std::string::npos) {
      known.push_back(static_cast<char>(c));
    }
  }
  return known;
}

TEST(Help, NamesEveryOptionTheParserTakes) {
  const std::string help = help_text();
  const std::vector<char> known = letters_the_parser_knows();
  ASSERT_FALSE(known.empty());
  for (char c : known) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SCOPED_TRACE(std::string("-") + c);
    // Named as an option of its own: "-x" after a blank, a '[' or a '|'.
    const std::regex named(std::string("(^|[ [|])-") + lower + "([^a-z]|c)");
    EXPECT_TRUE(std::regex_search(help, named)) << help;
    // Every letter the parse takes, it takes in either case.
    const char other =
        static_cast<char>(c == lower ? std::toupper(static_cast<unsigned char>(c)) : lower);
    EXPECT_NE(std::find(known.begin(), known.end(), other), known.end());
  }
  EXPECT_NE(help.find("-h, --help"), std::string::npos);
  EXPECT_NE(help.find("--version"), std::string::npos);
  // And the other way round: every option of the help's list is one the parse takes.
  const std::string list = help.substr(help.find("\nOptions:\n"));
  const std::regex option_line(R"(\n  -([a-z])[a-z]*[ ,])");
  unsigned listed = 0;
  for (auto it =
           std::sregex_iterator(list.begin(), list.begin() + list.find("\n\n", 1), option_line);
       it != std::sregex_iterator(); ++it) {
    const char letter = (*it)[1].str()[0];
    EXPECT_NE(std::find(known.begin(), known.end(), letter), known.end())
        << "-" << letter << " is in the help but not in the parser";
    ++listed;
  }
  EXPECT_EQ(listed, known.size() / 2) << "one line per letter the parser takes";
}

// The README shows the help as the program prints it.
TEST(Help, IsWhatTheReadmeShows) {
  std::ifstream file(QUINDLE_README, std::ios::binary);
  ASSERT_TRUE(file) << QUINDLE_README;
  std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  readme.erase(std::remove(readme.begin(), readme.end(), '\r'), readme.end());
  const std::string intro = "`quindle --help` (or `quindle -h`) prints:\n\n```\n";
  const size_t start = readme.find(intro);
  ASSERT_NE(start, std::string::npos) << "the README's Usage section shows the help";
  const size_t text = start + intro.size();
  EXPECT_EQ(readme.substr(text, readme.find("```", text) - text), help_text());
}

TEST(Help, DashHIsTakenWhereTheParseMeetsIt) {
  struct Case {
    std::vector<std::string> args;
    InfoRequest request;
  };
  const Case cases[] = {
      {{"-h"}, InfoRequest::HELP},
      {{"-H"}, InfoRequest::HELP},
      {{"-help"}, InfoRequest::HELP},
      {{"-cc", "-d", "-h"}, InfoRequest::HELP},
      {{"-h", "-cc", "-d", "game.d64", "*.t64"}, InfoRequest::HELP},
      {{"-q", "-h"}, InfoRequest::HELP},
      {{"-h", "-q"}, InfoRequest::NONE},  // -q stops the parse before -h
      {{"-h", "-"}, InfoRequest::NONE},
      {{"-h", "--version"}, InfoRequest::VERSION},  // whole arguments count anywhere
      {{"--help", "-q"}, InfoRequest::HELP},
      {{"-cc", "-d"}, InfoRequest::NONE},
      {{"--helpme"}, InfoRequest::NONE},
      {{}, InfoRequest::NONE},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"quindle"};
    std::string joined;
    for (const auto& a : c.args) {
      argv.push_back(a.c_str());
      joined += a + " ";
    }
    EXPECT_EQ(info_request(static_cast<int>(argv.size()), argv.data()), c.request) << joined;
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
