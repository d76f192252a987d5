// QUINDLE_PROGRESS and TERM end to end, with standard error no terminal (a pipe): the dots as
// the tool has always written them, neither with off, a warning before the banner for a value
// the tool does not know, and never a byte of a status line. The terminal itself is tested
// through a pseudo-terminal (pty_progress_test.py).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

// Sets environment variables for its life, and removes them again.
class Environment {
 public:
  Environment(std::optional<std::string> progress, std::optional<std::string> term) {
    set_environment("QUINDLE_PROGRESS", progress ? progress->c_str() : nullptr);
    if (term) set_environment("TERM", term->c_str());
    term_set_ = term.has_value();
  }
  ~Environment() {
    set_environment("QUINDLE_PROGRESS", nullptr);
    if (term_set_) set_environment("TERM", nullptr);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  bool term_set_ = false;
};

// Two programs, an empty one and a directory named like one: a mark each, and the messages
// of the last two between them.
struct Fixture {
  TempDir dir;
  Fixture() {
    dir.write("a.prg", make_prg(0x0801, pattern_bytes(40, 1)));
    dir.write("b.prg", Bytes{});
    dir.make_dir("c.prg");
    dir.write("d.prg", make_prg(0x0801, pattern_bytes(50, 2)));
  }
  // Standard error of `-cc -d` with `mark` as each image's mark.
  std::string err(const std::string& mark) const {
    const std::string base = dir_prefix(dir);
    const std::string line = "Dir: " + base + "\n";
    return dump_banner() + line + line + line + mark + mark + "\nEmpty: " + base + "b.prg\n" +
           "\nErr: Unable to open file " + base + "c.prg\n" + mark + "\nEmpty: " + base +
           "c.prg\n" + mark + line + line + line + line + line + "\nSummary: 2 images dumped\n" +
           done_text();
  }
};

TEST(ProgressE2e, StandardErrorThatIsNoTerminalKeepsTheDotsUnlessTheSettingIsOff) {
  const Fixture fixture;
  struct Case {
    const char* title;
    std::optional<std::string> progress;
    std::optional<std::string> term;
    std::string warning;
    bool marks;
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt, "", true},
      {"empty", std::string(""), std::nullopt, "", true},
      {"dots", std::string("dots"), std::nullopt, "", true},
      {"a dumb terminal", std::nullopt, std::string("dumb"), "", true},
      {"off", std::string("off"), std::nullopt, "", false},
      {"off and a dumb terminal", std::string("off"), std::string("dumb"), "", false},
      {"an unknown value", std::string("line"), std::nullopt,
       "Warning: QUINDLE_PROGRESS=line is neither dots nor off, using dots\n", true},
      {"a value in other letters", std::string("OFF"), std::nullopt,
       "Warning: QUINDLE_PROGRESS=OFF is neither dots nor off, using dots\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Environment environment(c.progress, c.term);
    const ProcessResult r = run_quindle(fixture.dir, {"-cc", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.warning + fixture.err(c.marks ? "." : "")) << describe(fixture.dir, {}, r);
    EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << "no byte of a status line";
    std::string dumped;
    ASSERT_TRUE(split_version_line(r.out, dumped));
    EXPECT_EQ(dumped, "a.prg;;;;;001;" + crc_hex(make_prg(0x0801, pattern_bytes(40, 1))) +
                          "\nd.prg;;;;;001;" + crc_hex(make_prg(0x0801, pattern_bytes(50, 2))) +
                          "\n");
  }
}

TEST(ProgressE2e, TheSettingHoldsForOneFileAndAnUndoTakesNoNoticeOfIt) {
  const Fixture fixture;
  {
    const Environment environment(std::string("off"), std::nullopt);
    const ProcessResult r = run_quindle(fixture.dir, {"-cc", "-d", "a.prg"});
    EXPECT_EQ(r.err, dump_banner() + "\nUnloading Data\nSummary: 1 images dumped\n" + done_text());
  }
  {
    const Environment environment(std::string("bars"), std::nullopt);
    const ProcessResult r = run_quindle(fixture.dir, {"-cc", "-d", "a.prg"});
    EXPECT_EQ(r.err, "Warning: QUINDLE_PROGRESS=bars is neither dots nor off, using dots\n" +
                         dump_banner() + ".\nUnloading Data\nSummary: 1 images dumped\n" +
                         done_text());
  }
  {
    const Environment environment(std::string("bars"), std::nullopt);
    const ProcessResult r = run_quindle(fixture.dir, {"-cc", "-u"});
    EXPECT_EQ(r.err, undo_banner() + "Nothing to undo: there is no C64ren.log\n" + done_text())
        << "an undo has no images to show the progress of";
  }
}

}  // namespace
}  // namespace quindle::test
