// A collector's whole workflow on images made by real tools: cbmconvert writes the disks,
// Info-ZIP zip archives one of them; dump, fill in the datfile, identify, rename, and a second
// copy of a held disk goes to dupes/. Every stream and the resulting tree byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

std::string info_block(const std::string& path, const std::string& title, const std::string& crack,
                       const std::string& publisher, const std::string& date) {
  char block[512];
  std::snprintf(block, sizeof block,
                "\n____________\n%s\nGame: %-50s Crack: %s\nPublisher: %-20s Date: %s",
                path.c_str(), title.c_str(), crack.c_str(), publisher.c_str(), date.c_str());
  return block;
}

std::string scan_err(const TempDir& dir, const std::string& d64_marks,
                     const std::string& zip_marks) {
  const std::string base = "Dir: " + dir_prefix(dir) + "\n";
  return base + d64_marks + base + base + base + base + base + base + base + zip_marks;
}

TEST(RealToolsRoundTrip, DumpFillInIdentifyRenameAndDupes) {
  QUINDLE_NEED_TOOL(cbmconvert, "cbmconvert", "cbmconvert");
  QUINDLE_NEED_TOOL(zip, "zip", "zip");

  TempDir dir;
  const Bytes one = make_prg(0x0801, pattern_bytes(3000, 1));
  const Bytes two = make_prg(0xC000, pattern_bytes(254 * 2 - 2, 2));  // exactly two full sectors
  const Bytes three = make_prg(0x1000, pattern_bytes(1, 3));
  const Bytes four = make_prg(0x0801, pattern_bytes(9000, 4));
  const Bytes five = make_prg(0x0801, pattern_bytes(77, 5));
  dir.write("one.prg", one);
  dir.write("two.prg", two);
  dir.write("three.prg", three);
  dir.write("four.prg", four);
  dir.write("five.prg", five);
  // cbmconvert names the files after their base names and writes them in argument order.
  ASSERT_EQ(
      run_process(cbmconvert, {"-v0", "-D4", "alpha.d64", "-n", "one.prg", "two.prg", "three.prg"},
                  dir.path())
          .exit_code,
      0);
  ASSERT_EQ(
      run_process(cbmconvert, {"-v0", "-D4", "gamma.d64", "-n", "four.prg", "five.prg"}, dir.path())
          .exit_code,
      0);
  ASSERT_EQ(run_process(zip, {"-q", "gamma.zip", "gamma.d64"}, dir.path()).exit_code, 0);
  for (const char* name :
       {"one.prg", "two.prg", "three.prg", "four.prg", "five.prg", "gamma.d64"}) {
    std::filesystem::remove(dir.path() / name);
  }
  const Bytes alpha = dir.read("alpha.d64");

  // Dump: one line per image, the CRCs of the programs in directory order.
  const ProcessResult dump = run_quindle(dir, {"-cc", "-d"});
  std::string lines;
  ASSERT_TRUE(split_version_line(dump.out, lines)) << describe(dir, {"-cc", "-d"}, dump);
  const std::string alpha_crcs = crc_field(one) + crc_field(two) + crc_field(three);
  const std::string gamma_crcs = crc_field(four) + crc_field(five);
  EXPECT_EQ(lines, "alpha.d64;;;;;003" + alpha_crcs + "\ngamma.zip;;;;;002" + gamma_crcs + "\n");
  EXPECT_EQ(dump.err,
            dump_banner() + scan_err(dir, ".", ".") + "\n" + dump_summary(lines) + done_text());

  // Fill in the skeleton as a collector would, keeping the dump's own version line.
  const std::string version = dump.out.substr(0, 9);
  dir.write("C64.dat", version + "Alpha;Quindle Soft;1541;Beta;1985;003" + alpha_crcs +
                           "\nGamma;Ocean;;;;002" + gamma_crcs + "\n");

  const ProcessResult info = run_quindle(dir, {"-cc", "-i"});
  EXPECT_EQ(info.out, info_block(dir_prefix(dir) + "alpha.d64", "Alpha", "1541-Beta",
                                 "Quindle Soft", "1985 ") +
                          info_block(dir_prefix(dir) + "gamma.zip", "Gamma", "-", "Ocean", ""))
      << describe(dir, {"-cc", "-i"}, info);
  EXPECT_EQ(info.err, disks(3) + scan_err(dir, ".", ".") +
                          identifying_end({.images = 2, .identified = 2, .records = 2}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "C64have.dat"))
      << "information mode holds nothing";

  const ProcessResult rename = run_quindle(dir, {"-cc", "-r"});
  EXPECT_EQ(rename.out, "") << describe(dir, {"-cc", "-r"}, rename);
  EXPECT_EQ(rename.err,
            disks(3) + scan_err(dir, ".", ".") +
                identifying_end({.images = 2, .identified = 2, .ren = 2, .held = 2, .records = 2}));
  const std::string sep(1, separator());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "alpha.d64"));
  EXPECT_EQ(dir.read("ren" + sep + "Alpha (Beta).d64"), alpha) << "the image moved unchanged";
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ren" / "Gamma.zip"));
  EXPECT_EQ(dir.read("C64have.dat"), to_bytes(version + std::string("\x01\x00\x02\x00", 4)));

  // A second copy of Alpha in a later run: the have file says it is held, so it goes to dupes.
  dir.write("copy.d64", alpha);
  const ProcessResult again = run_quindle(dir, {"-cc", "-r"});
  EXPECT_EQ(again.err, disks(3) + scan_err(dir, ".", "") +
                           identifying_end(
                               {.images = 1, .identified = 1, .dupes = 1, .held = 2, .records = 2}))
      << describe(dir, {"-cc", "-r"}, again);
  EXPECT_EQ(dir.read("dupes" + sep + "Alpha (Beta).d64"), alpha);
  EXPECT_EQ(dir.read("ren" + sep + "Alpha (Beta).d64"), alpha) << "the held copy stays in ren/";
  EXPECT_EQ(dir.read("C64have.dat"), to_bytes(version + std::string("\x01\x00\x02\x00", 4)));
}

}  // namespace
}  // namespace quindle::test
