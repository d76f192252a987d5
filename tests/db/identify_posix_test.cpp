// The have and miss files on a full disk, made by a file size limit (POSIX only).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "db/identify.h"
#include "db/version.h"
#include "support/dat_builders.h"

namespace quindle::test {
namespace {

// Standard error into a pipe: unlike a capture file, a pipe is not cut by a file size limit.
class StderrPipe {
 public:
  StderrPipe() {
    std::fflush(stderr);
    saved_ = dup(2);
    if (pipe(fds_) == 0) dup2(fds_[1], 2);
  }
  std::string finish() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fds_[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fds_[0]);
    return text;
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

TEST(HaveFile, FailedWriteOnAFullDiskKeepsTheOldFile) {
  const std::string v19t = "C64 release 1.0 alt";
  const std::string dat =
      datfile(v19t + "One;;;;;001;" + crc_text(0x11111111) + "\n",
              {{"Two", "", "", "", "", {0x22222222}}, {"Three", "", "", "", "", {0x33333333}}});
  Bytes old_have = have_file(v19t, {2});
  old_have.push_back(0x77);  // ignored when read, so the file written would differ
  const Bytes old_miss = to_bytes("old miss list\n");
  DbDir db;
  db.dir().write("C64have.dat", old_have);
  db.dir().write("C64miss.txt", old_miss);
  db.dir().write("C64.dat", dat);
  testing::internal::CaptureStdout();
  (void)LoadDat();
  (void)testing::internal::GetCapturedStdout();
  ASSERT_EQ(dat_records[2].have, 1);
  StderrPipe err;
  // A file size limit below the files' sizes makes the writes fail as on a full disk.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 2;
  setrlimit(RLIMIT_FSIZE, &small);
  save_have_and_miss();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(err.finish(),
            "Err: cannot write C64have.dat (write failed: File too large); the old file is kept\n"
            "Err: cannot write C64miss.txt (write failed: File too large); the old file is kept\n");
  EXPECT_EQ(db.dir().read("C64have.dat"), old_have) << "the old have file is intact";
  EXPECT_EQ(db.dir().read("C64miss.txt"), old_miss) << "the old miss file is intact";
  EXPECT_EQ(db.dir().tree().size(), 3u) << "no temporary file is left behind";
}

}  // namespace
}  // namespace quindle::test
