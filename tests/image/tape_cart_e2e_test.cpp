// Tapes and cartridges end to end: dump lines, the T64 messages on standard output between
// them, and the whole-buffer fallback of a damaged tape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/crt_builder.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

T64Slot slot(uint32_t offset, uint16_t address, std::string name = "FILE") {
  T64Slot s;
  s.data_offset = offset;
  s.start_address = address;
  s.name = std::move(name);
  return s;
}

CrtChip chip(size_t size, uint32_t seed) {
  CrtChip c;
  c.data = pattern_bytes(size, seed);
  return c;
}

TEST(TapesAndCartridges, DirectoryDumpComparedByteForByte) {
  // A good tape: three files, each its start address and its data.
  const Bytes good = T64Builder()
                         .slot(slot(160, 0x0801))
                         .slot(slot(400, 0xC000))
                         .slot(slot(700, 0x1000))
                         .size(1000)
                         .build();
  Bytes good_after = good;
  const std::vector<Bytes> good_files =
      t64_files(good_after, {{158, 242, 0x0801}, {398, 302, 0xC000}, {698, 302, 0x1000}});
  // A tape whose second file runs past the end: its message, then the CRC of the whole buffer
  // with both address writes in it.
  const Bytes exceeds = T64Builder()
                            .slot(slot(160, 0x0801))
                            .slot(slot(400, 0x0900, "LONGNAMEWITH16CH"))
                            .slot(slot(1200, 0x0A00))
                            .size(1000)
                            .build();
  Bytes exceeds_after = exceeds;
  (void)t64_files(exceeds_after, {{158, 242, 0x0801}, {398, 602, 0x0900}});
  // Slot 1 at data offset 0 with no following slot: the size check fires before any write.
  const Bytes too_big = T64Builder().slot(slot(0, 0x0801)).size(500).build();
  // Out of order: no message, bit 0x80, the CRC of the buffer after its one write.
  const Bytes unordered =
      T64Builder().slot(slot(160, 0x0801)).slot(slot(600, 2)).slot(slot(300, 3)).size(1000).build();
  Bytes unordered_after = unordered;
  (void)t64_files(unordered_after, {{158, 442, 0x0801}, {298, 702, 3}});
  const Bytes cart = CrtBuilder().chip(chip(8192, 1)).chip(chip(8192, 2)).build();
  const Bytes stray = CrtBuilder().chip(chip(8192, 3)).stray(to_bytes("ABCD")).build();

  TempDir dir;
  dir.write("a.t64", good);
  dir.write("b.T64", exceeds);
  dir.write("c.t64", too_big);
  dir.write("d.t64", unordered);
  dir.write("e.crt", cart);
  dir.write("f.CRT", stray);
  const std::vector<std::string> args = {"-cc", "-d"};
  const ProcessResult r = run_quindle(dir, args);

  // A dump's standard output holds the dump lines alone; the tape reader's reports go to
  // standard error, each before its image's mark.
  const std::string expected_out =
      "a.t64;;;;;003" + crc_field(good_files[0]) + crc_field(good_files[1]) +
      crc_field(good_files[2]) + "\n" + "b.T64;;;;;001" + crc_field(exceeds_after) + "\n" +
      "c.t64;;;;;001" + crc_field(too_big) + "\n" + "d.t64;;;;;001" + crc_field(unordered_after) +
      "\n" + "e.crt;;;;;002" + crc_field(Bytes(cart.begin() + 80, cart.begin() + 8272)) +
      crc_field(Bytes(cart.begin() + 8288, cart.end())) + "\n";
  const std::string base = "Dir: " + dir_prefix(dir) + "\n";
  const std::string expected_err =
      dump_banner() + base + base + "." + "Err: file LONGNAMEWITH16CH exceeds tape\n" + "." +
      "\nErr: Not supposed to be here CImageT64::next_file()\n\tif(next_file_size > image_size)\n" +
      ".." + base + base + base + "." + ".\nEmpty: " + dir_prefix(dir) + "f.CRT\n" + base + base +
      base + "\n" + dump_summary(expected_out) + done_text();
  std::string rest;
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, expected_out) << describe(dir, args, r);
  EXPECT_EQ(r.err, expected_err) << describe(dir, args, r);
  // The tape's address writes go to the copy in memory, never back to the file.
  EXPECT_TRUE(dir.read("a.t64") == good) << "the image file was changed";
}

TEST(TapesAndCartridges, SingleFilesDetectedFromContent) {
  // Names without extension: the content says T64 or CRT.
  const Bytes tape = T64Builder().slot(slot(96, 0x0801)).size(200).build();
  Bytes tape_after = tape;
  const std::vector<Bytes> tape_files = t64_files(tape_after, {{94, 106, 0x0801}});
  const Bytes cart = CrtBuilder().chip(chip(256, 4)).build();
  struct Case {
    const char* name;
    Bytes content;
    std::string out;
  };
  const Case cases[] = {
      {"tape", tape, "tape;;;;;001" + crc_field(tape_files[0]) + "\n"},
      {"cart", cart, "cart;;;;;001" + crc_field(Bytes(cart.begin() + 80, cart.end())) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(c.name, c.content);
    expect_single_file_dump(dir, c.name, c.out,
                            "Wrn: can't find extension for " + std::string(c.name) + "\n.");
  }
}

TEST(TapesAndCartridges, WellFormedTapeGivesTheProgramsARealToolExtracts) {
  QUINDLE_NEED_TOOL(cbmconvert, "cbmconvert", "cbmconvert");
  // Three programs back to back behind a three-slot directory, end addresses as a real tape
  // has them.
  const std::vector<std::pair<uint16_t, Bytes>> programs = {{0x0801, pattern_bytes(700, 21)},
                                                            {0xC000, pattern_bytes(123, 22)},
                                                            {0x1000, pattern_bytes(999, 23)}};
  T64Builder builder;
  uint32_t offset = 64 + 32 * 3;
  const char* names[] = {"A", "B", "C"};
  for (size_t n = 0; n < programs.size(); ++n) {
    const auto& [address, data] = programs[n];
    builder.slot(
        {offset, address, static_cast<uint16_t>(address + data.size()), 1, 0x82, names[n]});
    builder.data(offset, data);
    offset += static_cast<uint32_t>(data.size());
  }
  const Bytes tape = builder.build();

  TempDir extracted;
  extracted.write("game.t64", tape);
  const ProcessResult tool = run_process(cbmconvert, {"-N", "-t", "game.t64"}, extracted.path());
  ASSERT_EQ(tool.exit_code, 0) << tool.err;
  std::string expected_out = "game.t64;;;;;003";
  for (const char* file : {"a.prg", "b.prg", "c.prg"}) {
    const Bytes prg = extracted.read(file);
    ASSERT_FALSE(prg.empty()) << "cbmconvert wrote no " << file;
    expected_out += crc_field(prg);
  }
  expected_out += "\n";

  TempDir dir;
  dir.write("game.t64", tape);
  const std::vector<std::string> args = {"-cc", "-d", "game.t64"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, expected_out) << "each entry's CRC is that of the program as extracted";
}

}  // namespace
}  // namespace quindle::test
