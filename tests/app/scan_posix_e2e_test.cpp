// The directory scan over special files, end to end (POSIX only: FIFOs).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quindle::test
