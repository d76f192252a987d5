// The lock file of the native platform: exclusive, never waiting, gone with its holder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/e2e.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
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

}  // namespace
}  // namespace quindle
