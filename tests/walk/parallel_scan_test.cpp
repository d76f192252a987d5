// The worker pool in-process: the thread setting, order and bounds of the pipeline, and a key
// press after every possible number of key checks, against the one-thread scan.
#include "walk/parallel_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "app/run.h"
#include "base/byte_source.h"
#include "scan/crc32.h"
#include "support/collection_builder.h"
#include "support/console_capture.h"
#include "support/d64_builder.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/fault_platform.h"
#include "support/forwarding.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"
#include "walk/directory_walk.h"

namespace quindle::test {
namespace {

void set_threads(const char* value) {
  set_environment("QUINDLE_THREADS", value);
}

TEST(ThreadSetting, FromTheVariable) {
  struct Row {
    const char* value;
    unsigned cpus;
    unsigned threads;
    bool valid;
  };
  const Row rows[] = {
      {nullptr, 8, 8, true}, {"", 8, 8, true},    {nullptr, 40, 12, true},
      {nullptr, 0, 1, true}, {"1", 8, 1, true},   {"4", 2, 4, true},
      {"0064", 8, 64, true}, {"65", 8, 64, true}, {"99999999999999999999", 8, 64, true},
      {"0", 8, 8, false},    {"-1", 8, 8, false}, {"+4", 8, 8, false},
      {" 4", 8, 8, false},   {"4 ", 8, 8, false}, {"4x", 40, 12, false},
      {"two", 0, 1, false},
  };
  for (const Row& r : rows) {
    const ThreadSetting s = thread_setting(r.value, r.cpus);
    EXPECT_EQ(s.threads, r.threads) << (r.value ? r.value : "unset") << " on " << r.cpus;
    EXPECT_EQ(s.valid, r.valid) << (r.value ? r.value : "unset") << " on " << r.cpus;
  }
}

// A directory of `count` PRG files of `size` bytes, named in listing order.
std::vector<std::string> write_programs(const TempDir& dir, int count, size_t size) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%04d.prg", i);
    dir.write(name, make_prg(0x0801, pattern_bytes(size, static_cast<uint32_t>(i))));
    names.emplace_back(name);
  }
  return names;
}

// The scan of the PRG files of `directory`, in name order; nothing listed yet.
ScanPlan plan_of(const std::string& directory, platform::Platform& os = platform::current()) {
  return ScanPlan(os, directory, {"*.PRG"}, RUN_DUMP);
}

TEST(ParallelScan, ResultsInListingOrderWithinTheBounds) {
  crc32_init_table();
  TempDir dir;
  const std::vector<std::string> names = write_programs(dir, 300, 600);
  const std::string directory = dir_prefix(dir);
  // Room for one image of 602 bytes at a time.
  const ScanContext context(c64_profile(), platform::current());
  ParallelScan workers(4, context, 1000);
  ASSERT_EQ(workers.workers(), 4u);
  ScanPlan plan = plan_of(directory);
  workers.begin(plan);
  for (const std::string& name : names) {
    const std::optional<ImageFingerprint> taken = workers.take_next();
    ASSERT_TRUE(taken.has_value());
    const ImageFingerprint& image = *taken;
    ASSERT_EQ(image.name, name);
    EXPECT_EQ(image.path, directory + name);
    ASSERT_EQ(image.fingerprint.size(), 1u);
    EXPECT_EQ(image.fingerprint[0], crc_of(dir.read(name)));
  }
  EXPECT_FALSE(workers.take_next().has_value()) << "nothing past the last image";
  workers.end();
  EXPECT_LE(workers.peak_in_flight(), workers.window()) << "at most a window of images";
  EXPECT_EQ(plan.total(), names.size());
  EXPECT_EQ(workers.budget().peak(), 602u) << "one image in the budget at a time";
  EXPECT_EQ(workers.budget().in_use(), 0u);
}

TEST(ParallelScan, ImageLargerThanTheBudgetRunsAloneAndScansEndEarly) {
  crc32_init_table();
  TempDir dir;
  std::vector<std::string> names = write_programs(dir, 40, 100);
  dir.write("p0019x.prg", make_prg(0x0801, pattern_bytes(5000, 9)));
  names.insert(names.begin() + 20, "p0019x.prg");
  const ScanContext context(c64_profile(), platform::current());
  ParallelScan workers(3, context, 1000);
  const std::string directory = dir_prefix(dir);
  ScanPlan plan = plan_of(directory);
  for (int pass = 0; pass < 3; ++pass) {
    workers.begin(plan);
    // The scan is left after a few images; the rest is dropped, and the next one starts clean.
    const size_t take = pass == 2 ? names.size() : static_cast<size_t>(5 + 10 * pass);
    for (size_t i = 0; i < take; ++i) ASSERT_EQ(workers.take_next().value().name, names[i]);
    workers.end();
    EXPECT_EQ(workers.budget().in_use(), 0u);
  }
  EXPECT_EQ(workers.budget().peak(), 1000u) << "the large image held the whole budget";
}

// A file whose read waits until the test lets it go, and a stop signal the test raises.
class SlowFile final : public FaultPlatform {
 public:
  std::atomic<bool> reading{false};
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  platform::WholeFileRead read_whole_file(const std::string& path,
                                          const platform::WholeFileAllocator& allocate) override {
    if (path.ends_with("slow.prg")) {
      reading = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    platform::WholeFileRead read = Platform::read_whole_file(path, allocate);
    if (path.ends_with("slow.prg")) done = true;
    return read;
  }
  bool stop_signalled() override { return stop; }
};

TEST(ParallelScan, StopSignalEndsTheWaitForAnImageAWorkerIsStillOn) {
  crc32_init_table();
  TempDir dir;
  for (const char* name : {"a-slow.prg", "b.prg", "c.prg"}) {
    dir.write(name, make_prg(0x0801, pattern_bytes(100, 1)));
  }
  const std::string directory = dir_prefix(dir);
  SlowFile os;
  const ScanContext context(c64_profile(), os);
  ParallelScan workers(1, context);
  ScanPlan plan = plan_of(directory, os);
  workers.begin(plan);
  while (!os.reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The worker is inside the first image, the others claimed with it; the emitter waits.
  os.stop = true;
  EXPECT_FALSE(workers.take_next().has_value());
  EXPECT_FALSE(os.done) << "the wait ended while the image was still being read";
  os.release = true;
  workers.end();
}

// A key press that turns pending at key check number `key_after` (0: never), counting checks.
class KeyAfter final : public FaultPlatform {
 public:
  int key_after = 0;
  int checks = 0;
  bool key_pending() override {
    ++checks;
    return key_after != 0 && checks >= key_after;
  }
};

struct InProcessRun {
  std::string out;
  std::string err;
  std::map<std::string, Bytes> tree;
  int checks = 0;
  int status = 0;
};

InProcessRun run_in_process(const char* threads, const Collection& collection,
                            const std::vector<const char*>& argv, int key_after) {
  DbDir scratch;
  write_collection(scratch.dir(), collection);
  set_threads(threads);
  KeyAfter platform;
  platform.key_after = key_after;
  InProcessRun result;
  {
    ConsoleCapture capture;
    result.status = run(static_cast<int>(argv.size()), argv.data());
    const std::string prefix = dir_prefix(scratch.dir());
    result.out = capture.out();
    result.err = capture.err();
    // A key before the last image stops the run before its end: its summary and its status
    // say so.
    EXPECT_EQ(result.status, result.err.find("(stopped") != std::string::npos ? 3 : 0)
        << result.err;
    // Dump mode draws its version line from the clock: two runs may straddle a second.
    std::string rest;
    if (split_version_line(result.out, rest)) result.out = "<version>\n" + rest;
    for (std::string* text : {&result.out, &result.err}) {
      for (size_t at = 0; (at = text->find(prefix, at)) != std::string::npos; at += 3) {
        text->replace(at, prefix.size(), "<D>");
      }
    }
  }
  result.tree = scratch.dir().tree();
  result.checks = platform.checks;
  set_threads(nullptr);
  return result;
}

TEST(ParallelScan, KeyPressAfterEveryNumberOfChecksMatchesOneThread) {
  const std::vector<std::vector<const char*>> commands = {
      {"quindle", "-cc", "-r", "-s"}, {"quindle", "-cc", "-d", "-s"}, {"quindle", "-cc", "-i"}};
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const std::vector<const char*>& argv = commands[seed - 1];
    const Collection collection = make_collection(CollectionKind::DATABASE, seed, true);
    const int checks = run_in_process("1", collection, argv, 0).checks;
    ASSERT_GT(checks, 5);
    // Every check early on, then every fifth (other ones for each seed), and one past the end.
    const int dense = 10 + static_cast<int>(seed);
    for (int k = 1; k <= checks + 1; k += k < dense ? 1 : 5) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", key at check " + std::to_string(k));
      const InProcessRun one = run_in_process("1", collection, argv, k);
      const InProcessRun many = run_in_process(k % 2 == 0 ? "4" : "2", collection, argv, k);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
      EXPECT_TRUE(many.tree == one.tree) << "the trees differ";
      EXPECT_EQ(many.checks, one.checks);
      EXPECT_EQ(many.status, one.status);
    }
  }
}

// Moves and listings as they are asked for. The listing of the subdirectory zz waits a while
// for a move to come first, as it might on a slow disk; a run that lists everything before its
// first move never lets one.
class MovesAndListings final : public FaultPlatform {
 public:
  std::optional<platform::NameListing> list_names(const std::string& directory) override {
    if (directory.ends_with(std::string("zz") + platform::path_separator())) {
      std::unique_lock<std::mutex> lock(mutex_);
      (void)moved_.wait_for(lock, std::chrono::milliseconds(300), [this] { return moves_ > 0; });
      if (moves_ > 0) listed_after_a_move = true;
    }
    return FaultPlatform::list_names(directory);
  }
  platform::RenameResult rename_in(const platform::BaseDirectory& base, std::string_view from,
                                   std::string_view to) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++moves_;
    }
    moved_.notify_all();
    return FaultPlatform::rename_in(base, from, to);
  }
  std::atomic<bool> listed_after_a_move{false};

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  int moves_ = 0;
};

TEST(ParallelScan, RenameRunListsEveryDirectoryBeforeItsFirstMove) {
  // A link in the collection to ren/ would otherwise show the images the run just moved there.
  // The first image of the order, a/x.d64, is identified: its move comes before zz is needed.
  crc32_init_table();
  D64Builder disk;
  disk.add_file("ALPHA", pattern_bytes(600, 7));
  const Bytes x = disk.build();
  Fingerprint crcs = fingerprint_bytes(c64_profile(), "x.d64", x).fingerprint;
  std::sort(crcs.begin(), crcs.end());
  Collection collection;
  collection.files["a/x.d64"] = x;
  collection.files["C64.dat"] =
      to_bytes(datfile("C64 1.00\n", {DatLine{"Alpha", "Pub", "", "", "1987", crcs}}));
  collection.files["zz/late.prg"] = make_prg(0x0801, pattern_bytes(40, 3));
  for (const char* threads : {"2", "8"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    DbDir scratch;
    write_collection(scratch.dir(), collection);
    set_threads(threads);
    MovesAndListings os;
    {
      ConsoleCapture capture;
      const std::vector<const char*> argv = {"quindle", "-cc", "-r", "-s"};
      EXPECT_EQ(run(static_cast<int>(argv.size()), argv.data()), 0);
    }
    set_threads(nullptr);
    EXPECT_FALSE(os.renames.empty()) << "the run moved nothing";
    EXPECT_FALSE(os.listed_after_a_move) << "a directory was listed after a move";
  }
}

}  // namespace
}  // namespace quindle::test
