// Loose files end to end: what each kind of file prints on both streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "scan/dump_line.h"
#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
using quindle::Fingerprint;
using quindle::format_dump_line;
namespace {

// One run of the program on one argument. The argument is kept apart from file_name so that a case
// can name something that was never written as a file.
struct LooseCase {
  const char* title;
  std::string file_name;  // written into the directory unless content is missing
  bool write_file;
  Bytes content;
  std::string argument;             // the name given on the command line
  std::string expected_out;         // after the version line
  std::string expected_err_middle;  // between the banner and "\nUnloading Data\n"
};

TEST(LooseFiles, SingleFileDumpRuns) {
  const Bytes prg = make_prg(0x0801, pattern_bytes(1000, 11));
  const Bytes program = make_prg(0xC000, pattern_bytes(77, 12));
  // The expected CRC is taken over program and not over p00, which shows that the wrapper's header
  // stays out of the fingerprint.
  const Bytes p00 = make_p00("GAME", program);
  Bytes tap = to_bytes("C64-TAPE-RAW");
  tap.insert(tap.end(), 100, 0x30);
  // The PRG and TAP rows take the CRC over the whole file, and 352441C2 is the CRC-32 of the bytes
  // "abc". The empty PRG and the 26-byte P00 give no dump line, only the Empty report.
  const LooseCase cases[] = {
      {"abc example", "x.prg", true, to_bytes("abc"), "x.prg", "x.prg;;;;;001;352441C2\n", "."},
      {"PRG", "game.PRG", true, prg, "game.PRG", "game.PRG;;;;;001;" + crc_hex(prg) + "\n", "."},
      {"P00 without its header", "game.p00", true, p00, "game.p00",
       "game.p00;;;;;001;" + crc_hex(program) + "\n", "."},
      {"TAP whole", "tape.tap", true, tap, "tape.tap", "tape.tap;;;;;001;" + crc_hex(tap) + "\n",
       "."},
      {"0-byte PRG", "empty.prg", true, {}, "empty.prg", "", ".\nEmpty: empty.prg\n"},
      {"26-byte P00", "short.p00", true, Bytes(26, 0), "short.p00", "", ".\nEmpty: short.p00\n"},
      {"missing file",
       "",
       false,
       {},
       "nothere.prg",
       "",
       "\nErr: Unable to open file nothere.prg\n.\nEmpty: nothere.prg\n"},
      {"no extension, detected as PRG", "noext", true, prg, "noext",
       "noext;;;;;001;" + crc_hex(prg) + "\n", "Wrn: can't find extension for noext\n."},
      {"no extension, undetectable", "plain", true, to_bytes("hello"), "plain", "",
       "Wrn: can't find extension for plain\n"},  // no reader: status 32, nothing more
      {"extension outside the table", "readme.txt", true, to_bytes("hello"), "readme.txt", "",
       "\nErr: Unable to open file readme.txt\n.\nEmpty: readme.txt\n"},
      {"a directory named like an image",
       "",
       false,
       {},
       "old.prg",
       "",
       "\nErr: Unable to open file old.prg\n.\nEmpty: old.prg\n"},
      {"name in a subdirectory", "sub/x.prg", true, to_bytes("abc"), "sub/x.prg",
       "sub/x.prg;;;;;001;352441C2\n", "."},
  };
  for (const LooseCase& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh directory for each case keeps the files of earlier cases away from the run.
    TempDir dir;
    if (c.write_file) dir.write(c.file_name, c.content);
    // This case and the missing file both have write_file false, so the argument is what tells
    // them apart.
    if (c.argument == "old.prg") dir.make_dir("old.prg");
    expect_single_file_dump(dir, c.argument, c.expected_out, c.expected_err_middle);
  }
}

TEST(LooseFiles, DumpLineCountHasAtLeastThreeDigits) {
  // Over the driver's own formatter: 1234 values print all their digits, CRCs keep leading zeros.
  Fingerprint many(1234, 0xABCD);
  const std::string line = format_dump_line("big.d64", many);
  // The 22 characters are 7 of name, 5 semicolons, 4 digits of count, 1 semicolon and the first 5
  // digits of 0000ABCD.
  EXPECT_EQ(line.substr(0, 22), "big.d64;;;;;1234;0000A");
  EXPECT_EQ(format_dump_line("a.prg", {0x1}), "a.prg;;;;;001;00000001\n");
}

// The line as printf's "%03u" and "%08X" made it, against the driver's own digits.
std::string printf_dump_line(const std::string& name, const Fingerprint& fingerprint) {
  std::string line = name;
  // The name loses the characters that would split the line or its fields: "semi;colon" becomes
  // "semi_colon".
  for (char& c : line) {
    if (c == ';' || c == '\n' || c == '\r') c = '_';
  }
  // Sixteen bytes just hold the longest count field: 5 semicolons, 10 digits of a 32-bit number
  // and the terminator. A CRC field needs 10.
  char field[16];
  std::snprintf(field, sizeof field, ";;;;;%03u", static_cast<unsigned>(fingerprint.size()));
  line += field;
  for (uint32_t crc : fingerprint) {
    std::snprintf(field, sizeof field, ";%08X", static_cast<unsigned>(crc));
    line += field;
  }
  return line + "\n";
}

TEST(LooseFiles, DumpLineDigitsEqualPrintfs) {
  const uint32_t crcs[] = {0x0u,        0x1u,        0xFu,        0x10u,       0xA0B0C0D0u,
                           0x0A0B0C0Du, 0x12345678u, 0xDEADBEEFu, 0x7FFFFFFFu, 0xFFFFFFFFu};
  // The counts sit on both sides of each change in the number of digits, such as 9 and 10 or 999
  // and 1000. A count of 0 must give 000 and no CRC field.
  for (size_t count : {0u, 1u, 2u, 9u, 10u, 11u, 99u, 100u, 101u, 999u, 1000u, 10000u, 100001u}) {
    Fingerprint fingerprint(count);
    for (size_t i = 0; i < count; ++i) {
      // The samples repeat every ten values, and the XOR with the round number varies them: value
      // 13 is 0x10 ^ 1, or 0x11.
      fingerprint[i] = crcs[i % std::size(crcs)] ^ static_cast<uint32_t>(i / std::size(crcs));
    }
    for (const std::string name : {"", "a.d64", "semi;colon\nline\rbreak.t64"}) {
      SCOPED_TRACE(testing::Message() << count << " values, name " << name);
      EXPECT_EQ(format_dump_line(name, fingerprint), printf_dump_line(name, fingerprint));
    }
  }
}

}  // namespace
}  // namespace quindle::test
