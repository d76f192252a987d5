// Renaming where only POSIX has the means to show it: a dangling ren/ link and a FIFO at the
// name in ren/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, Bytes>;

// The end of a run on x.prg alone, its image identified and not moved.
std::string end_held(unsigned held) {
  return identifying_end({.images = 1, .identified = 1, .held = held, .records = 1});
}

TEST(RenamePosixE2e, DanglingRenLinkIsARealError) {
  TempDir dir;
  const std::string dat = datfile(kVersion, {record_line("Alpha", kAlpha)});
  dir.write("C64.dat", dat);
  dir.write("x.prg", kAlpha);
  fs::create_symlink("nowhere", dir.path() / "ren");
  const std::vector<std::string> args = {"-cc", "-r", "x.prg"};
  const ProcessResult r = run_quindle(dir, args);
  EXPECT_EQ(r.err, disks(2) + ".\nErr: cannot move x.prg into ren/ (No such file or directory)\n" +
                       end_held(0))
      << describe(dir, args, r);
  EXPECT_EQ(dir.read("x.prg"), kAlpha);
  EXPECT_FALSE(fs::exists(dir.path() / "C64have.dat")) << "nothing was moved, nothing is held";
  EXPECT_FALSE(fs::exists(dir.path() / "Alpha.prg")) << "no rename in place";
}

// The name in ren/ is only read when it is a regular file: a FIFO there never blocks the run.
TEST(RenamePosixE2e, FifoAtTheRenTargetIsACollision) {
  TempDir dir;
  dir.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
  dir.write("x.prg", kAlpha);
  dir.make_dir("ren");
  ASSERT_EQ(mkfifo((dir.path() / "ren" / "Alpha.prg").c_str(), 0600), 0);
  const std::vector<std::string> args = {"-cc", "-r", "x.prg"};
  const ProcessResult r = run_quindle(dir, args);
  EXPECT_EQ(r.err,
            disks(2) + ".Possible name collision: Alpha\n\nUnloading Data\n" +
                summary_line({.images = 1, .identified = 1, .here = 1, .held = 1, .records = 1}) +
                done_text())
      << describe(dir, args, r);
  EXPECT_EQ(dir.read("Alpha.prg"), kAlpha);
}

}  // namespace
}  // namespace quindle::test
