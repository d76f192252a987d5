// A rename run and an undo killed outright (SIGKILL) at every step that changes the collection:
// strace stops the built quindle at the Nth call of each such system call. Afterwards every
// image is there exactly once with its bytes, the journal names every move that happened, and
// -u brings the tree back to what it was before the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/journal.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/journal_text.h"
#include "support/program_builders.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

using Tree = std::map<std::string, Bytes>;

const Bytes kDelta = make_prg(0x0801, pattern_bytes(150, 4));
const Bytes kOther = make_prg(0x0801, pattern_bytes(120, 5));

// The system calls by which a run changes the collection or makes a change durable: every one
// of them is made relative to a directory descriptor.
const char* const kSteps[] = {"renameat2", "renameat", "fsync", "mkdirat",
                              "unlinkat",  "write",    "openat"};

void write_collection(const TempDir& dir) {
  dir.write("C64.dat",
            datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta),
                               record_line("Gamma", kGamma), record_line("Delta", kDelta, "Crk")}));
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kAlpha);  // a copy: dupes/
  dir.write("c.prg", kBeta);   //
  dir.write("d.prg", kGamma);  // ren/Gamma.prg is taken: renamed in place
  dir.write("ren/Gamma.prg", kOther);
  dir.write("f f.prg", kDelta);
  dir.write("sub/e.prg", kBeta);  // -s: sub/ren/
}

// The images of a tree: every file but the collection's own (C64...).
Tree images(const Tree& tree) {
  Tree out;
  for (const auto& [path, bytes] : tree) {
    if (path.rfind("C64", 0) != 0) out[path] = bytes;
  }
  return out;
}

std::multiset<Bytes> contents(const Tree& tree) {
  std::multiset<Bytes> out;
  for (const auto& [path, bytes] : images(tree)) {
    if (path.back() != '/') out.insert(bytes);
  }
  return out;
}

// quindle under strace, killed at the `n`th call of `step` (it runs to its end when it makes
// fewer); the exit code is -1 when it was killed.
ProcessResult run_killed(const std::filesystem::path& strace, const TempDir& dir,
                         const std::string& step, int n, const std::vector<std::string>& args,
                         bool merged = false) {
  std::vector<std::string> all = {"-f",
                                  "-o",
                                  "/dev/null",
                                  "-e",
                                  "trace=" + step,
                                  "-e",
                                  "inject=" + step + ":signal=SIGKILL:when=" + std::to_string(n),
                                  quindle_executable().string()};
  all.insert(all.end(), args.begin(), args.end());
  return merged ? run_process_merged(strace, all, dir.path())
                : run_process(strace, all, dir.path());
}

// After a kill: each image once, with its bytes, and each one that is not where it was has its
// move in the journal.
void expect_nothing_lost(const TempDir& dir, const Tree& before) {
  const Tree now = dir.tree();
  EXPECT_EQ(contents(now), contents(before)) << "every image exactly once";
  std::set<std::string> moved_to;
  if (std::filesystem::exists(dir.path() / JOURNAL_NAME)) {
    size_t skipped = 0;
    for (const JournalEntry& e : parse_journal(from_bytes(dir.read(JOURNAL_NAME)), skipped)) {
      moved_to.insert(e.to);
    }
  }
  for (const auto& [path, bytes] : images(now)) {
    if (path.back() == '/' || before.count(path) != 0) continue;
    EXPECT_EQ(moved_to.count(path), 1u) << path << " is in no journal line";
  }
}

class TracedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    strace_ = find_tool("strace");
    if (strace_.empty()) {
      if (tools_required()) FAIL() << "strace (Debian package strace) is required";
      GTEST_SKIP() << "strace (Debian package strace) is not installed";
    }
    // Some containers forbid tracing.
    const TempDir probe;
    if (run_process(strace_, {"-o", "/dev/null", "/bin/true"}, probe.path()).exit_code != 0) {
      GTEST_SKIP() << "strace cannot trace here";
    }
    set_environment("QUINDLE_THREADS", "1");
    // A sanitizer build's leak check cannot run under a tracer and would fail every run.
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (asan != nullptr) saved_asan_ = asan;
    set_environment(
        "ASAN_OPTIONS",
        (saved_asan_ ? *saved_asan_ + ":" : std::string()).append("detect_leaks=0").c_str());
  }
  void TearDown() override {
    set_environment("QUINDLE_THREADS", nullptr);
    set_environment("ASAN_OPTIONS", saved_asan_ ? saved_asan_->c_str() : nullptr);
  }

  std::filesystem::path strace_;
  std::optional<std::string> saved_asan_;
};

// One test per system call, so that they run side by side.
class KilledRuns : public TracedRuns, public ::testing::WithParamInterface<const char*> {};

const std::vector<std::string> kRename = {"-cc", "-r", "-s"};
const std::vector<std::string> kUndo = {"-cc", "-u"};

// Kills the run `args` at the n-th `step` for n = 1, 2, ... until a run reaches its end, each
// time in a fresh collection that `prepare` has readied: nothing may be lost, and the next undo
// must bring back the collection as it was. Returns how many runs were killed.
template <typename Prepare>
int kill_at_each_step(const std::filesystem::path& strace, const char* step,
                      const std::vector<std::string>& args, Prepare prepare) {
  int kills = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(std::string(step) + " #" + std::to_string(n));
    TempDir dir;
    write_collection(dir);
    const Tree before = dir.tree();
    if (!prepare(dir)) return kills;
    const ProcessResult killed = run_killed(strace, dir, step, n, args);
    expect_nothing_lost(dir, before);
    const ProcessResult undo = run_quindle(dir, kUndo);
    EXPECT_EQ(images(dir.tree()), images(before)) << describe(dir, kUndo, undo);
    EXPECT_EQ(held_records(dir), std::set<unsigned>{}) << describe(dir, kUndo, undo);
    if (killed.exit_code != -1) {  // the run reached its end
      EXPECT_EQ(killed.exit_code, 0) << killed.err;
      return kills;
    }
    ++kills;
  }
}

TEST_P(KilledRuns, RenameRunKilledAtAnyStepIsUndone) {
  const char* step = GetParam();
  const int kills = kill_at_each_step(strace_, step, kRename, [](const TempDir&) { return true; });
  // Both kinds of run move files and sync the journal, and a rename run makes directories: a run
  // that was never stopped would mean the injection did not work, and the test proved nothing.
  if (std::string(step) == "renameat2" || std::string(step) == "fsync" ||
      std::string(step) == "mkdirat") {
    EXPECT_GT(kills, 0) << "strace stopped no run";
  }
}

TEST_P(KilledRuns, UndoKilledAtAnyStepIsFinishedByTheNext) {
  const char* step = GetParam();
  const int kills = kill_at_each_step(strace_, step, kUndo, [](const TempDir& dir) {
    const ProcessResult renamed = run_quindle(dir, kRename);
    EXPECT_EQ(renamed.exit_code, 0);
    return renamed.exit_code == 0;
  });
  // Both kinds of run move files and sync the journal, and an undo removes the directories the
  // run made: a run that was never stopped would mean the injection did not work.
  if (std::string(step) == "renameat2" || std::string(step) == "fsync" ||
      std::string(step) == "unlinkat") {
    EXPECT_GT(kills, 0) << "strace stopped no run";
  }
}

// A journal that is a FIFO, or a link to one or to a device, is never opened for writing (the
// run would hang on the FIFO, or write to the device): the run stops before its first change. A
// link out of the collection is refused before the run begins.
// Standard error into a file is written in batches; a run killed outright right after a have
// file's checkpoint has left in that file everything it said before: each image the have file
// holds was reported there, as an unbatched run reports it.
TEST_F(TracedRuns, KilledAtTheHaveFilesCheckpointLeavesWhatWasSaidBeforeInTheFile) {
  TempDir dir;
  const auto fresh = [&dir] {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::filesystem::remove_all(entry.path());
    }
    write_collection(dir);
  };
  fresh();
  const ProcessResult whole = run_quindle_merged(dir, kRename);
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  // The first image's mark: it follows the last "Dir: " line before it.
  const size_t mark = whole.out.find("\n.");
  ASSERT_NE(mark, std::string::npos) << whole.out;
  fresh();
  // The first rename by renameat puts the first checkpoint's have file in place (the moves use
  // renameat2).
  const ProcessResult killed = run_killed(strace_, dir, "renameat", 1, kRename, true);
  ASSERT_EQ(killed.exit_code, -1) << "strace stopped no run: " << killed.out;
  EXPECT_EQ(killed.out, whole.out.substr(0, mark + 2));
}

TEST(JournalOnPosix, FifoOrDeviceIsNeverWritten) {
  struct Case {
    const char* title;
    const char* link;  // nullptr: the journal is a FIFO itself
    bool out;          // the link leads out of the collection
  };
  const Case cases[] = {
      {"FIFO", nullptr, false},
      {"link to a FIFO in the collection", "pipes/fifo", false},
      {"link to /dev/null", "/dev/null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    write_collection(dir);
    if (c.link == nullptr) {
      ASSERT_EQ(mkfifo((dir.path() / JOURNAL_NAME).c_str(), 0600), 0);
    } else {
      if (!c.out) {
        dir.make_dir("pipes");
        ASSERT_EQ(mkfifo((dir.path() / c.link).c_str(), 0600), 0);
      }
      std::filesystem::create_symlink(c.link, dir.path() / JOURNAL_NAME);
    }
    const Tree before = dir.tree();
    const std::string refused =
        "Err: C64ren.log leads out of this collection (to /dev/null); nothing is written there\n" +
        done_text();
    const ProcessResult r = run_quindle(dir, kRename);
    if (c.out) {
      EXPECT_EQ(r.err, refused);
    } else {
      EXPECT_NE(r.err.find("Err: cannot write C64ren.log (not a regular file); " + dir_prefix(dir) +
                           "sub/ren is not made, and the run stops\n"),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.tree(), before);
    const ProcessResult undo = run_quindle(dir, kUndo);
    if (c.out) {
      EXPECT_EQ(undo.err, refused);
    } else {
      EXPECT_NE(undo.err.find("Err: cannot read C64ren.log; nothing is undone\n"),
                std::string::npos)
          << undo.err;
    }
    EXPECT_EQ(undo.exit_code, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledRuns, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<const char*>& step) {
                           return std::string(step.param);
                         });

}  // namespace
}  // namespace quindle::test
