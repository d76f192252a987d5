// The locks of the native platform: the lock file (exclusive, never waiting, gone with its
// holder) and the lock on a file itself, which every hard link of the file leads to.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/whole_file.h"
#include "support/e2e.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using platform::LockKind;
using platform::LockOutcome;
using platform::TakenLock;

TEST(LockFile, OneHolderAtATimeAndNoFileLeftBehind) {
  test::TempDir dir;
  const fs::path path = dir.path() / "C64have.dat.lock";
  {
    const test::InDirectory in_collection(dir.path());
    platform::Platform& os = platform::native();
    const platform::BaseDirectory base = os.open_base_directory();
    TakenLock first = os.lock_in(base, "C64have.dat.lock", LockKind::LOCK_FILE, "one");
    ASSERT_EQ(first.outcome, LockOutcome::LOCKED);
    EXPECT_NE(first.lock, nullptr);
    EXPECT_TRUE(fs::exists(path));
    // Another handle on the file counts as another holder.
    TakenLock second = os.lock_in(base, "C64have.dat.lock", LockKind::LOCK_FILE, "two");
    EXPECT_EQ(second.outcome, LockOutcome::HELD_ELSEWHERE);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_EQ(second.held_by, "one") << "the holder's text is read back";
    first.lock.reset();
    EXPECT_FALSE(fs::exists(path)) << "the holder removes its lock file";
    second = os.lock_in(base, "C64have.dat.lock", LockKind::LOCK_FILE, "two");
    EXPECT_EQ(second.outcome, LockOutcome::LOCKED);
  }
  EXPECT_FALSE(fs::exists(path)) << "released when the lock goes";
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LockFile, NoLockWhereNoFileCanBeMade) {
  test::TempDir dir;
  const TakenLock lock =
      test::lock_as_a_run_in(dir.path(), "missing/C64have.dat.lock", LockKind::LOCK_FILE);
  EXPECT_EQ(lock.outcome, LockOutcome::UNAVAILABLE);
  EXPECT_EQ(lock.lock, nullptr);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Two collections whose have files are hard links to one file: a lock through either name is
// the same lock, and the file stays readable and replaceable while it is held.
TEST(LockOnTheFileItself, EveryLinkOfTheFileLeadsToOneLock) {
  test::TempDir dir;
  dir.make_dir("a");
  dir.make_dir("b");
  dir.write("a/C64have.dat", "old");
  fs::create_hard_link(dir.path() / "a" / "C64have.dat", dir.path() / "b" / "C64have.dat");
  const auto lock_in = [&](const char* collection) {
    return test::lock_as_a_run_in(dir.path() / collection, "C64have.dat", LockKind::FILE_ITSELF);
  };

  TakenLock first = lock_in("a");
  ASSERT_EQ(first.outcome, LockOutcome::LOCKED);
  EXPECT_EQ(lock_in("b").outcome, LockOutcome::HELD_ELSEWHERE) << "another run, by the other name";
  EXPECT_EQ(lock_in("a").outcome, LockOutcome::HELD_ELSEWHERE) << "nor by the same name";

  // The holder reads and replaces its name; the other name keeps the old file, and the lock.
  EXPECT_EQ(dir.read("a/C64have.dat"), test::to_bytes("old"));
  {
    const test::InDirectory in_a(dir.path() / "a");
    platform::Platform& os = platform::native();
    const platform::BaseDirectory base = os.open_base_directory();
    ASSERT_TRUE(platform::replace_whole_file(os, base, "C64have.dat", "new").ok);
  }
  EXPECT_EQ(dir.read("a/C64have.dat"), test::to_bytes("new"));
  EXPECT_EQ(dir.read("b/C64have.dat"), test::to_bytes("old"));
  EXPECT_EQ(lock_in("b").outcome, LockOutcome::HELD_ELSEWHERE)
      << "the lock stays with the old file";
  EXPECT_EQ(lock_in("a").outcome, LockOutcome::LOCKED) << "the new file is another file";

  first.lock.reset();
  EXPECT_EQ(lock_in("b").outcome, LockOutcome::LOCKED);
  EXPECT_EQ(dir.read("b/C64have.dat"), test::to_bytes("old")) << "nothing is written to the file";
  EXPECT_EQ(fs::hard_link_count(dir.path() / "b" / "C64have.dat"), 1u);
}

TEST(LockOnTheFileItself, NothingToLockWithoutARegularFile) {
  test::TempDir dir;
  dir.make_dir("C64have.dat.d");
  for (const char* name : {"C64have.dat", "C64have.dat.d"}) {
    SCOPED_TRACE(name);
    const TakenLock lock = test::lock_as_a_run_in(dir.path(), name, LockKind::FILE_ITSELF);
    EXPECT_EQ(lock.outcome, LockOutcome::UNAVAILABLE);
    EXPECT_EQ(lock.lock, nullptr);
  }
  EXPECT_EQ(dir.tree().size(), 1u) << "nothing is made";
}

}  // namespace
}  // namespace quindle
