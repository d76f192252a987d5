// The locks of the native platform: the lock file (exclusive, never waiting, gone with its
// holder) and the lock on a file's identity, which every hard link of the file leads to.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/e2e.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using platform::FileIdentityLock;
using platform::FileLock;
using platform::LockOutcome;

TEST(FileLock, OneHolderAtATimeAndNoFileLeftBehind) {
  test::TempDir dir;
  const std::string path = (dir.path() / "C64have.dat.lock").string();
  {
    FileLock first;
    ASSERT_EQ(first.acquire(path), LockOutcome::LOCKED);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(fs::exists(path));
    FileLock second;  // another handle on the file counts as another holder
    EXPECT_EQ(second.acquire(path), LockOutcome::HELD_ELSEWHERE);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_FALSE(fs::exists(path)) << "the holder removes its lock file";
    EXPECT_EQ(second.acquire(path), LockOutcome::LOCKED);
  }
  EXPECT_FALSE(fs::exists(path)) << "released when the lock goes";
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileLock, NoLockWhereNoFileCanBeMade) {
  test::TempDir dir;
  FileLock lock;
  EXPECT_EQ(lock.acquire((dir.path() / "missing" / "C64have.dat.lock").string()),
            LockOutcome::UNAVAILABLE);
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Two collections whose have files are hard links to one file: a lock through either name is
// the same lock, and the file stays readable and replaceable while it is held.
TEST(FileIdentityLock, EveryLinkOfTheFileLeadsToOneLock) {
  test::TempDir dir;
  dir.make_dir("a");
  dir.make_dir("b");
  dir.write("a/C64have.dat", "old");
  const std::string a = (dir.path() / "a" / "C64have.dat").string();
  const std::string b = (dir.path() / "b" / "C64have.dat").string();
  fs::create_hard_link(a, b);

  FileIdentityLock first;
  ASSERT_EQ(first.acquire(a), LockOutcome::LOCKED);
  EXPECT_TRUE(first.held());
  FileIdentityLock second;  // another run, coming by the other name
  EXPECT_EQ(second.acquire(b), LockOutcome::HELD_ELSEWHERE);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.acquire(a), LockOutcome::HELD_ELSEWHERE) << "nor by the same name";

  // The holder reads and replaces its name; the other name keeps the old file, and the lock.
  EXPECT_EQ(dir.read("a/C64have.dat"), test::to_bytes("old"));
  ASSERT_TRUE(platform::write_file_replacing(platform::current(), a, "new", false).ok);
  EXPECT_EQ(dir.read("a/C64have.dat"), test::to_bytes("new"));
  EXPECT_EQ(dir.read("b/C64have.dat"), test::to_bytes("old"));
  EXPECT_EQ(second.acquire(b), LockOutcome::HELD_ELSEWHERE) << "the lock stays with the old file";
  {
    FileIdentityLock of_new_file;
    EXPECT_EQ(of_new_file.acquire(a), LockOutcome::LOCKED) << "the new file is another file";
  }

  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.acquire(b), LockOutcome::LOCKED);
  EXPECT_EQ(dir.read("b/C64have.dat"), test::to_bytes("old")) << "nothing is written to the file";
  EXPECT_EQ(fs::hard_link_count(b), 1u);
}

TEST(FileIdentityLock, NothingToLockWithoutARegularFile) {
  test::TempDir dir;
  dir.make_dir("C64have.dat.d");
  FileIdentityLock lock;
  EXPECT_EQ(lock.acquire((dir.path() / "C64have.dat").string()), LockOutcome::UNAVAILABLE);
  EXPECT_EQ(lock.acquire((dir.path() / "C64have.dat.d").string()), LockOutcome::UNAVAILABLE);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(dir.tree().size(), 1u) << "nothing is made";
}

}  // namespace
}  // namespace quindle
