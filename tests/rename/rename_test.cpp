// Renaming in process, with faults injected through the platform: whatever the file system
// does, no image is lost or overwritten.
#include <gtest/gtest.h>

#include <cerrno>

#include "rename/rename.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/fault_platform.h"

namespace quindle::test {
namespace {

// Checks where an image ends up, and under which name, when renames succeed, collide or fail.
// Where faults are wanted, a FaultPlatform is set up before the call; it refuses renames or
// directory creation as its flags say and records the attempts, so the order of names tried can be
// compared exactly. A DbDir holds the real files, and the tests then look at the tree, the console
// text, the returned outcome and record.have, which the call itself may change. The last test asks
// the native platform whether its own rename keeps an existing target.
TEST(MoveFile, DestinationAndExtension) {
  struct Case {
    const char* source;
    const char* subdirectory;
    std::string new_name;
    // Below the collection's base; empty: refused before any rename; "<S>": separator.
    std::vector<std::string> attempts;
  };
  const Case cases[] = {
      {"games/x.prg", "ren", "Alpha", {"games/x.prg -> games/ren<S>Alpha.prg"}},
      {"x.prg", "ren", "Alpha (Beta)", {"x.prg -> ren<S>Alpha (Beta).prg"}},
      {"x.prg", nullptr, "Alpha.prg", {"x.prg -> Alpha.prg"}},
      {"x.PRG", nullptr, "Alpha.prg", {"x.PRG -> Alpha.prg.PRG"}},
      {"x.prg", nullptr, "Mr. X", {"x.prg -> Mr. X.prg"}},
      {"noext", "ren", "Alpha", {"noext -> ren<S>Alpha"}},
      // The extension is the file's own, never text from a directory above it.
      {"a.dir/noext", "ren", "Alpha", {"a.dir/noext -> a.dir/ren<S>Alpha"}},
      {"x.prg", "ren", "a/b", {}},
      {"x.prg", nullptr, "a\\b", {}},
      // An empty name without any extension names the directory itself: its retries once
      // renamed the image out of its directory (games/ -> games0).
      {"games/noext", nullptr, "", {}},
      {"games/noext", "ren", "", {}},
      // A name that would make a hidden file (".prg", "..prg", ".x.prg") is refused like one
      // with a separator: ls and every later scan would miss the image.
      {"games/x.prg", "ren", "", {}},
      {"games/x.prg", nullptr, "", {}},
      {"games/x.prg", "ren", ".", {}},
      {"games/x.prg", "dupes", "..", {}},
      {"games/x.prg", nullptr, ".hidden", {}},
      // A dot further in is a name like any other.
      {"games/x.prg", "ren", "x.", {"games/x.prg -> games/ren<S>x..prg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.new_name);
    DbDir scratch;
    scratch.dir().write(c.source, "abc");
    FaultPlatform faults;
    // With every target reported as taken, the image stays put while the attempt is still
    // recorded, so one setup serves names that are tried and names that are refused.
    faults.renames_meet_existing_target = true;
    EXPECT_NE(
        move_file(apply_actions(), c.source, c.subdirectory, c.new_name, Retries::NONE, MoveNote{}),
        MoveResult::MOVED);
    std::vector<std::string> attempts;
    // Only the joint between the subdirectory and the new name takes the platform's separator;
    // slashes already in the source path stay as they are.
    for (const std::string& a : c.attempts) attempts.push_back(separated(a));
    // An empty list is what proves a refusal: the result above is not MOVED for a taken target
    // either.
    EXPECT_EQ(faults.renames, attempts);
    EXPECT_EQ(scratch.dir().read(c.source), to_bytes("abc"));
  }
}

// The tree minus the datfile and the have file.
std::map<std::string, Bytes> images(const TempDir& dir) {
  // Directories are keys of their own, with a trailing slash and no bytes, so a comparison also
  // notices whether ren/ or dupes/ was created.
  auto t = dir.tree();
  t.erase("C64.dat");
  return t;
}

TEST(RenameImage, FaultsNeverLoseTheImage) {
  struct Case {
    const char* title;
    bool held;
    bool exists, fails, mkdir_fails;
    // One value feeds both faults, since no case turns on both; 0 marks the cases where names are
    // merely taken.
    int error;  // of the failing rename or mkdir
    std::string err;
    size_t attempts;
    // May differ from held: after a collision the image stays where it is, yet its record becomes
    // held, whereas a real error leaves the record as it was.
    bool held_after;
    std::map<std::string, Bytes> tree;
    LeftBecause why;  // the image always stays
  };
  const Bytes image = to_bytes("image bytes");
  // The plain name, ten digits in place of its last character, then the numbers 11 up to the
  // limit: NUMBERED_NAME_LIMIT + 1 attempts in all.
  const size_t every_dupes_name = 1 + 10 + (NUMBERED_NAME_LIMIT - 10);
  // The 12 attempts of the first case are one into ren/, one in place under the full name and ten
  // in place with a digit. A real rename error ends the search after one attempt, and a directory
  // that cannot be made ends it before the first.
  const Case cases[] = {
      {"every target exists: ren, then in place with ten retries",
       false,
       true,
       false,
       false,
       0,
       "Possible name collision: Alpha (Beta)\n",
       12,
       true,
       {{"g/", {}}, {"g/x.prg", image}, {"g/ren/", {}}},
       LeftBecause::NAME_TAKEN},
      // Not a name collision: no rename in place, and the record stays free for the run that
      // can move it.
      {"every rename fails: the real error, the image stays",
       false,
       false,
       true,
       false,
       EACCES,
       separated("\nErr: cannot move g/x.prg into ren<S> (Permission denied)\n"),
       1,
       false,
       {{"g/", {}}, {"g/x.prg", image}, {"g/ren/", {}}},
       LeftBecause::CANNOT_MOVE},
      {"ren cannot be made on a read-only file system",
       false,
       false,
       false,
       true,
       EROFS,
       separated("\nErr: cannot create g/ren<S> (Read-only file system)\n"),
       0,
       false,
       {{"g/", {}}, {"g/x.prg", image}},
       LeftBecause::CANNOT_CREATE},
      {"dupes: every target exists, every numbered name tried, then a warning",
       true,
       true,
       false,
       false,
       0,
       separated("\nWrn: g/x.prg left in place: no free name in dupes<S>\n"),
       every_dupes_name,
       true,
       {{"g/", {}}, {"g/x.prg", image}, {"g/dupes/", {}}},
       LeftBecause::NAME_TAKEN},
      {"dupes: the rename fails: the real error after one attempt",
       true,
       false,
       true,
       false,
       EPERM,
       separated("\nErr: cannot move g/x.prg into dupes<S> (Operation not permitted)\n"),
       1,
       true,
       {{"g/", {}}, {"g/x.prg", image}, {"g/dupes/", {}}},
       LeftBecause::CANNOT_MOVE},
      {"dupes cannot be made: the image stays",
       true,
       false,
       false,
       true,
       EACCES,
       separated("\nErr: cannot create g/dupes<S> (Permission denied)\n"),
       0,
       true,
       {{"g/", {}}, {"g/x.prg", image}},
       LeftBecause::CANNOT_CREATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    scratch.dir().write("g/x.prg", image);
    DatRecord record;
    record.title = "Alpha";
    record.crack_b = "Beta";
    // The count picks the branch: 0 sends the image towards ren/, 1 makes it a further copy bound
    // for dupes/.
    record.have = c.held ? 1 : 0;
    FaultPlatform faults;
    faults.renames_meet_existing_target = c.exists;
    faults.renames_fail = c.fails;
    faults.rename_error = c.error;
    faults.mkdir_fails = c.mkdir_fails;
    faults.mkdir_error = c.error;
    test::ConsoleCapture capture;
    const RenameOutcome outcome = rename_image(test_run(), "g/x.prg", record);
    EXPECT_EQ(outcome.where, MovedTo::LEFT);
    EXPECT_EQ(outcome.why, c.why);
    EXPECT_EQ(outcome.error, c.why == LeftBecause::NAME_TAKEN ? EEXIST : c.error);
    EXPECT_TRUE(outcome.new_path.empty());
    EXPECT_EQ(capture.err(), c.err);
    EXPECT_EQ(faults.renames.size(), c.attempts);
    EXPECT_EQ(record.have, c.held_after ? 1 : 0);
    // The collision in dupes/ expects false straight after two cases that expect true, so the
    // run's state has to start afresh in each pass.
    EXPECT_EQ(test_run().state.failed(), c.error != 0) << "a real error fails the run";
    EXPECT_EQ(images(scratch.dir()), c.tree);
  }
}

// What the rename did comes back with the image: where it went, or why it stayed.
TEST(RenameImage, TheOutcomeSaysWhereTheImageWent) {
  struct Case {
    const char* title;
    std::string image;                // its path
    std::vector<std::string> others;  // files there already, each with other bytes
    bool held;
    FurtherCopies further;
    std::string title_of_record;
    MovedTo where;
    LeftBecause why;
    std::string new_path;  // "<S>": the separator
  };
  // No faults here: the files move for real. With Alpha (Beta).prg taken in dupes/, the last
  // character gives way to 0; with it taken in ren/, the image is renamed in its own directory
  // instead. A held record does not always mean dupes/: an image already named Alpha (Beta).prg in
  // its own directory counts as the copy itself and stays.
  const Case cases[] = {
      {"the first copy goes to ren/",
       "g/x.prg",
       {},
       false,
       FurtherCopies::TO_DUPES,
       "Alpha",
       MovedTo::REN,
       LeftBecause::NONE,
       "g/ren<S>Alpha (Beta).prg"},
      {"a further copy goes to dupes/",
       "g/x.prg",
       {},
       true,
       FurtherCopies::TO_DUPES,
       "Alpha",
       MovedTo::DUPES,
       LeftBecause::NONE,
       "g/dupes<S>Alpha (Beta).prg"},
      {"... under the first free name",
       "g/x.prg",
       {"g/dupes/Alpha (Beta).prg"},
       true,
       FurtherCopies::TO_DUPES,
       "Alpha",
       MovedTo::DUPES,
       LeftBecause::NONE,
       "g/dupes<S>Alpha (Beta).pr0"},
      {"another file in ren/ under its name: renamed in place",
       "g/x.prg",
       {"g/ren/Alpha (Beta).prg"},
       false,
       FurtherCopies::TO_DUPES,
       "Alpha",
       MovedTo::HERE,
       LeftBecause::NONE,
       "g/Alpha (Beta).prg"},
      {"the copy renamed in place stays",
       "g/Alpha (Beta).prg",
       {},
       true,
       FurtherCopies::TO_DUPES,
       "Alpha",
       MovedTo::LEFT,
       LeftBecause::OWN_COPY,
       ""},
      {"a title that is no file name",
       "g/x.prg",
       {},
       false,
       FurtherCopies::TO_DUPES,
       "A/B",
       MovedTo::LEFT,
       LeftBecause::NAME_REFUSED,
       ""},
      {"a further copy by an old fingerprint stays",
       "g/x.prg",
       {},
       true,
       FurtherCopies::LEFT_IN_PLACE,
       "Alpha",
       MovedTo::LEFT,
       LeftBecause::OLD_FINGERPRINT,
       ""},
      {"an image outside the collection",
       "../x.prg",
       {},
       false,
       FurtherCopies::TO_DUPES,
       "Alpha",
       MovedTo::LEFT,
       LeftBecause::OUTSIDE,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // path begins with ../. Such an image is not written, as it would land outside the scratch
    // directory.
    if (c.image.rfind("../", 0) != 0) scratch.dir().write(c.image, "image");
    for (const std::string& other : c.others) scratch.dir().write(other, "other");
    DatRecord record;
    record.title = c.title_of_record;
    record.crack_b = "Beta";
    record.have = c.held ? 1 : 0;
    const ConsoleCapture capture;
    const RenameOutcome outcome = rename_image(test_run(), c.image, record, c.further);
    EXPECT_EQ(outcome.where, c.where);
    EXPECT_EQ(outcome.why, c.why);
    EXPECT_EQ(outcome.new_path, separated(c.new_path));
  }
}

// A ren/ or dupes/ that cannot take images is said once per directory and cause.
TEST(RenameImage, RealErrorsAreSaidOncePerCause) {
  DbDir scratch;
  for (const char* name : {"g/a.prg", "g/b.prg", "h/c.prg"}) scratch.dir().write(name, name);
  FaultPlatform faults;
  faults.mkdir_fails = true;
  faults.mkdir_error = EROFS;
  test::ConsoleCapture capture;
  // Two images share g/, so the second failure there must be silent; h/ is another directory and
  // gets a message of its own.
  for (const char* name : {"g/a.prg", "g/b.prg", "h/c.prg"}) {
    DatRecord record;
    record.title = name + 2;
    rename_image(test_run(), name, record);
  }
  faults.mkdir_error = ENOSPC;
  DatRecord record;
  record.title = "Other";
  rename_image(test_run(), "g/a.prg", record);
  EXPECT_EQ(capture.err(), separated("\nErr: cannot create g/ren<S> (Read-only file system)\n"
                                     "\nErr: cannot create h/ren<S> (Read-only file system)\n"
                                     "\nErr: cannot create g/ren<S> (No space left on device)\n"));
}

TEST(RenameImage, RetriesReplaceTheLastCharacterThenCount) {
  DbDir scratch;
  scratch.dir().write("g/x.prg", "img");
  DatRecord record;
  record.title = "Alpha";
  record.have = 1;
  FaultPlatform faults;
  faults.renames_meet_existing_target = true;
  rename_image(test_run(), "g/x.prg", record);
  std::vector<std::string> expected = {separated("g/x.prg -> g/dupes<S>Alpha.prg")};
  // The digit replaces the last character and adds none: Alpha.prg becomes Alpha.pr0 to Alpha.pr9.
  for (char d = '0'; d <= '9'; ++d)
    expected.push_back(separated("g/x.prg -> g/dupes<S>Alpha.pr") + d);
  // Counting goes back to the full name and keeps the extension: Alpha (11).prg comes right after
  // Alpha.pr9.
  for (unsigned n = 11; n <= NUMBERED_NAME_LIMIT; ++n) {
    expected.push_back(separated("g/x.prg -> g/dupes<S>Alpha (") + std::to_string(n) + ").prg");
  }
  EXPECT_EQ(faults.renames, expected);
}

// In its own directory after a collision, the ten digits are all that is tried.
TEST(RenameImage, InPlaceRetriesStopAtTheDigits) {
  DbDir scratch;
  scratch.dir().write("g/noext", "img");
  DatRecord record;
  record.title = "Alpha";
  FaultPlatform faults;
  faults.renames_meet_existing_target = true;
  test::ConsoleCapture capture;
  rename_image(test_run(), "g/noext", record);
  // A collision in ren/ gets no digits there; the search moves straight to the image's own
  // directory. Without an extension the digit eats into the name itself, Alpha becoming Alph0.
  std::vector<std::string> expected = {separated("g/noext -> g/ren<S>Alpha"), "g/noext -> g/Alpha"};
  for (char d = '0'; d <= '9'; ++d) expected.push_back(std::string("g/noext -> g/Alph") + d);
  EXPECT_EQ(faults.renames, expected);
  EXPECT_EQ(capture.err(), "Possible name collision: Alpha\n");
}

TEST(NativeRename, NeverReplacesAFile) {
  DbDir scratch;
  scratch.dir().write("a.prg", "source");
  scratch.dir().write("b.prg", "target");
  platform::Platform& os = platform::native();
  const platform::BaseDirectory base = os.open_base_directory();
  EXPECT_EQ(os.rename_in(base, "a.prg", "b.prg"), platform::RenameResult::TARGET_EXISTS);
  // A file as its own target counts as taken too, where a plain POSIX rename would report success
  // and do nothing.
  EXPECT_EQ(os.rename_in(base, "a.prg", "a.prg"), platform::RenameResult::TARGET_EXISTS);
  // A missing directory is a failure and not a collision; rename_image tries further names after a
  // collision but stops at a failure.
  EXPECT_EQ(os.rename_in(base, "a.prg", "nodir/c.prg"), platform::RenameResult::FAILED);
  EXPECT_EQ(os.rename_in(base, "a.prg", "c.prg"), platform::RenameResult::OK);
  EXPECT_EQ(scratch.dir().tree(), (std::map<std::string, Bytes>{{"b.prg", to_bytes("target")},
                                                                {"c.prg", to_bytes("source")}}));
}

}  // namespace
}  // namespace quindle::test
