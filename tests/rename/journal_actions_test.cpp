// The rename journal's lines, and a journal that cannot be written, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/journal.h"
#include "rename/journal_actions.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/fault_platform.h"
#include "support/journal_text.h"

namespace quindle::test {
namespace {

// Each name goes out through journal_line and back through parse_journal, once as the source and
// once below ren, so an escape that is written but not undone shows up in either path.
TEST(JournalLine, NamesSurviveTheRoundTrip) {
  const std::vector<std::string> names = {
      "plain.prg",   "with space.prg", "tab\there.prg",   "line\nfeed.prg", "cr\r.prg",
      "back\\slash", "\\t literally",  "caf\xC3\xA9.d64", "trailing\\",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Windows names hold no control character, and '\\' there is the separator.
    if (!on_posix() && name.find_first_of("\t\n\r\\") != std::string::npos) continue;
    // The time of -5 is deliberate: modified_ns is signed, and a time before the epoch must come
    // back with its sign.
    JournalEntry entry{"20261225T031638Z-1",
                       12,
                       MoveKind::REN,
                       name,
                       "ren" + std::string(1, platform::path_separator()) + name,
                       302,
                       -5};
    const std::string line = journal_line(entry);
    // The one line feed is the record's own end. A raw one from "line\nfeed.prg" would make a
    // second and cut the record in two.
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one line, whatever the name";
    // Six tabs part seven fields: run, record, kind, from, to, size and time. A raw tab out of
    // "tab\there.prg" would add two more, one for each path.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6);
    size_t skipped = 0;
    const std::vector<JournalEntry> back = parse_journal(line, skipped);
    // This has to stop the test when it fails, since back[0] is indexed below.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(back[0].from, name);
    EXPECT_EQ(back[0].to, "ren" + std::string(1, platform::path_separator()) + name);
    EXPECT_EQ(back[0].size, 302);
    EXPECT_EQ(back[0].modified_ns, -5);
  }
  // Where '\\' is the separator (Windows) it stands as it is.
  if (on_posix()) {
    // The backslash must be doubled as well, or a name holding a backslash and a t would read back
    // as one holding a tab.
    EXPECT_EQ(escape_journal_name("a\tb\\c\nd\re"), "a\\tb\\\\c\\nd\\re");
  }
}

// A journal found in a collection is anyone's text: a line is taken only with the fields of its
// kind and paths of the shapes a rename run makes, and why one is not taken is told in words of
// the tool's own, never in the line's bytes.
TEST(JournalLine, OnlyLinesOfTheShapesARunWritesAreTaken) {
  // The prefix ends in its tab, so each case goes on with the record field: a number for a move,
  // "-" for the mkdir, unmade and undone lines.
  const std::string run = "20261225T031638Z-77\t";
  struct Case {
    std::string line;
    const char* why;       // nullptr: taken
    bool escapes = false;  // of a name's own backslash or control character: POSIX names only
  };
  // The cases with nullptr come first. Record numbers run from 1 to 65535 without leading zeros,
  // so 0, 03 and 65536 are refused. A size may not be negative, though a time may, and twenty
  // nines overflow 64 bits. The source of a ren, dupes or here move lies at most one directory
  // down. Its target is in ren or dupes beside it, or for here in the same directory; undo runs
  // the other way.
  const Case cases[] = {
      {run + "3\tren\ta.prg\tren/A.prg\t3\t4", nullptr},
      {run + "3\tren\tsub/a.prg\tsub/ren/A.prg\t3\t-4", nullptr},
      {run + "3\tdupes\tsub/a.prg\tsub/dupes/A.pr0\t0\t4", nullptr},
      {run + "3\there\ta.prg\tA.prg\t3\t4", nullptr},
      {run + "3\there\tsub/a.prg\tsub/A.prg\t3\t4", nullptr},
      {run + "3\tundo\tsub/ren/A.prg\tsub/a.prg\t3\t4", nullptr},
      {run + "3\tundo\tA.prg\ta.prg\t3\t4", nullptr},
      {run + "-\tmkdir\tren", nullptr},
      {run + "-\tmkdir\tsub/dupes", nullptr},
      {run + "-\tunmade\tsub/ren", nullptr},
      {run + "-\tundone\t20261224T000000Z-5", nullptr},
      {run + "65535\tren\ta\\tb.prg\tren/a\\nb.prg\t3\t4", nullptr, true},
      // Fields of their kind.
      {"", "it is no journal line"},
      {run + "3", "it is no journal line"},
      {run + "3\tmove\ta.prg\tren/A.prg\t3\t4", "it is no journal line"},
      {run + "3\tren\ta.prg\tren/A.prg\t3", "it has too few or too many fields for its kind"},
      {run + "3\tren\ta.prg\tren/A.prg\t3\t4\t5", "it has too few or too many fields for its kind"},
      {run + "-\tmkdir\tren\tdupes", "it has too few or too many fields for its kind"},
      {"R\t3\tren\ta.prg\tren/A.prg\t3\t4", "its run is no run id"},
      {"20261225T031638Z-\t3\tren\ta.prg\tren/A.prg\t3\t4", "its run is no run id"},
      {"20261225X031638Z-1\t3\tren\ta.prg\tren/A.prg\t3\t4", "its run is no run id"},
      {run + "0\tren\ta.prg\tren/A.prg\t3\t4", "its record field is no record number"},
      {run + "65536\tren\ta.prg\tren/A.prg\t3\t4", "its record field is no record number"},
      {run + "03\tren\ta.prg\tren/A.prg\t3\t4", "its record field is no record number"},
      {run + "-\tren\ta.prg\tren/A.prg\t3\t4", "its record field is no record number"},
      {run + "3\tmkdir\tren", "its record field is no record number"},
      {run + "3\tren\ta.prg\tren/A.prg\tbig\t4", "its size or time is no number"},
      {run + "3\tren\ta.prg\tren/A.prg\t-3\t4", "its size or time is no number"},
      {run + "3\tren\ta.prg\tren/A.prg\t3\t4x", "its size or time is no number"},
      {run + "3\tren\ta.prg\tren/A.prg\t3\t99999999999999999999", "its size or time is no number"},
      {run + "-\tundone\tR", "its run undone is no run id"},
      // Paths relative, inside, plain.
      {run + "3\tren\ta\\x.prg\tren/A.prg\t3\t4", "a path in it holds an unknown escape", true},
      {run + "3\tren\ta.prg\tren/A.prg\\\t3\t4", "a path in it holds an unknown escape", true},
      {run + "3\tren\t\tren/A.prg\t3\t4", "a path in it is empty"},
      {run + "3\tren\t/home/u/a.prg\t/home/u/ren/A.prg\t3\t4", "a path in it is absolute"},
      {run + "3\tren\t../a.prg\t../ren/A.prg\t3\t4", "a path in it climbs out (..)"},
      {run + "3\tren\tsub/../a.prg\tren/A.prg\t3\t4", "a path in it climbs out (..)"},
      {run + "-\tmkdir\t../ren", "a path in it climbs out (..)"},
      {run + "3\tren\t./a.prg\tren/A.prg\t3\t4", "a path in it has an empty or '.' component"},
      {run + "3\tren\tsub//a.prg\tsub/ren/A.prg\t3\t4",
       "a path in it has an empty or '.' component"},
      {run + "-\tmkdir\tren/", "a path in it has an empty or '.' component"},
      // The shapes a run makes.
      {run + "3\tren\ta.prg\tdupes/A.prg\t3\t4", "its paths are not of a shape a rename run makes"},
      {run + "3\tren\ta.prg\tA.prg\t3\t4", "its paths are not of a shape a rename run makes"},
      {run + "3\tren\tsub/a.prg\tren/A.prg\t3\t4",
       "its paths are not of a shape a rename run makes"},
      {run + "3\tren\tsub/a.prg\tother/ren/A.prg\t3\t4",
       "its paths are not of a shape a rename run makes"},
      {run + "3\tren\ta/b/c.prg\ta/b/ren/C.prg\t3\t4",
       "its paths are not of a shape a rename run makes"},
      {run + "3\there\ta.prg\tsub/A.prg\t3\t4", "its paths are not of a shape a rename run makes"},
      {run + "3\tdupes\ta.prg\tdupes/x/A.prg\t3\t4",
       "its paths are not of a shape a rename run makes"},
      {run + "3\tundo\ta.prg\tren/A.prg\t3\t4", "its paths are not of a shape a rename run makes"},
      {run + "-\tmkdir\tsub", "its paths are not of a shape a rename run makes"},
      {run + "-\tmkdir\ta/b/ren", "its paths are not of a shape a rename run makes"},
      {run + "-\tunmade\tgames", "its paths are not of a shape a rename run makes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.escapes && !on_posix()) continue;
    const ParsedLine parsed = parse_journal_line(c.line);
    // An entry and a reason exclude each other: a line taken has no why, and a refused one must
    // give it.
    EXPECT_EQ(parsed.entry.has_value(), c.why == nullptr);
    // Both sides become strings because EXPECT_EQ on two char pointers would compare addresses,
    // and null is replaced first because a std::string cannot be built from it.
    EXPECT_EQ(parsed.why == nullptr ? std::string() : std::string(parsed.why),
              c.why == nullptr ? std::string() : std::string(c.why));
  }
}

// Lines are read one by one: one longer than the limit is ignored whole (its bytes never held),
// one without its line feed is no line to take, and the lines after either are whole.
TEST(JournalReader, LinesOneByOneWithBoundedMemory) {
  const std::string good = "20261225T031638Z-77\t3\tren\ta.prg\tren/A.prg\t3\t4";
  // Six lines: a good one, one a single byte over the limit, a good one ended by CR LF, one
  // exactly at the limit, an empty one, and the first 20 bytes of a good one with no line feed.
  const std::string text = good + "\n" + std::string(JOURNAL_LINE_LIMIT + 1, 'x') + "\n" + good +
                           "\r\n" + std::string(JOURNAL_LINE_LIMIT, 'y') + "\n\n" +
                           good.substr(0, 20);
  const MemorySource source(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  JournalReader reader(source);
  struct Seen {
    uint64_t number;
    std::string text;
    std::string why;
  };
  std::vector<Seen> seen;
  JournalReader::Line line;
  while (reader.next(line)) {
    // The same Line goes into every call of next, so its text is copied into a string of its own
    // before the following call.
    seen.push_back({line.number, std::string(line.text), line.why ? line.why : ""});
  }
  // The loop ends whenever next returns false, so this check tells the end of the text from a read
  // that failed.
  EXPECT_FALSE(reader.failed());
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].text, good);
  EXPECT_EQ(seen[1].why, "it is longer than 8 KiB");
  EXPECT_EQ(seen[1].text, "");
  EXPECT_EQ(seen[2].text, good) << "CR LF from an editor";
  EXPECT_EQ(seen[3].text.size(), JOURNAL_LINE_LIMIT) << "the longest line taken";
  EXPECT_EQ(seen[4].text, "");
  EXPECT_EQ(seen[5].why, "it has no line feed at its end");
  // Refused and empty lines are counted too, so the number is the line's place in the text.
  EXPECT_EQ(seen[5].number, 6u);
  size_t skipped = 0;
  // The line of y is within the limit and the reader hands it over whole; it is skipped here
  // because it has no fields.
  EXPECT_EQ(parse_journal(text, skipped).size(), 2u);
  EXPECT_EQ(skipped, 3u) << "the long line, the line of y and the cut one; the empty one is none";
}

TEST(JournalLine, RunIdIsTheUtcTimeAndTheProcess) {
  EXPECT_EQ(make_run_id(0, 1), "19700101T000000Z-1");
  // 1798168593 is 20812 days of 86400 seconds, which gives 25 December 2026, and 11793 seconds
  // more, which is 03:16:33.
  EXPECT_EQ(make_run_id(1798168593, 32671), "20261225T031633Z-32671");
  // It is day 11016, 59 days after 1 January 2000; that year is a leap year because 400 divides
  // it.
  EXPECT_EQ(make_run_id(951782400, 7), "20000229T000000Z-7");  // a leap day
}

// A full disk while the journal line is written: nothing is moved, the run stops and says why.
TEST(JournalActions, AFailedLineStopsBeforeTheMove) {
  DbDir scratch;
  scratch.dir().write("x.prg", "abc");
  scratch.dir().make_dir("ren");
  // The journal is not handed this object, yet its appends go through it, so it has to exist
  // before the first move.
  FaultPlatform faults;
  faults.appends_fail_with = ENOSPC;
  const ConsoleCapture capture;
  JournalActions journal(test_run(), "", "R");
  EXPECT_EQ(journal.move("x.prg", "ren/A.prg", MoveNote{1, MoveKind::REN}),
            platform::RenameResult::FAILED);
  EXPECT_EQ(test_run().state.reason(), StopReason::JOURNAL_FAILED);
  EXPECT_TRUE(test_run().state.failed());
  // An empty list shows that the rename was not attempted, which the FAILED result alone would not
  // tell from a rename that was tried and refused.
  EXPECT_TRUE(faults.renames.empty()) << "no rename is tried";
  // The reason is taken from strerror, so the check does not depend on the C library's wording.
  EXPECT_EQ(capture.err(), "\nErr: cannot write C64ren.log (" + std::string(std::strerror(ENOSPC)) +
                               "); x.prg is not moved, and the run stops\n");
  // Nothing more is tried, nor held.
  EXPECT_EQ(journal.move("x.prg", "ren/B.prg", MoveNote{1, MoveKind::REN}),
            platform::RenameResult::FAILED);
  EXPECT_FALSE(journal.make_directory("dupes"));
  // The one append is the first move's failed line. The second move and make_directory added none,
  // so the failure sticks.
  EXPECT_EQ(faults.appends.size(), 1u);
  EXPECT_EQ(scratch.dir().read("x.prg"), to_bytes("abc"));
  // test_run() is shared with other code in this process, so the failed state must not stay
  // behind. The checks above are all EXPECT, which go on after a failure; an ASSERT would return
  // before this reset.
  test_run().state = RunState{};
}

}  // namespace
}  // namespace quindle::test
