// Renaming in process, with faults injected through the platform: whatever the file system
// does, no image is lost or overwritten.
#include <gtest/gtest.h>

#include "app/rename.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/fault_platform.h"

namespace quindle::test {
namespace {

TEST(MoveFile, DestinationAndExtension) {
  struct Case {
    const char* source;
    const char* subdirectory;
    std::string new_name;
    std::vector<std::string> attempts;  // empty: refused before any rename; "<S>": separator
  };
  const Case cases[] = {
      {"games/x.prg", "ren", "Alpha", {"games/x.prg -> games/ren<S>Alpha.prg"}},
      {"x.prg", "ren", "Alpha (Beta)", {".<S>x.prg -> .<S>ren<S>Alpha (Beta).prg"}},
      {"x.prg", nullptr, "Alpha.prg", {".<S>x.prg -> .<S>Alpha.prg"}},
      {"x.PRG", nullptr, "Alpha.prg", {".<S>x.PRG -> .<S>Alpha.prg.PRG"}},
      {"x.prg", nullptr, "Mr. X", {".<S>x.prg -> .<S>Mr. X.prg"}},
      {"noext", "ren", "Alpha", {".<S>noext -> .<S>ren<S>Alpha"}},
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
    faults.renames_meet_existing_target = true;
    EXPECT_NE(move_file(apply_actions(), c.source, c.subdirectory, c.new_name, false, MoveNote{}),
              MoveResult::MOVED);
    std::vector<std::string> attempts;
    for (const std::string& a : c.attempts) attempts.push_back(separated(a));
    EXPECT_EQ(faults.renames, attempts);
    EXPECT_EQ(scratch.dir().read(c.source), to_bytes("abc"));
  }
}

// The tree minus the datfile and the have file.
std::map<std::string, Bytes> images(const TempDir& dir) {
  auto t = dir.tree();
  t.erase("C64.dat");
  return t;
}

TEST(RenameImage, FaultsNeverLoseTheImage) {
  struct Case {
    const char* title;
    bool held;
    bool exists, fails, mkdir_fails;
    std::string err;
    size_t attempts;
    std::map<std::string, Bytes> tree;
  };
  const Bytes image = to_bytes("image bytes");
  const Case cases[] = {
      {"every target exists: ren, then in place with ten retries",
       false,
       true,
       false,
       false,
       "Possible name collision: Alpha (Beta)\n",
       12,
       {{"g/", {}}, {"g/x.prg", image}, {"g/ren/", {}}}},
      {"every rename fails",
       false,
       false,
       true,
       false,
       "Possible name collision: Alpha (Beta)\n",
       12,
       {{"g/", {}}, {"g/x.prg", image}, {"g/ren/", {}}}},
      {"ren cannot be made: renamed in place",
       false,
       false,
       false,
       true,
       "Possible name collision: Alpha (Beta)\n",
       1,
       {{"g/", {}}, {"g/Alpha (Beta).prg", image}}},
      {"dupes: every target exists, eleven attempts, nothing printed",
       true,
       true,
       false,
       false,
       "",
       11,
       {{"g/", {}}, {"g/x.prg", image}, {"g/dupes/", {}}}},
      {"dupes cannot be made: the image stays",
       true,
       false,
       false,
       true,
       "",
       0,
       {{"g/", {}}, {"g/x.prg", image}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    scratch.dir().write("g/x.prg", image);
    DatRecord record;
    record.title = "Alpha";
    record.crack_b = "Beta";
    record.have = c.held ? 1 : 0;
    FaultPlatform faults;
    faults.renames_meet_existing_target = c.exists;
    faults.renames_fail = c.fails;
    faults.mkdir_fails = c.mkdir_fails;
    test::ConsoleCapture capture;
    rename_image(apply_actions(), db(), console(), "g/x.prg", record);
    EXPECT_EQ(capture.err(), c.err);
    EXPECT_EQ(faults.renames.size(), c.attempts);
    EXPECT_EQ(record.have, 1) << "the record is held whatever the move did";
    EXPECT_EQ(images(scratch.dir()), c.tree);
  }
}

TEST(RenameImage, RetriesReplaceTheLastCharacter) {
  DbDir scratch;
  scratch.dir().write("g/x.prg", "img");
  DatRecord record;
  record.title = "Alpha";
  record.have = 1;
  FaultPlatform faults;
  faults.renames_meet_existing_target = true;
  rename_image(apply_actions(), db(), console(), "g/x.prg", record);
  std::vector<std::string> expected = {separated("g/x.prg -> g/dupes<S>Alpha.prg")};
  for (char d = '0'; d <= '9'; ++d)
    expected.push_back(separated("g/x.prg -> g/dupes<S>Alpha.pr") + d);
  EXPECT_EQ(faults.renames, expected);
}

TEST(NativeRename, NeverReplacesAFile) {
  DbDir scratch;
  scratch.dir().write("a.prg", "source");
  scratch.dir().write("b.prg", "target");
  platform::Platform& os = platform::native();
  EXPECT_EQ(os.rename_no_replace("a.prg", "b.prg"), platform::RenameResult::TARGET_EXISTS);
  EXPECT_EQ(os.rename_no_replace("a.prg", "a.prg"), platform::RenameResult::TARGET_EXISTS);
  EXPECT_EQ(os.rename_no_replace("a.prg", "nodir/c.prg"), platform::RenameResult::FAILED);
  EXPECT_EQ(os.rename_no_replace("a.prg", "c.prg"), platform::RenameResult::OK);
  EXPECT_EQ(scratch.dir().tree(), (std::map<std::string, Bytes>{{"b.prg", to_bytes("target")},
                                                           {"c.prg", to_bytes("source")}}));
}

}  // namespace
}  // namespace quindle::test
