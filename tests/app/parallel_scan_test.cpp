// The worker pool in-process: the thread setting, order and bounds of the pipeline, and a key
// press after every possible number of key checks, against the one-thread scan.
#include "app/parallel_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "app/directory_walk.h"
#include "app/run.h"
#include "base/byte_source.h"
#include "scan/crc32.h"
#include "support/collection_builder.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/fault_platform.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"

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
  // A valid value wins over the processor count ("4" on 2 gives 4) and is capped at 64. Without
  // one, the processor count is used, at least 1 and at most 12: 40 gives 12, 0 gives 1. A refused
  // value gets that same default with `valid` false, so "4x" on 40 gives 12. Leading zeros are
  // accepted, while signs, spaces and trailing characters are not.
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
    // The zero padding keeps text order equal to number order, p0002 before p0010. It holds for up
    // to 10000 files.
    std::snprintf(name, sizeof name, "p%04d.prg", i);
    dir.write(name, make_prg(0x0801, pattern_bytes(size, static_cast<uint32_t>(i))));
    names.emplace_back(name);
  }
  return names;
}

// The scan's jobs over `entries` in `directory`, which must outlive them.
std::vector<ScanJob> jobs_of(const std::string& directory,
                             const std::vector<platform::DirEntry>& entries) {
  std::vector<ScanJob> jobs;
  // The loop variable has to be a reference: a job keeps the entry's address, and the address of a
  // copy would dangle after each turn.
  for (const platform::DirEntry& entry : entries) jobs.push_back(ScanJob{&directory, &entry});
  return jobs;
}

std::vector<platform::DirEntry> entries_named(const std::vector<std::string>& names) {
  std::vector<platform::DirEntry> entries;
  for (const std::string& name : names) entries.push_back(entry_named(name));
  return entries;
}

TEST(ParallelScan, ResultsInListingOrderWithinTheBounds) {
  // The table is filled before the pool is created, so no worker can be computing a checksum while
  // it is written.
  crc32_init_table();
  TempDir dir;
  const std::vector<std::string> names = write_programs(dir, 300, 600);
  const std::string directory = dir_prefix(dir);
  // Room for one image of 602 bytes at a time.
  const ScanContext context(c64_profile(), platform::current());
  ParallelScan workers(4, context, 1000);
  ASSERT_EQ(workers.workers(), 4u);
  const std::vector<platform::DirEntry> entries = entries_named(names);
  // The list of jobs is a temporary, but the jobs point into `directory` and `entries`. Those two
  // are named variables for that reason and must stay unchanged until end().
  workers.begin(jobs_of(directory, entries));
  for (const std::string& name : names) {
    const std::optional<ImageFingerprint> taken = workers.take_next();
    ASSERT_TRUE(taken.has_value());
    const ImageFingerprint& image = *taken;
    ASSERT_EQ(image.name, name);
    EXPECT_EQ(image.path, directory + name);
    ASSERT_EQ(image.fingerprint.size(), 1u);
    // Checked against the file's own bytes, so a result handed out under another image's name is
    // noticed even when the names come in the right order.
    EXPECT_EQ(image.fingerprint[0], crc_of(dir.read(name)));
  }
  EXPECT_FALSE(workers.take_next().has_value()) << "nothing past the last image";
  workers.end();
  EXPECT_LE(workers.peak_in_flight(), 8u) << "at most twice the threads";
  // Two images together would need 1204 bytes, more than the 1000 allowed, so a peak of exactly
  // 602 shows that no second one was admitted beside the first.
  EXPECT_EQ(workers.budget().peak(), 602u) << "one image in the budget at a time";
  EXPECT_EQ(workers.budget().in_use(), 0u);
}

TEST(ParallelScan, ImageLargerThanTheBudgetRunsAloneAndScansEndEarly) {
  crc32_init_table();
  TempDir dir;
  std::vector<std::string> names = write_programs(dir, 40, 100);
  dir.write("big.prg", make_prg(0x0801, pattern_bytes(5000, 9)));
  // The large file becomes the entry at index 20 of 41. The first two passes take 5 and 15 results
  // and stop short of it; the last pass takes all 41 and has to get through it.
  names.insert(names.begin() + 20, "big.prg");
  const ScanContext context(c64_profile(), platform::current());
  ParallelScan workers(3, context, 1000);
  const std::string directory = dir_prefix(dir);
  const std::vector<platform::DirEntry> entries = entries_named(names);
  // One pool serves all three passes, so end() must leave it ready for another begin() even with
  // results not taken.
  for (int pass = 0; pass < 3; ++pass) {
    workers.begin(jobs_of(directory, entries));
    // The scan is left after a few images; the rest is dropped, and the next one starts clean.
    const size_t take = pass == 2 ? names.size() : static_cast<size_t>(5 + 10 * pass);
    for (size_t i = 0; i < take; ++i) ASSERT_EQ(workers.take_next().value().name, names[i]);
    workers.end();
    EXPECT_EQ(workers.budget().in_use(), 0u);
  }
  // The small images have 102 bytes each: nine make 918 and ten would make 1020, so they cannot
  // add up to 1000. Only the 5002-byte image gives this peak, being charged the whole budget
  // instead of its real size.
  EXPECT_EQ(workers.budget().peak(), 1000u) << "the large image held the whole budget";
}

// A file whose read waits until the test lets it go, and a stop signal the test raises.
class SlowFile final : public FaultPlatform {
 public:
  // The flags are atomic because two threads share them: the reading thread sets `reading` and
  // `done`, and the test thread sets `release` and `stop`.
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
    // The qualified call goes straight to the base implementation. `done` is set only after it
    // returns, so a false `done` means the read has not finished.
    platform::WholeFileRead read = Platform::read_whole_file(path, allocate);
    if (path.ends_with("slow.prg")) done = true;
    return read;
  }
  bool stop_signalled() override { return stop; }
};

TEST(ParallelScan, StopSignalEndsTheWaitForAnImageAWorkerIsStillOn) {
  crc32_init_table();
  TempDir dir;
  for (const char* name : {"slow.prg", "b.prg", "c.prg"}) {
    dir.write(name, make_prg(0x0801, pattern_bytes(100, 1)));
  }
  const std::string directory = dir_prefix(dir);
  const std::vector<platform::DirEntry> entries = entries_named({"slow.prg", "b.prg", "c.prg"});
  // Declared before the pool so that it is destroyed after it: the worker is still inside this
  // object's read during the test.
  SlowFile os;
  const ScanContext context(c64_profile(), os);
  ParallelScan workers(1, context);
  workers.begin(jobs_of(directory, entries));
  while (!os.reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The worker is inside the first image; the emitter makes the others itself, then waits.
  os.stop = true;
  // A take_next() that waited for the image would hang here, since `release` is set only further
  // down.
  EXPECT_FALSE(workers.take_next().has_value());
  EXPECT_FALSE(os.done) << "the wait ended while the image was still being read";
  // Has to come before end(): the worker sleeps in its loop until this flag is set, and waiting
  // for it earlier would never finish.
  os.release = true;
  workers.end();
}

// A key press that turns pending at key check number `key_after` (0: never), counting checks.
class KeyAfter final : public FaultPlatform {
 public:
  int key_after = 0;
  int checks = 0;
  bool key_pending() override {
    // Once reached, the key stays pending: with key_after 3, checks 1 and 2 say no and every later
    // one says yes. The counter is a plain int, so only one thread at a time may ask.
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

}  // namespace
}  // namespace quindle::test
