// What a hostile archive's stated sizes cost in memory, measured on the real process
// (POSIX only: the peak resident size of a child from getrusage).
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/d64_builder.h"
#include "support/deflate_builder.h"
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
      r.err.find("Error in zipfile big.zip\nThe zipfile seems to be corrupt, please check it\n"),
      std::string::npos)
      << "the short stream is reported\n"
      << describe(dir, args, r);
  EXPECT_NE(r.out.find("big.zip;;;;;001;"), std::string::npos) << describe(dir, args, r);
  EXPECT_LT(peak_children_rss_kb(), 100 * 1024) << "the stated size was paid in resident memory";
}

TEST(MemoryBounds, FilesAndMembersAboveTheLimitAreRefusedUnread) {
  // Above the size a file or member is held whole up to, it is handled as a buffer that
  // cannot be had: the existing message, nothing allocated, nothing inflated.
  TempDir dir;
  {
    // A sparse file of 4 GiB - 1: a few KB on disk, 4 GB if read.
    dir.write("x.d64", Bytes{});
    std::filesystem::resize_file(dir.path() / "x.d64", 0xFFFFFFFFull);
  }
  const Bytes prg = make_prg(0x0801, pattern_bytes(100, 1));
  ZipSpec claims;  // members stating 4 GiB each: once 1.7 s of inflating per member
  for (const char* name : {"a.d64", "b.d64", "c.prg"}) {
    ZipMemberSpec m;
    m.name = name;
    m.content = prg;
    m.method = kDeflated;
    m.uncompressed_size = 0xFFFFFFFFu;
    claims.members.push_back(m);
  }
  dir.write("claims.zip", build_zip(claims));
  ZipSpec bomb;  // a real stream of 257 MiB of zeros, stated honestly
  {
    ZipMemberSpec m;
    m.name = "bomb.d64";
    m.method = kDeflated;
    m.data = fixed_block({0}, (257u << 20) / 258);
    m.uncompressed_size = 1 + (257u << 20) / 258 * 258;
    bomb.members.push_back(m);
  }
  dir.write("bomb.zip", build_zip(bomb));

  struct Case {
    const char* file;
    std::string expected_err;
  };
  const Case cases[] = {
      {"x.d64", "\nErr: not enough memory to load x.d64 (4294967295 bytes)\n"},
      {"claims.zip",
       "\nErr: not enough memory for a.d64 (4294967295 bytes) in zipfile claims.zip, member "
       "skipped\n\nErr: not enough memory for b.d64 (4294967295 bytes) in zipfile claims.zip, "
       "member skipped\n\nErr: not enough memory for c.prg (4294967295 bytes) in zipfile "
       "claims.zip, member skipped\n"},
      {"bomb.zip",
       "\nErr: not enough memory for bomb.d64 (269483839 bytes) in zipfile bomb.zip, "
       "member skipped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> args = {"-cc", "-d", c.file};
    const ProcessResult r = run_quindle(dir, args);
    ASSERT_EQ(r.exit_code, 0) << describe(dir, args, r);
    EXPECT_NE(r.err.find(c.expected_err), std::string::npos) << describe(dir, args, r);
    EXPECT_NE(r.err.find(std::string("\nEmpty: ") + c.file + "\n"), std::string::npos)
        << describe(dir, args, r);
  }
  EXPECT_LT(peak_children_rss_kb(), 100 * 1024) << "a refused size was paid in resident memory";
}

}  // namespace
}  // namespace quindle::test
