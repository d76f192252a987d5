// Disk images end to end: the dump lines of D64 and G64 files, built in code and written by
// Debian's cbmconvert.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/d64_builder.h"
#include "support/e2e.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

// The first two bytes become the little-endian load address 0x0801, so n must be at least 2. The
// seed picks the pattern of the other bytes.
Bytes program(size_t n, uint32_t seed) {
  Bytes p = pattern_bytes(n, seed);
  p[0] = 0x01;
  p[1] = 0x08;
  return p;
}

// The 256 bytes a converted image holds where a sector was not found. Read as a chain link, its
// start names track 75 (0x4B), which a 35-track disk does not have, so a file running through such
// a sector breaks there.
Bytes filler_sector() {
  Bytes s(256, 0x01);
  s[0] = 0x4B;
  return s;
}

const std::string BAD_LINK = "\nErr: Bad T/S link, file is truncated\n";

struct DiskCase {
  const char* title;
  std::string name;
  Bytes content;
  std::string expected_out;         // after the version line
  std::string expected_err_middle;  // between the banner and "\nUnloading Data\n"
};

// Runs `quindle -cc -d name` over `content` and compares both streams byte for byte.
void expect_dump(const DiskCase& c) {
  SCOPED_TRACE(c.title);
  TempDir dir;
  dir.write(c.name, c.content);
  const std::vector<std::string> args = {"-cc", "-d", c.name};
  const ProcessResult r = run_quindle(dir, args);
  EXPECT_EQ(r.exit_code, 0);
  std::string rest;
  // A failed ASSERT leaves only this helper, so the caller still goes on to its next row.
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, c.expected_out) << describe(dir, args, r);
  // The summary on stderr is derived from the expected stdout, so a row states its CRC line only
  // once.
  EXPECT_EQ(r.err, dump_banner() + c.expected_err_middle + "\nUnloading Data\n" +
                       dump_summary(c.expected_out) + done_text())
      << describe(dir, args, r);
}

TEST(DiskImages, DumpLinesOfBuiltImages) {
  // A sector carries 254 data bytes, so a takes 3 sectors, b exactly 3 (762 = 3 * 254) and c 12.
  // b_chain[1] below is therefore the middle sector of its file.
  const Bytes a = program(700, 31), b = program(762, 32), c = program(3000, 33);
  D64Builder disk;
  disk.add_file("A", a);
  const auto b_chain = disk.add_file("B", b);
  const auto c_chain = disk.add_file("C", c);
  const Bytes d64 = disk.build();
  const std::string three = ";;;;;003" + crc_field(a) + crc_field(b) + crc_field(c) + "\n";

  // Each damaged disk starts from its own copy of the builder, which keeps disk intact for the
  // images built later.
  D64Builder broken = disk;
  // Track 1 has sectors 0 to 20, so a link to sector 22 leads nowhere.
  broken.link(c_chain[0], {1, 22});  // the third file's read fails after two files came out
  const Bytes broken_d64 = broken.build();
  D64Builder cut = disk;
  // Next track 0 marks the last sector of a chain, and the second byte then gives the index of its
  // last used byte: 2 leaves byte 2 alone as data.
  cut.link(b_chain[0], {0, 2});  // a one-data-byte second file: its computed size is 0
  const Bytes with_errors = disk.build_with_error_bytes(1);

  const Bytes g64 = G64Builder(d64).build();
  G64Builder spoilt(d64);
  spoilt.spoil_checksum(b_chain[1]);
  G64Builder lost(d64);
  lost.drop_sector(b_chain[1]);
  const Bytes lost_g64 = lost.build();
  // What the conversion leaves in the buffer: the D64 with filler and the error block, then
  // the rest of the G64 bytes.
  Bytes lost_buffer = d64;
  const Bytes filler = filler_sector();
  std::copy(filler.begin(), filler.end(),
            lost_buffer.begin() +
                static_cast<std::ptrdiff_t>(d64_offset(b_chain[1].track, b_chain[1].sector)));
  Bytes error_block(683, 1);
  // A 35-track D64 has 683 sectors and the block holds one code for each: 0 for the lost sector, 1
  // for the rest.
  error_block[d64_offset(b_chain[1].track, b_chain[1].sector) / 256] = 0;
  lost_buffer.insert(lost_buffer.end(), error_block.begin(), error_block.end());
  // The conversion overwrites 174848 + 683 = 175531 bytes; the G64 bytes behind them stay in
  // place.
  lost_buffer.insert(lost_buffer.end(), lost_g64.begin() + 175531, lost_g64.end());

  const DiskCase cases[] = {
      {"D64: one CRC per file in directory order", "disk.d64", d64, "disk.d64" + three, "."},
      {"D64 with error bytes: the same files", "errors.D64", with_errors, "errors.D64" + three,
       "."},
      {"D64 damaged after two files: one CRC of the whole buffer", "broken.d64", broken_d64,
       "broken.d64;;;;;001" + crc_field(broken_d64) + "\n", BAD_LINK + "."},
      {"D64 whose walk ends early without damage", "cut.d64", cut.build(),
       "cut.d64;;;;;001" + crc_field(a) + "\n", "."},
      {"a buffer too short for a directory", "tiny.d64", Bytes(1000, 0x12),
       "tiny.d64;;;;;001" + crc_field(Bytes(1000, 0x12)) + "\n", "."},
      {"an empty D64 file", "empty.d64", {}, "empty.d64;;;;;001;00000000\n", "."},
      {"G64 of the same disk: the same CRCs", "disk.g64", g64, "disk.g64" + three, "."},
      {"G64 with a wrong checksum: the data are kept", "spoilt.g64", spoilt.build(),
       "spoilt.g64" + three, "."},
      {"G64 with a lost sector: one CRC of the whole changed buffer", "lost.g64", lost_g64,
       "lost.g64;;;;;001" + crc_field(lost_buffer) + "\n", BAD_LINK + "."},
      {"G64 shorter than a D64: no reader, nothing printed", "short.g64",
       Bytes(g64.begin(), g64.begin() + 174847), "", ""},
  };
  for (const DiskCase& row : cases) expect_dump(row);
}

TEST(DiskImages, CbmconvertImagesGiveTheCrcsOfTheirFiles) {
  QUINDLE_NEED_TOOL(cbmconvert, "cbmconvert", "cbmconvert");
  // Sizes around the sector boundaries: 2 bytes, one sector, one byte more, three sectors.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"alpha.prg", program(500, 41)}, {"beta.prg", program(762, 42)},
      {"gamma.prg", program(2, 43)},   {"delta.prg", program(254, 44)},
      {"eps.prg", program(255, 45)},   {"zeta.prg", program(6000, 46)},
  };
  TempDir dir;
  std::vector<std::string> args = {"-n", "-D4", "disk.d64"};
  char count[16];
  // Six files give ;006, which completes the four semicolons of the next line to ;;;;;006.
  std::snprintf(count, sizeof count, ";%03zu", files.size());
  std::string expected = std::string(";;;;") + count;
  // File arguments and CRCs are collected in one pass because the dump lists the CRCs in directory
  // order, which has to match the order given to cbmconvert.
  for (const auto& [name, content] : files) {
    dir.write(name, content);
    args.push_back(name);
    expected += crc_field(content);
  }
  expected += "\n";
  const ProcessResult made = run_process(cbmconvert, args, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const Bytes d64 = dir.read("disk.d64");
  ASSERT_EQ(d64.size(), 174848u) << "cbmconvert wrote no 35-track image";

  const DiskCase d64_case{"cbmconvert's D64", "disk.d64", d64, "disk.d64" + expected, "."};
  expect_dump(d64_case);
  const DiskCase g64_case{"a G64 made from cbmconvert's D64", "disk.g64", G64Builder(d64).build(),
                          "disk.g64" + expected, "."};
  expect_dump(g64_case);
}

}  // namespace
}  // namespace quindle::test
