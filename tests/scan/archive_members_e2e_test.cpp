// An archive is one image: the fingerprints of all its members, in directory order, on one
// dump line; a damaged member contributes its single whole-buffer CRC.
#include <gtest/gtest.h>

#include "support/d64_builder.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

// Only the offset, start address and name are set; the other slot fields keep the defaults of
// T64Slot.
T64Slot slot(uint32_t data_offset, uint16_t start, const char* name) {
  T64Slot s;
  s.data_offset = data_offset;
  s.start_address = start;
  s.name = name;
  return s;
}

// The three disk files and two tape files have different lengths and pattern seeds, so a swapped,
// missing or repeated CRC changes the expected line.
TEST(ArchiveMembers, DiskThenTapeGiveOneLineWithAllFiveCrcs) {
  const Bytes a = make_prg(0x0801, pattern_bytes(600, 1));
  const Bytes b = make_prg(0x0801, pattern_bytes(30, 2));
  const Bytes c = make_prg(0xC000, pattern_bytes(2000, 3));
  D64Builder disk;
  disk.add_file("A", a);
  disk.add_file("B", b);
  disk.add_file("C", c);

  const Bytes d = pattern_bytes(500, 4);
  const Bytes e = pattern_bytes(80, 5);
  const Bytes tape = T64Builder()
                         .dir_size(2)
                         .slot(slot(128, 0x0801, "D"))
                         .slot(slot(628, 0x1000, "E"))
                         .data(128, d)
                         .data(628, e)
                         .build();
  // A 64-byte header and two 32-byte slots put the first data at 128; 500 bytes of D end at 628,
  // where E starts, and its 80 bytes end at 708.
  ASSERT_EQ(tape.size(), 708u);
  // A tape file is handed out as a PRG: its start address, then its data.
  const Bytes d_prg = make_prg(0x0801, d);
  const Bytes e_prg = make_prg(0x1000, e);

  struct Case {
    const char* title;
    uint16_t method;
  };
  // The CRCs cover the unpacked contents, so both compression methods must give the same line.
  for (const Case& c_ : {Case{"stored", kStored}, Case{"deflated", kDeflated}}) {
    SCOPED_TRACE(c_.title);
    TempDir dir;
    dir.write("games.zip", simple_zip({{"disk.d64", disk.build()}, {"tape.t64", tape}}, c_.method));
    const std::vector<std::string> args = {"-cc", "-d", "games.zip"};
    const ProcessResult r = run_quindle(dir, args);
    std::string rest;
    ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
    // The count 005 is three disk files plus two tape files, and the CRCs follow member order,
    // then directory order within each member.
    EXPECT_EQ(rest, "games.zip;;;;;005" + crc_field(a) + crc_field(b) + crc_field(c) +
                        crc_field(d_prg) + crc_field(e_prg) + "\n")
        << describe(dir, args, r);
    // The whole error stream is compared, so one extra warning fails the test.
    EXPECT_EQ(r.err, dump_banner() + ".\nUnloading Data\n" + dump_summary("1\n") + done_text())
        << describe(dir, args, r);
  }
}

TEST(ArchiveMembers, DamagedMemberGivesItsWholeBufferCrcBesideTheOthers) {
  const Bytes prg = make_prg(0x0801, pattern_bytes(100, 6));
  D64Builder disk;
  disk.add_file("LOOP", pattern_bytes(300, 7));
  disk.loop_directory();
  // Built once, so the bytes packed into the archive are the same ones the expected CRC is taken
  // over.
  const Bytes damaged = disk.build();
  TempDir dir;
  dir.write("mix.zip", simple_zip({{"a.prg", prg}, {"bad.d64", damaged}, {"b.prg", prg}}));
  const std::vector<std::string> args = {"-cc", "-d", "mix.zip"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  // The damaged disk counts as one, giving 1 + 1 + 1 = 003. The equal CRCs of a.prg and b.prg both
  // stay, and b.prg shows that the scan goes on after the damage.
  EXPECT_EQ(rest, "mix.zip;;;;;003" + crc_field(prg) + crc_field(damaged) + crc_field(prg) + "\n")
      << describe(dir, args, r);
}

}  // namespace
}  // namespace quindle::test
