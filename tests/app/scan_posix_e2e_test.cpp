// The directory scan over special files and under a memory limit, end to end (POSIX only:
// FIFOs, ulimit).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"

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

TEST(DirectoryScan, FifoNamedLikeAnImageHangsTheRun) {
  // Opening a FIFO for reading used to wait for a writer for good. Now it is refused like a
  // directory, whether scanned or named, and whether or not someone writes into it. With a
  // writer the old code did not block, so that case comes first and stops a regression
  // before the case that would hang.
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
    ASSERT_EQ(scan.err, expected + done_text()) << "the scanned FIFO was not refused\n"
                                                << describe(dir, scan_args, scan);

    const std::vector<std::string> named_args = {"-cc", "-d", "a.d64"};
    const ProcessResult named = run_quindle(dir, named_args);
    EXPECT_EQ(named.exit_code, 0) << "the run did not end normally";
    ASSERT_TRUE(split_version_line(named.out, rest)) << describe(dir, named_args, named);
    EXPECT_EQ(rest, "") << "a FIFO gave a dump line";
    ASSERT_EQ(named.err, dump_banner() + unopenable("a.d64") + "\nUnloading Data\n" + done_text())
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

}  // namespace
}  // namespace quindle::test
