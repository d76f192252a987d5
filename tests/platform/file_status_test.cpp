// What the native platform tells of a file (its kind, its links, its identity), the atomic
// write that replaces only a regular file, and the CPUs the process may use.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/e2e.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using platform::FileStatus;

TEST(FileStatus, TellsFilesApartWhicheverNameLeadsToThem) {
  test::TempDir dir;
  dir.write("one.dat", "1");
  dir.write("other.dat", "1");
  dir.make_dir("sub");
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };

  const std::optional<FileStatus> one = platform::file_status(path("one.dat"));
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->regular);
  EXPECT_EQ(one->links, 1u);
  const std::optional<FileStatus> other = platform::file_status(path("other.dat"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->identity == one->identity) << "two files of equal content are two files";

  fs::create_hard_link(path("one.dat"), path("sub/link.dat"));
  const std::optional<FileStatus> linked = platform::file_status(path("sub/link.dat"));
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(linked->identity == one->identity) << "a hard link is the same file";
  EXPECT_EQ(linked->links, 2u);
  EXPECT_EQ(platform::file_status(path("one.dat"))->links, 2u);

  const std::optional<FileStatus> directory = platform::file_status(path("sub"));
  ASSERT_TRUE(directory.has_value());
  EXPECT_FALSE(directory->regular);
  EXPECT_FALSE(platform::file_status(path("missing.dat")).has_value());
}

// A directory named like the have file was not written either, but the message blamed the
// replace; it is no regular file, and nothing is made beside it.
TEST(WriteFileReplacing, LeavesADirectoryInTheFilesPlaceAlone) {
  test::TempDir dir;
  dir.make_dir("C64have.dat");
  dir.write("C64have.dat/inside", "kept");
  const platform::WriteOutcome outcome = platform::write_file_replacing(
      platform::current(), (dir.path() / "C64have.dat").string(), "new", false);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.not_regular);
  EXPECT_EQ(dir.tree(), (std::map<std::string, test::Bytes>{
                            {"C64have.dat/", {}}, {"C64have.dat/inside", test::to_bytes("kept")}}));
}

TEST(WriteFileReplacing, ReplacesARegularFileOrMakesAMissingOne) {
  test::TempDir dir;
  dir.write("C64have.dat", "old");
  for (const char* name : {"C64have.dat", "C64miss.txt"}) {
    SCOPED_TRACE(name);
    const platform::WriteOutcome outcome = platform::write_file_replacing(
        platform::current(), (dir.path() / name).string(), "new", false);
    EXPECT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.not_regular);
    EXPECT_EQ(dir.read(name), test::to_bytes("new"));
  }
  EXPECT_EQ(dir.tree().size(), 2u) << "no temporary file is left";
}

TEST(UsableCpuCount, AtLeastOneAndNoMoreThanTheSystemHas) {
  const unsigned usable = platform::usable_cpu_count();
  EXPECT_GE(usable, 1u);
  if (const unsigned online = std::thread::hardware_concurrency(); online != 0) {
    EXPECT_LE(usable, online);
  }
}

}  // namespace
}  // namespace quindle
