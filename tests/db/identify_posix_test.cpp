// The have and miss files on a full disk, made by a file size limit (POSIX only).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "db/datfile.h"
#include "db/identify.h"
#include "db/version.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"

namespace quindle::test {
namespace {

TEST(HaveFile, FailedWriteOnAFullDiskKeepsTheOldFile) {
  const std::string v19t = "C64 release 1.0 alt";
  const std::string dat =
      datfile(v19t + "One;;;;;001;" + crc_text(0x11111111) + "\n",
              {{"Two", "", "", "", "", {0x22222222}}, {"Three", "", "", "", "", {0x33333333}}});
  Bytes old_have = have_file(v19t, {2});
  old_have.push_back(0x77);  // ignored when read, so the file written would differ
  const Bytes old_miss = to_bytes("old miss list\n");
  DbDir scratch;
  scratch.dir().write("C64have.dat", old_have);
  scratch.dir().write("C64miss.txt", old_miss);
  scratch.dir().write("C64.dat", dat);
  {
    ConsoleCapture load;
    (void)LoadDat(db());
  }
  ASSERT_EQ(db().records[2].have, 1);
  // Messages go to memory here: unlike a file, that is not cut by the file size limit.
  ConsoleCapture capture;
  // A file size limit below the files' sizes makes the writes fail as on a full disk.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 2;
  setrlimit(RLIMIT_FSIZE, &small);
  save_have_and_miss(db());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(capture.err(),
            "Err: cannot write C64have.dat (write failed: File too large); the old file is kept\n"
            "Err: cannot write C64miss.txt (write failed: File too large); the old file is kept\n");
  EXPECT_EQ(scratch.dir().read("C64have.dat"), old_have) << "the old have file is intact";
  EXPECT_EQ(scratch.dir().read("C64miss.txt"), old_miss) << "the old miss file is intact";
  EXPECT_EQ(scratch.dir().tree().size(), 3u) << "no temporary file is left behind";
}

}  // namespace
}  // namespace quindle::test
