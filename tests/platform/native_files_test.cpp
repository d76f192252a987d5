// What the native platform tells of a file (its kind, its links, its identity), the atomic
// replace that replaces only a regular file, and the CPUs the process may use.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/whole_file.h"
#include "support/e2e.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using platform::FileStat;

// Exercises the native platform on real files in temporary directories, checking results by
// reading the files back or comparing the whole directory tree. The tests that work below a base
// first enter their directory with InDirectory and then open the base, so that short names such as
// "one.dat" resolve there; the sweep test passes full paths instead. Two stats count as one file
// when device and file id both agree, because a file id is unique only within its device.
bool same_file(const FileStat& a, const FileStat& b) {
  return a.device == b.device && a.file_id == b.file_id;
}

TEST(FileStat, TellsFilesApartWhicheverNameLeadsToThem) {
  test::TempDir dir;
  dir.write("one.dat", "1");
  dir.write("other.dat", "1");
  dir.make_dir("sub");
  // Must come before the base is opened, and must last to the end of the test: the hard link and
  // the stat_entry call below also use paths relative to the working directory.
  const test::InDirectory in_collection(dir.path());
  platform::Platform& os = platform::native();
  const platform::BaseDirectory base = os.open_base_directory();

  const std::optional<FileStat> one = os.stat_in(base, "one.dat");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->kind, platform::EntryKind::FILE);
  EXPECT_EQ(one->links, 1u);
  const std::optional<FileStat> other = os.stat_in(base, "other.dat");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(same_file(*one, *other)) << "two files of equal content are two files";

  fs::create_hard_link("one.dat", "sub/link.dat");
  const std::optional<FileStat> linked = os.stat_in(base, "sub/link.dat");
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(same_file(*one, *linked)) << "a hard link is the same file";
  EXPECT_EQ(linked->links, 2u);
  // Asked afresh, because `one` is a snapshot from before the link was made and still says 1.
  EXPECT_EQ(os.stat_in(base, "one.dat")->links, 2u);
  EXPECT_EQ(os.stat_entry("one.dat")->links, 2u) << "by its path as by its place below the base";

  const std::optional<FileStat> directory = os.stat_in(base, "sub");
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(directory->kind, platform::EntryKind::DIRECTORY);
  EXPECT_FALSE(os.stat_in(base, "missing.dat").has_value());
}

// A directory named like the have file was not written either, but the message blamed the
// replace; it is no regular file, and nothing is made beside it.
TEST(ReplaceWholeFile, LeavesADirectoryInTheFilesPlaceAlone) {
  test::TempDir dir;
  dir.make_dir("C64have.dat");
  // With a file inside, the tree comparison below also shows that the directory was not emptied or
  // made anew.
  dir.write("C64have.dat/inside", "kept");
  const test::InDirectory in_collection(dir.path());
  platform::Platform& os = platform::native();
  const platform::BaseDirectory base = os.open_base_directory();
  const platform::WriteOutcome outcome =
      platform::replace_whole_file(os, base, "C64have.dat", "new");
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.not_regular);
  EXPECT_EQ(dir.tree(), (std::map<std::string, test::Bytes>{
                            {"C64have.dat/", {}}, {"C64have.dat/inside", test::to_bytes("kept")}}));
}

TEST(ReplaceWholeFile, ReplacesARegularFileOrMakesAMissingOne) {
  test::TempDir dir;
  dir.write("C64have.dat", "old");
  // Takes the temporary name beforehand, so the first replace has to succeed in spite of it.
  dir.write("C64have.dat.tmp", "left by a write that died");
  const test::InDirectory in_collection(dir.path());
  platform::Platform& os = platform::native();
  const platform::BaseDirectory base = os.open_base_directory();
  for (const char* name : {"C64have.dat", "C64miss.txt"}) {
    SCOPED_TRACE(name);
    const platform::WriteOutcome outcome = platform::replace_whole_file(os, base, name, "new");
    EXPECT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.not_regular);
    EXPECT_EQ(dir.read(name), test::to_bytes("new"));
  }
  // Two entries at the start and two at the end, but not the same ones: the ".tmp" file has gone
  // and C64miss.txt has been added.
  EXPECT_EQ(dir.tree().size(), 2u) << "no temporary file is left, nor the one found";
}

// Files that several runs write at once (the fingerprint cache) take a temporary name of each
// write's own; the sweep removes only those a write that died left long ago.
TEST(ReplaceWholeFile, UniqueTemporariesAndTheirSweep) {
  test::TempDir dir;
  const std::string path = (dir.path() / "a.cache").string();
  const platform::ReplaceOptions unique{.unique_temporary = true, .attempts = 2};
  platform::Platform& os = platform::native();
  ASSERT_TRUE(platform::replace_whole_file(os, path, "one", unique).ok);
  EXPECT_EQ(dir.read("a.cache"), test::to_bytes("one"));
  // Three leftovers that differ in one respect each from the one to be swept: the first is old and
  // belongs to a.cache, the second is recent, the third is old but belongs to b.cache.
  dir.write("a.cache.0123456789abcdef.tmp", "old");
  dir.write("a.cache.fedcba9876543210.tmp", "new");
  dir.write("b.cache.0123456789abcdef.tmp", "another file's");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Set after the writes, since writing a file renews its modification time. The
  // "fedcba9876543210" file keeps its fresh time and so must survive.
  fs::last_write_time(dir.path() / "a.cache.0123456789abcdef.tmp", old_time);
  fs::last_write_time(dir.path() / "b.cache.0123456789abcdef.tmp", old_time);
  platform::sweep_leftover_temporaries(os, path, unique);
  EXPECT_EQ(dir.tree(), (std::map<std::string, test::Bytes>{
                            {"a.cache", test::to_bytes("one")},
                            {"a.cache.fedcba9876543210.tmp", test::to_bytes("new")},
                            {"b.cache.0123456789abcdef.tmp", test::to_bytes("another file's")}}))
      << "only the old leftover of this file goes";
}

TEST(UsableCpuCount, AtLeastOneAndNoMoreThanTheSystemHas) {
  const unsigned usable = platform::native().usable_cpu_count();
  EXPECT_GE(usable, 1u);
  // hardware_concurrency may return 0 when the count is not known; there is then no upper bound to
  // compare with.
  if (const unsigned online = std::thread::hardware_concurrency(); online != 0) {
    EXPECT_LE(usable, online);
  }
}

}  // namespace
}  // namespace quindle
