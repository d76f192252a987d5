// The rename journal's lines, and a journal that cannot be written, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/journal_actions.h"
#include "db/journal.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/fault_platform.h"

namespace quindle::test {
namespace {

TEST(JournalLine, NamesSurviveTheRoundTrip) {
  const std::vector<std::string> names = {
      "plain.prg",   "with space.prg", "tab\there.prg",   "line\nfeed.prg", "cr\r.prg",
      "back\\slash", "\\t literally",  "caf\xC3\xA9.d64", "trailing\\",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    JournalEntry entry{"20261225T031638Z-1", "12", "ren", name, "ren/" + name, 302, -5};
    const std::string line = journal_line(entry);
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one line, whatever the name";
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6);
    size_t skipped = 0;
    const std::vector<JournalEntry> back = parse_journal(line, skipped);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(back[0].from, name);
    EXPECT_EQ(back[0].to, "ren/" + name);
    EXPECT_EQ(back[0].size, 302);
    EXPECT_EQ(back[0].modified_ns, -5);
  }
  EXPECT_EQ(escape_journal_name("a\tb\\c\nd\re"), "a\\tb\\\\c\\nd\\re");
}

TEST(JournalLine, LinesThatAreNoJournalLinesAreSkipped) {
  const std::string good = "R\t1\tren\ta.prg\tren/A.prg\t3\t4\n";
  const std::string text = good +
                           "R\t1\tren\ta.prg\tren/A.prg\t3\n"        // a field short
                           "R\t1\tmove\ta.prg\tren/A.prg\t3\t4\n"    // no kind of ours
                           "R\t1\tren\ta\\x.prg\tren/A.prg\t3\t4\n"  // an unknown escape
                           "R\t1\tren\ta.prg\tren/A.prg\tbig\t4\n"   // no number
                           "\n"                                      // empty: nothing
                           "R\t-\tmkdir\tren\r\n"                    // CR LF from an editor
                           "S\t-\tundone\tR\n" +
                           good.substr(0, 20);  // cut short by a kill: no line feed
  size_t skipped = 0;
  const std::vector<JournalEntry> entries = parse_journal(text, skipped);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].kind, "mkdir");
  EXPECT_EQ(entries[1].from, "ren");
  EXPECT_EQ(entries[2].kind, "undone");
  EXPECT_EQ(entries[2].from, "R");
  EXPECT_EQ(skipped, 5u);
}

TEST(JournalLine, RunIdIsTheUtcTimeAndTheProcess) {
  EXPECT_EQ(make_run_id(0, 1), "19700101T000000Z-1");
  EXPECT_EQ(make_run_id(1798168593, 32671), "20261225T031633Z-32671");
  EXPECT_EQ(make_run_id(951782400, 7), "20000229T000000Z-7");  // a leap day
}

// A full disk while the journal line is written: nothing is moved, the run stops and says why.
TEST(JournalActions, AFailedLineStopsBeforeTheMove) {
  DbDir scratch;
  scratch.dir().write("x.prg", "abc");
  scratch.dir().make_dir("ren");
  FaultPlatform faults;
  faults.appends_fail_with = ENOSPC;
  const ConsoleCapture capture;
  JournalActions journal(test_run(), "", "R");
  EXPECT_EQ(journal.move("x.prg", "ren/A.prg", MoveNote{1, MoveKind::REN}),
            platform::RenameResult::FAILED);
  EXPECT_TRUE(journal.stopped());
  EXPECT_TRUE(test_run().failed);
  EXPECT_TRUE(faults.renames.empty()) << "no rename is tried";
  EXPECT_EQ(capture.err(), "\nErr: cannot write C64ren.log (" + std::string(std::strerror(ENOSPC)) +
                               "); x.prg is not moved, and the run stops\n");
  // Nothing more is tried, nor held.
  EXPECT_EQ(journal.move("x.prg", "ren/B.prg", MoveNote{1, MoveKind::REN}),
            platform::RenameResult::FAILED);
  EXPECT_FALSE(journal.make_directory("dupes"));
  EXPECT_EQ(faults.appends.size(), 1u);
  EXPECT_EQ(scratch.dir().read("x.prg"), to_bytes("abc"));
  test_run().failed = false;
}

}  // namespace
}  // namespace quindle::test
