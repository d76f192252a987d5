// The parallel scan against the one-thread scan: the built quindle run with QUINDLE_THREADS=1
// and with several workers over the same generated collections must print the same bytes on
// both streams and leave the same tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/collection_builder.h"
#include "support/e2e.h"
#include "walk/parallel_scan.h"

namespace quindle::test {
namespace {

void set_threads(const char* value) {
  set_environment("QUINDLE_THREADS", value);
}

class ThreadsVariable {
 public:
  ~ThreadsVariable() { set_threads(nullptr); }
};

// `text` with the directory the run was made in written as "<D>".
std::string relative(std::string text, const TempDir& dir) {
  const std::string prefix = dir_prefix(dir);
  for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos;) {
    text.replace(at, prefix.size(), "<D>");
    at += 3;
  }
  return text;
}

struct Outcome {
  ProcessResult result;
  std::map<std::string, Bytes> tree;
};

Outcome run_with(const char* threads, const Collection& collection,
                 const std::vector<std::string>& args) {
  TempDir dir;
  write_collection(dir, collection);
  set_threads(threads);
  Outcome run{run_quindle(dir, args), {}};
  run.result.out = relative(run.result.out, dir);
  run.result.err = relative(run.result.err, dir);
  // Dump mode draws its version line anew each run; it must be there, the rest must match.
  std::string rest;
  if (split_version_line(run.result.out, rest)) run.result.out = "<version>\n" + rest;
  run.tree = dir.tree();
  return run;
}

struct Case {
  const char* title;
  CollectionKind kind;
  std::vector<std::vector<std::string>> commands;  // one per seed, in turn
};

TEST(ParallelScanE2e, SameBytesAndTreeAsOneThread) {
  ThreadsVariable restore;
  const std::vector<Case> cases = {
      {"loose mix of every format",
       CollectionKind::LOOSE_MIX,
       {{"-cc", "-d"}, {"-cc"}, {"-cc", "-d", "-s"}}},
      {"archives of many members", CollectionKind::MANY_MEMBERS, {{"-cc", "-d"}, {"-cc"}}},
      {"damaged images, reports on both streams",
       CollectionKind::DAMAGED,
       {{"-cc", "-d"}, {"-cc", "-r"}, {"-cc"}}},
      {"subdirectories",
       CollectionKind::SUBDIRS,
       {{"-cc", "-d", "-s"}, {"-cc", "-s"}, {"-cc", "-r", "-s"}, {"-cc", "-i", "-s"}}},
      {"identify, info and rename with a have file and copies",
       CollectionKind::DATABASE,
       {{"-cc", "-r"},
        {"-cc", "-r", "-s"},
        {"-cc", "-i"},
        {"-cc", "-i", "-s"},
        {"-cc", "-d", "-r", "-s"}}},
  };
  const char* const workers[] = {"2", "3", "8", "16"};
  constexpr uint32_t SEEDS = 12;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= SEEDS; ++seed) {
      const std::vector<std::string>& args = c.commands[seed % c.commands.size()];
      const bool database = args.size() > 1 && args[1] != "-d" && args[1] != "-s";
      const Collection collection =
          make_collection(c.kind, seed, database || c.kind == CollectionKind::DATABASE);
      const char* parallel = workers[seed % 4];
      std::string command;
      for (const std::string& a : args) command += " " + a;
      SCOPED_TRACE(std::string(c.title) + ", seed " + std::to_string(seed) + ", quindle" + command +
                   ", " + parallel + " threads");
      const Outcome one = run_with("1", collection, args);
      const Outcome many = run_with(parallel, collection, args);
      EXPECT_EQ(one.result.exit_code, 0);
      EXPECT_EQ(many.result.exit_code, 0);
      EXPECT_EQ(many.result.out, one.result.out);
      EXPECT_EQ(many.result.err, one.result.err);
      EXPECT_TRUE(many.tree == one.tree) << "the trees differ";
    }
  }
}

// Both streams into one file, as `quindle ... >log 2>&1` leaves them: the bytes of each stream
// and their interleaving, where standard output reaches the file whenever the C library's
// buffer fills, are those of one thread, which are those of one thread writing every message
// at once (no batches).
TEST(ParallelScanE2e, BothStreamsIntoOneFileInterleaveAsWithOneThread) {
  ThreadsVariable restore;
  // A datfile and a have file at the top, damaged images that report on both streams in
  // subdirectories: enough standard output to fill the buffer several times between marks,
  // warnings and "Dir:" lines.
  Collection collection = make_collection(CollectionKind::DATABASE, 3, true);
  // Copies of its images, which the datfile identifies: information blocks on standard output.
  const Collection database = collection;
  for (int copy = 1; copy <= 12; ++copy) {
    for (const auto& [path, bytes] : database.files) {
      if (path.find('/') != std::string::npos || path.starts_with("C64")) continue;
      collection.files["c" + std::to_string(copy) + "/" + path] = bytes;
    }
  }
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const Collection damaged = make_collection(CollectionKind::DAMAGED, seed, false);
    for (const auto& [path, bytes] : damaged.files) {
      collection.files["d" + std::to_string(seed) + "/" + path] = bytes;
    }
    const Collection loose = make_collection(CollectionKind::LOOSE_MIX, seed, false);
    for (const auto& [path, bytes] : loose.files) {
      collection.files["l" + std::to_string(seed) + "/" + path] = bytes;
    }
  }
  // With the least standard output each fills the C library's buffer with.
  const std::vector<std::pair<std::vector<std::string>, size_t>> commands = {
      {{"-cc", "-d", "-s"}, 2 * 4096},
      {{"-cc", "-i", "-s"}, 2 * 4096},
      {{"-cc", "-s"}, 0},
      {{"-cc", "-r", "-s"}, 0}};
  // One directory for every run: the paths quindle prints, and so where standard output
  // reaches the buffer's end, must not differ in length from one run to the next.
  TempDir dir;
  const auto merged_run = [&collection, &dir](
                              const char* threads, const std::vector<std::string>& args,
                              std::map<std::string, Bytes>& tree, bool unbatched = false) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::filesystem::remove_all(entry.path());
    }
    write_collection(dir, collection);
    set_threads(threads);
    ProcessResult result =
        unbatched ? run_unbatched_quindle_merged(dir, args) : run_quindle_merged(dir, args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.err.empty());
    tree = dir.tree();
    std::string text = relative(result.out, dir);
    // Without a database the version line is drawn anew each run: the first of standard
    // output, "C64 d.dd".
    return std::regex_replace(text, std::regex("C64 [0-9]\\.[0-9]{2}\n"), "<version>\n",
                              std::regex_constants::format_first_only);
  };
  const char* const others[] = {"2", "3", "16"};
  for (size_t c = 0; c < commands.size(); ++c) {
    const std::vector<std::string>& args = commands[c].first;
    std::string command;
    for (const std::string& a : args) command += " " + a;
    SCOPED_TRACE("quindle" + command + " >file 2>&1");
    std::map<std::string, Bytes> one_tree;
    const std::string one = merged_run("1", args, one_tree);
    {
      std::map<std::string, Bytes> tree;
      EXPECT_EQ(merged_run("1", args, tree, true), one) << "one thread, unbatched";
      EXPECT_TRUE(tree == one_tree) << "one thread, unbatched: the trees differ";
    }
    // The streams really meet in the file: standard output fills the buffer several times
    // between marks, warnings and "Dir:" lines.
    set_threads("1");
    TempDir plain;
    write_collection(plain, collection);
    EXPECT_GE(run_quindle(plain, args).out.size(), commands[c].second) << "too little output";
    for (const char* threads : {"8", others[c % 3]}) {
      std::map<std::string, Bytes> tree;
      EXPECT_EQ(merged_run(threads, args, tree), one) << threads << " threads";
      EXPECT_TRUE(tree == one_tree) << threads << " threads: the trees differ";
    }
  }
}

TEST(ParallelScanE2e, ThreadCountThatIsNoPositiveNumberWarnsAndScansWithTheDefault) {
  ThreadsVariable restore;
  const Collection collection = make_collection(CollectionKind::LOOSE_MIX, 5, false);
  const Outcome one = run_with("1", collection, {"-cc", "-d"});
  const unsigned fallback = thread_setting(nullptr, platform::native().usable_cpu_count()).threads;
  const std::string warning = "Warning: QUINDLE_THREADS=%s is not a positive number, using " +
                              std::to_string(fallback) +
                              (fallback == 1 ? " thread\n" : " threads\n");
  for (const char* value : {"0", "-3", "four", "4x", " 4", "+4"}) {
    SCOPED_TRACE(value);
    const Outcome bad = run_with(value, collection, {"-cc", "-d"});
    std::string expected = warning;
    expected.replace(expected.find("%s"), 2, value);
    EXPECT_EQ(bad.result.err, expected + one.result.err);
    EXPECT_EQ(bad.result.out, one.result.out);
  }
  // Unset, empty and large values are no mistake.
  for (const char* value : {static_cast<const char*>(nullptr), "", "64", "99999999999999999999"}) {
    const Outcome good = run_with(value, collection, {"-cc", "-d"});
    EXPECT_EQ(good.result.err, one.result.err) << (value == nullptr ? "unset" : value);
  }
}

}  // namespace
}  // namespace quindle::test
