// What a hostile archive's stated sizes cost in memory, measured on the real process
// (POSIX only: the peak resident size of a child from getrusage).
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/d64_builder.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

long peak_children_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

TEST(MemoryBounds, DiskMemberClaimingHundredsOfMegabytesIsNotFilledInMemory) {
  // A small D64 whose directory entry claims 200 MiB (below the size a member is held whole
  // up to): the member buffer is zero without being written, the disk reader's file buffer
  // must not be filled either (it once was, which made the process resident size the claimed
  // size), and the CRC of the untouched zeros costs no pass over them.
  D64Builder disk;
  disk.add_file("GAME", make_prg(0x0801, pattern_bytes(2000, 1)));
  ZipMemberSpec member;
  member.name = "disk.d64";
  member.content = disk.build();
  member.method = kDeflated;
  member.uncompressed_size = 200u << 20;
  ZipSpec layout;
  layout.members.push_back(member);
  TempDir dir;
  dir.write("big.zip", build_zip(layout));

  const std::vector<std::string> args = {"-cc", "-d", "big.zip"};
  const ProcessResult r = run_quindle(dir, args);
  ASSERT_EQ(r.exit_code, 0) << describe(dir, args, r);
  EXPECT_NE(
      r.out.find("Error in zipfile big.zip\nThe zipfile seems to be corrupt, please check it\n"),
      std::string::npos)
      << "the short stream is reported\n"
      << describe(dir, args, r);
  EXPECT_NE(r.out.find("big.zip;;;;;001;"), std::string::npos) << describe(dir, args, r);
  EXPECT_LT(peak_children_rss_kb(), 100 * 1024) << "the stated size was paid in resident memory";
}

}  // namespace
}  // namespace quindle::test
