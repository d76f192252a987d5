// The directory scan over special files and under a memory limit, end to end (POSIX only:
// FIFOs, ulimit).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/collection_builder.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/tools.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

std::string unopenable(const std::string& path) {
  return "\nErr: Unable to open file " + path + "\n.\nEmpty: " + path + "\n";
}

// Owns a file descriptor; -1 for none.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(DirectoryScan, AFifoNamedLikeAnImageIsRefusedWithoutWaitingForAWriter) {
  // Opening a FIFO for reading would wait for a writer for good: it is refused like a
  // directory, whether scanned or named, and whether or not someone writes into it. The case
  // with a writer cannot block, so it comes first: a fault fails there before the case that
  // would hang.
  struct Case {
    const char* title;
    bool writer;
  };
  const Case cases[] = {{"a FIFO holding data", true}, {"a FIFO without a writer", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const std::string base = dir_prefix(dir);
    ASSERT_EQ(mkfifo((dir.path() / "a.d64").c_str(), 0600), 0);
    dir.write("x.prg", "abc");
    const Fd writer(c.writer ? open((dir.path() / "a.d64").c_str(), O_RDWR | O_NONBLOCK) : -1);
    if (c.writer) {
      ASSERT_GE(writer.get(), 0);
      ASSERT_EQ(write(writer.get(), "abc", 3), 3);
    }

    const std::vector<std::string> scan_args = {"-cc", "-d"};
    const ProcessResult scan = run_quindle(dir, scan_args);
    const std::string dir_line = "Dir: " + base + "\n";
    std::string expected = dump_banner() + dir_line + unopenable(base + "a.d64");
    expected += dir_line + dir_line + "." + dir_line + dir_line + dir_line + dir_line + dir_line;
    std::string rest;
    EXPECT_EQ(scan.exit_code, 0) << "the scan did not end normally";
    ASSERT_TRUE(split_version_line(scan.out, rest)) << describe(dir, scan_args, scan);
    EXPECT_EQ(rest, "x.prg;;;;;001;352441C2\n") << "the scan did not go on after the FIFO";
    ASSERT_EQ(scan.err, expected + "\nSummary: 1 images dumped\n" + done_text())
        << "the scanned FIFO was not refused\n"
        << describe(dir, scan_args, scan);

    const std::vector<std::string> named_args = {"-cc", "-d", "a.d64"};
    const ProcessResult named = run_quindle(dir, named_args);
    EXPECT_EQ(named.exit_code, 0) << "the run did not end normally";
    ASSERT_TRUE(split_version_line(named.out, rest)) << describe(dir, named_args, named);
    EXPECT_EQ(rest, "") << "a FIFO gave a dump line";
    ASSERT_EQ(named.err, dump_banner() + unopenable("a.d64") + "\nUnloading Data\n" +
                             "Summary: 0 images dumped\n" + done_text())
        << "the named FIFO was not refused\n"
        << describe(dir, named_args, named);
  }
}

// With several threads, images that one thread loads got "not enough memory to load" under an
// address-space limit, because the images beside them held buffers at the same time.
TEST(ScanUnderMemoryLimit, ImagesOneThreadLoadsAreLoadedWithSeveral) {
#if defined(QUINDLE_TEST_ASAN) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#else
  TempDir dir;
  // Eight programs of 48 MiB (sparse files): two at once do not fit beside the threads.
  for (int i = 0; i < 8; ++i) {
    const std::string name = "big" + std::to_string(i) + ".prg";
    dir.write(name, Bytes{0x01, 0x08, static_cast<uint8_t>(i)});
    std::filesystem::resize_file(dir.path() / name, uintmax_t{48} << 20);
  }
  auto run_at = [&](const char* threads) {
    set_environment("QUINDLE_THREADS", threads);
    const ProcessResult r = run_process(
        "/bin/sh", {"-c", "ulimit -v 420000 && exec \"$0\" -cc -d", quindle_executable().string()},
        dir.path());
    set_environment("QUINDLE_THREADS", nullptr);
    return r;
  };
  const ProcessResult one = run_at("1");
  ASSERT_EQ(one.exit_code, 0);
  ASSERT_EQ(one.err.find("not enough memory"), std::string::npos)
      << "the limit leaves no room for one image here:\n"
      << one.err;
  std::string one_rest;
  ASSERT_TRUE(split_version_line(one.out, one_rest));
  for (int repeat = 0; repeat < 3; ++repeat) {
    const ProcessResult many = run_at("4");
    std::string many_rest;
    EXPECT_EQ(many.exit_code, 0);
    ASSERT_TRUE(split_version_line(many.out, many_rest));
    EXPECT_EQ(many_rest, one_rest);
    EXPECT_EQ(many.err, one.err);
  }
#endif
}

// An archive whose entries all point at one member of 64 MiB of zeros: its walk inflates that
// member again and again up to the archive's allowance, for many seconds. A SIGTERM must not
// wait for the end of it: the walk stops before the next member, nothing of the archive is
// shown, and the run ends normally.
TEST(DirectoryScan, StopSignalEndsAnArchiveBetweenItsMembers) {
  constexpr uint32_t kSize = 64u << 20;
  ZipMemberSpec big;
  big.name = "big.prg";
  big.method = kDeflated;
  big.data = deflate_zeros(kSize);
  big.uncompressed_size = kSize;
  TempDir dir;
  dir.write("x.zip", overlapping_zip(big, 65535));

  const std::string program = quindle_executable().string();
  const std::string out = (dir.path() / "out.txt").string();
  const std::string err = (dir.path() / "err.txt").string();
  const auto text_of = [&dir](const char* name) {
    const Bytes bytes = dir.read(name);
    return std::string(bytes.begin(), bytes.end());
  };
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts in the collection, through a small sh.
  const std::string script = "cd \"$1\" && QUINDLE_THREADS=1 exec \"$0\" -cc -d";
  const std::string cwd = dir.path().string();
  const char* sh_argv[] = {"/bin/sh", "-c", script.c_str(), program.c_str(), cwd.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &files, nullptr, const_cast<char**>(sh_argv), environ), 0);
  posix_spawn_file_actions_destroy(&files);

  // Once the archive is being walked (its "Dir:" line is out), ask the run to stop.
  const auto started = std::chrono::steady_clock::now();
  const std::string zip_dir = "Dir: " + dir_prefix(dir) + "\n";
  for (;;) {
    const std::string so_far = text_of("err.txt");
    size_t lines = 0;
    for (size_t at = 0; (at = so_far.find(zip_dir, at)) != std::string::npos; at += 1) ++lines;
    if (lines == 8 || std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const auto asked = std::chrono::steady_clock::now();

  // Inflating one member takes a fraction of a second; the whole archive takes many.
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(8)) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the archive was walked to its end before the stop was honoured";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "stopped before its end by the signal";
  std::string rest;
  ASSERT_TRUE(split_version_line(text_of("out.txt"), rest));
  EXPECT_EQ(rest, "") << "the archive cut short gave a dump line";
  std::string dirs;
  for (int i = 0; i < 8; ++i) dirs += zip_dir;
  EXPECT_EQ(text_of("err.txt"), dump_banner() + dirs + "\nUser cancelled\n\n" +
                                    stopped_dump_summary(0, 1) + done_text())
      << "the archive cut short was shown, or the scan went on";
}

}  // namespace
}  // namespace quindle::test

namespace quindle::test {
namespace {

// A link inside the collection to ren/, behind a hundred other subdirectories: a rename run with
// workers scans it as one thread does, which lists it before anything moves.
TEST(DirectoryScan, LinkToTheRenameTargetScansAsWithOneThread) {
  const Collection database = make_collection(CollectionKind::DATABASE, 4, true);
  Collection collection;
  for (const auto& [path, bytes] : database.files) {
    const bool own = path.starts_with("C64") && path.find('/') == std::string::npos;
    collection.files[own ? path : "a/" + path] = bytes;
  }
  for (int i = 0; i < 100; ++i) collection.files["m" + std::to_string(100 + i) + "/"] = {};
  collection.files["ren/"] = {};
  const auto run_at = [&collection](const char* threads) {
    TempDir dir;
    write_collection(dir, collection);
    std::filesystem::create_directory_symlink("ren", dir.path() / "zlink");
    set_environment("QUINDLE_THREADS", threads);
    const ProcessResult r = run_quindle(dir, {"-cc", "-r", "-s"});
    set_environment("QUINDLE_THREADS", nullptr);
    EXPECT_EQ(r.exit_code, 0);
    std::string err = r.err;
    const std::string prefix = dir_prefix(dir);
    for (size_t at = 0; (at = err.find(prefix, at)) != std::string::npos;) {
      err.replace(at, prefix.size(), "<D>");
    }
    return std::make_pair(r.out + "\n---\n" + err, dir.tree());
  };
  const auto one = run_at("1");
  ASSERT_NE(one.first.find("<D>zlink/"), std::string::npos) << "the link is scanned";
  for (int repeat = 0; repeat < 4; ++repeat) {
    const auto many = run_at(repeat % 2 == 0 ? "8" : "3");
    EXPECT_EQ(many.first, one.first);
    EXPECT_TRUE(many.second == one.second) << "the trees differ";
  }
}

// The calls that look at, list or read files, of a run of quindle under `strace -c` in `dir`
// (every thread's), and the fingerprint cache where `cache` says.
long file_system_calls(const std::filesystem::path& strace, const TempDir& dir,
                       const TempDir& summary_dir, const char* cache) {
  const std::filesystem::path summary = summary_dir.path() / "calls.txt";
  set_environment("QUINDLE_CACHE", cache);
  const ProcessResult r = run_process(
      strace, {"-f", "-c", "-o", summary.string(), quindle_executable().string(), "-cc", "-d"},
      dir.path());
  set_environment("QUINDLE_CACHE", nullptr);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Bytes text = summary_dir.read("calls.txt");
  std::istringstream lines(from_bytes(text));
  const std::vector<std::string> counted = {
      "newfstatat", "fstatat64", "statx",   "stat",   "lstat",      "fstat", "openat", "open",
      "close",      "read",      "pread64", "preadv", "getdents64", "readv", "mmap"};
  long calls = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    if (std::find(counted.begin(), counted.end(), words.back()) != counted.end()) {
      calls += std::stol(words[3]);
    }
  }
  return calls;
}

// The cache's key is the scan's own stat of each file: a first run with an empty cache makes
// no system call per file that a run without the cache does not (the cache's own files cost
// the same few calls however many images there are).
TEST(ScanSystemCalls, AnEmptyCacheCostsNoCallPerFile) {
  QUINDLE_NEED_TOOL(strace, "strace", "strace");
  const TempDir probe;
  if (run_process(strace, {"-o", "/dev/null", "/bin/true"}, probe.path()).exit_code != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  set_environment("QUINDLE_THREADS", "1");
  // A sanitizer build's leak check cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string saved_asan = asan != nullptr ? asan : "";
  set_environment("ASAN_OPTIONS", (saved_asan + ":detect_leaks=0").c_str());
  long extra[2] = {0, 0};
  const int counts[2] = {20, 80};
  for (int i = 0; i < 2; ++i) {
    TempDir dir;
    for (int n = 0; n < counts[i]; ++n) {
      dir.write("p" + std::to_string(100 + n) + ".prg", make_prg(0x0801, pattern_bytes(40, n)));
    }
    const TempDir summaries;
    const long off = file_system_calls(strace, dir, summaries, "off");
    const TempDir cache;
    const long empty = file_system_calls(strace, dir, summaries, cache.path().c_str());
    extra[i] = empty - off;
    EXPECT_GT(off, 3L * counts[i]) << "strace counted the calls of quindle";
  }
  EXPECT_EQ(extra[1], extra[0]) << "calls the cache costs at " << counts[0] << " and " << counts[1]
                                << " files";
  set_environment("QUINDLE_THREADS", nullptr);
  set_environment("ASAN_OPTIONS", asan != nullptr ? saved_asan.c_str() : nullptr);
}

}  // namespace
}  // namespace quindle::test
