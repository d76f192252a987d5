// ZIP archives as the world writes them, end to end: members made on other systems and with the
// ZIP64 sizes, damaged members named by their CRC, and archives whose members were once refused
// unread, identified by the fingerprint they had then. Archives come from the builder, field by
// field, and from Info-ZIP zip and Python's zipfile, patched where the tool will not write a
// field.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "cache/fingerprint_cache.h"
#include "cache/scan_cache.h"
#include "platform/platform.h"
#include "scan/crc32.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/tools.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

using Tree = std::map<std::string, Bytes>;

const std::string kCorrupt = "The zipfile seems to be corrupt, please check it\n";
const std::string kUnsupported =
    "The format of this zipfile is not supported, please recompress it\n";

// A deflated member as a Unix zip writes it: made by version 3.0 on Unix (3), needing `version`
// with `os` in the high byte.
ZipMemberSpec unix_member(const std::string& name, const Bytes& content, uint8_t version = 20,
                          uint8_t os = 3) {
  ZipMemberSpec m = member(name, content, kDeflated);
  m.version_made = 30;
  m.host_os = 3;
  m.version_needed = version;
  m.os_needed = os;
  return m;
}

Bytes game(uint32_t seed, size_t size = 3000) {
  return make_prg(0x0801, pattern_bytes(size, seed));
}

std::string damaged(const std::string& member, const std::string& archive, const Bytes& read,
                    uint32_t stored) {
  return "Wrn: member " + member + " of " + archive + " is damaged (CRC " + crc_hex(read) +
         ", the archive says " + crc_text(stored) + ")\n";
}

TEST(ZipLayouts, MembersAsTheFormatAllowsThem) {
  const Bytes a = game(1);
  const Bytes b = game(2, 9000);
  Bytes flipped = a;
  flipped[1234] ^= 0x01;
  ZipMemberSpec stored_flipped = member("a.prg", a);
  stored_flipped.data = flipped;
  ZipMemberSpec wrong_crc = member("b.prg", b, kDeflated);
  wrong_crc.crc = 0xCAFEF00D;
  ZipMemberSpec cut = unix_member("b.prg", b);
  Bytes cut_stream = deflate_raw(b);
  cut_stream.resize(cut_stream.size() / 2);
  cut.data = cut_stream;
  cut.crc = 0xCAFEF00D;
  ZipMemberSpec no_zip64_field = member("b.prg", b, kDeflated);
  no_zip64_field.version_needed = 45;
  no_zip64_field.compressed_size = 0xFFFFFFFF;
  no_zip64_field.uncompressed_size = 0xFFFFFFFF;
  ZipMemberSpec other_disk = unix_member("b.prg", b, 45);
  other_disk.disk_start = 1;
  struct Case {
    const char* title;
    Bytes archive;
    std::string out;         // the dump line
    std::string err_middle;  // between the banner and the unload
  };
  const std::string ab = "x.zip;;;;;002;" + crc_hex(a) + ";" + crc_hex(b) + "\n";
  const std::vector<Case> cases = {
      {"made on Unix: OS byte 3", zip_of({member("a.prg", a), unix_member("b.prg", b)}), ab, "."},
      {"version 4.5", zip_of({member("a.prg", a), unix_member("b.prg", b, 45, 0)}), ab, "."},
      {"version 4.5 made on Unix", zip_of({member("a.prg", a), unix_member("b.prg", b, 45)}), ab,
       "."},
      {"any OS byte", zip_of({member("a.prg", a), unix_member("b.prg", b, 20, 0xFF)}), ab, "."},
      {"version 4.6 is refused as before: walked as zeros",
       zip_of({member("a.prg", a), unix_member("b.prg", b, 46)}),
       "x.zip;;;;;002;" + crc_hex(a) + ";" + crc_hex(Bytes(b.size(), 0)) + "\n",
       "Error in zipfile x.zip\n" + kUnsupported + "."},
      {"another disk is refused as before", zip_of({member("a.prg", a), other_disk}),
       "x.zip;;;;;002;" + crc_hex(a) + ";" + crc_hex(Bytes(b.size(), 0)) + "\n",
       "Error in zipfile x.zip\n" + kUnsupported + "."},
      {"ZIP64 sizes in the extra field",
       zip_of({member("a.prg", a), with_zip64_sizes(unix_member("b.prg", b, 45))}), ab, "."},
      {"ZIP64 sizes stated without their field: too large to hold, as before",
       zip_of({member("a.prg", a), no_zip64_field}), "x.zip;;;;;001;" + crc_hex(a) + "\n",
       "\nErr: not enough memory for b.prg (4294967295 bytes) in zipfile x.zip, member "
       "skipped\n."},
      {"a stored member with one flipped byte: named, and known by the bytes read",
       zip_of({stored_flipped, member("b.prg", b)}),
       "x.zip;;;;;002;" + crc_hex(flipped) + ";" + crc_hex(b) + "\n",
       damaged("a.prg", "x.zip", flipped, crc_of(a)) + "."},
      {"a deflated member with a wrong stored CRC", zip_of({member("a.prg", a), wrong_crc}), ab,
       damaged("b.prg", "x.zip", b, 0xCAFEF00D) + "."},
      {"a member that fails to inflate is reported, not called damaged",
       zip_of({member("a.prg", a), cut}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("x.zip", c.archive);
    if (c.out.empty()) {
      // What inflating half a stream leaves is zlib's affair: only the messages are fixed.
      const std::vector<std::string> args = {"-cc", "-d", "x.zip"};
      const ProcessResult r = run_quindle(dir, args);
      EXPECT_EQ(r.err.find("is damaged"), std::string::npos) << describe(dir, args, r);
      EXPECT_NE(r.err.find("Error in zipfile x.zip\n" + kCorrupt + "."), std::string::npos)
          << describe(dir, args, r);
      continue;
    }
    expect_single_file_dump(dir, "x.zip", c.out, c.err_middle);
  }
}

// The warning is said where the member's other messages are: in a scan, between the marks.
TEST(ZipLayouts, TheDamagedMemberWarningInAScanOfEveryMode) {
  const Bytes a = game(3);
  Bytes flipped = a;
  flipped[7] ^= 0x80;
  ZipMemberSpec bad = member("a.prg", a);
  bad.data = flipped;
  TempDir dir;
  dir.write("one.prg", a);
  dir.write("x.zip", zip_of({bad}));
  dir.write("C64.dat", datfile(kVersion, {record_line("Flipped", flipped)}));
  const std::string prefix = dir_prefix(dir);
  const std::string warning = damaged("a.prg", prefix + "x.zip", flipped, crc_of(a));
  for (const char* mode : {"-d", "-i"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> args = {"-cc", mode};
    const ProcessResult r = run_quindle(dir, args);
    // Dir lines of D64 and T64, then the PRG pass with one.prg, four more, then the archive.
    const std::string expected = "Dir: " + prefix + "\nDir: " + prefix + "\nDir: " + prefix +
                                 "\n.Dir: " + prefix + "\nDir: " + prefix + "\nDir: " + prefix +
                                 "\nDir: " + prefix + "\nDir: " + prefix + "\n" + warning + ".";
    EXPECT_NE(r.err.find(expected), std::string::npos) << describe(dir, args, r);
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << "standard output holds no warning";
  }
}

// A shell command in `dir` whose standard error goes into `out` too, so that a failure shows why.
bool shell_with_errors(const TempDir& dir, const std::string& command, std::string* out = nullptr) {
  return shell(dir, command + " 2>&1", out);
}

uint32_t le32_at(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
uint16_t le16_at(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
void put32_at(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The offsets of the central directory headers of an archive without a comment.
std::vector<size_t> central_headers(const Bytes& zip) {
  const size_t ecd = zip.size() - 22;
  EXPECT_EQ(le32_at(zip, ecd), 0x06054B50u) << "not an archive without comment";
  std::vector<size_t> headers;
  size_t at = le32_at(zip, ecd + 16);
  for (uint16_t i = 0; i < le16_at(zip, ecd + 10); ++i) {
    headers.push_back(at);
    at += 46 + size_t{le16_at(zip, at + 28)} + le16_at(zip, at + 30) + le16_at(zip, at + 32);
  }
  return headers;
}

// Sets the version needed of every member, in its central and its local header.
void patch_version_needed(Bytes& zip, uint8_t version, uint8_t os) {
  for (const size_t header : central_headers(zip)) {
    zip[header + 6] = version;
    zip[header + 7] = os;
    const size_t local = le32_at(zip, header + 42);
    zip[local + 4] = version;
    zip[local + 5] = os;
  }
}

std::string dump_of(const TempDir& dir, const std::string& archive, std::string* err) {
  const std::vector<std::string> args = {"-cc", "-d", archive};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  EXPECT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  const std::string head = dump_banner();
  const std::string tail = "\nUnloading Data\n" + dump_summary(rest) + done_text();
  EXPECT_EQ(r.err.substr(0, head.size()), head) << describe(dir, args, r);
  if (r.err.size() >= head.size() + tail.size()) {
    *err = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
  }
  return rest;
}

TEST(ZipLayouts, ArchivesWrittenByRealTools) {
  QUINDLE_NEED_TOOL(zip_tool, "zip", "zip");
  QUINDLE_NEED_TOOL(unzip_tool, "unzip", "unzip");
  QUINDLE_NEED_TOOL(python_tool, "python3", "python3");
  TempDir dir;
  // Both compress, so that zip deflates both.
  std::string listing_text;
  for (int i = 0; i < 300; ++i) listing_text += std::to_string(i * 10) + " PRINT \"A\"\n";
  const Bytes a = make_prg(0x0801, to_bytes(listing_text));
  const Bytes b = make_prg(0x0801, to_bytes(std::string(6000, 'B') + "10 PRINT"));
  dir.write("a.prg", a);
  dir.write("b.prg", b);
  ASSERT_TRUE(shell_with_errors(dir, "zip -q -X -9 unix.zip a.prg b.prg"));
  ASSERT_TRUE(shell_with_errors(dir, "zip -q -X -0 stored.zip a.prg b.prg"));
  ASSERT_TRUE(shell_with_errors(dir, "cat b.prg | zip -q -X piped.zip -"));
  ASSERT_TRUE(shell_with_errors(dir, "zip -q -X -fz zip64.zip a.prg b.prg"));
  const char* script =
      "import zipfile\n"
      "with zipfile.ZipFile('py64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for name in ('a.prg', 'b.prg'):\n"
      "        with z.open(name, 'w', force_zip64=True) as f:\n"
      "            f.write(open(name, 'rb').read())\n"
      "with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.write('a.prg')\n"
      "    z.write('b.prg')\n"
      "for name in ('py64.zip', 'py.zip'):\n"
      "    for info in zipfile.ZipFile(name).infolist():\n"
      "        print(name, info.filename, info.extract_version, info.reserved)\n";
  dir.write("make.py", std::string(script));
  std::string versions;
  ASSERT_TRUE(shell_with_errors(dir, "python3 make.py", &versions)) << versions;
  ASSERT_EQ(versions,
            "py64.zip a.prg 45 0\npy64.zip b.prg 45 0\npy.zip a.prg 20 0\npy.zip b.prg 20 0\n");

  // Info-ZIP's deflated archive with the high byte of the version needed that other systems'
  // tools write; unzip extracts it all the same.
  Bytes unix = dir.read("unix.zip");
  patch_version_needed(unix, 20, 3);
  dir.write("unix3.zip", unix);
  std::string listing;
  ASSERT_TRUE(shell_with_errors(dir, "unzip -t unix3.zip", &listing)) << listing;
  // And with the version needed past 4.5, which is refused as it always was.
  patch_version_needed(unix, 46, 3);
  dir.write("unix46.zip", unix);
  // zip -fz writes the ZIP64 records; its ECD (which says 0xFFFFFFFF for the directory's
  // offset) is given the offset that the ZIP64 end record holds, so that the entries' ZIP64
  // fields are read.
  Bytes zip64 = dir.read("zip64.zip");
  {
    const size_t ecd = zip64.size() - 22;
    const size_t locator = ecd - 20;
    ASSERT_EQ(le32_at(zip64, locator), 0x07064B50u) << "no ZIP64 end locator";
    const size_t record = le32_at(zip64, locator + 8);
    ASSERT_EQ(le32_at(zip64, record), 0x06064B50u) << "no ZIP64 end record";
    ASSERT_EQ(le32_at(zip64, ecd + 16), 0xFFFFFFFFu);
    put32_at(zip64, ecd + 16, le32_at(zip64, record + 48));
    for (const size_t header : central_headers(zip64)) {
      ASSERT_EQ(le32_at(zip64, header + 24), 0xFFFFFFFFu) << "sizes not in the ZIP64 field";
    }
  }
  dir.write("zip64_32.zip", zip64);

  struct Case {
    const char* archive;
    std::string crcs;  // of the dump line
    std::string err;   // what the run says of it
  };
  const std::string both = ";" + crc_hex(a) + ";" + crc_hex(b);
  const std::vector<Case> cases = {
      {"unix3.zip", both, "."},
      {"piped.zip", ";" + crc_hex(b), "Wrn: - has no extension in zipfile piped.zip\n."},
      {"py64.zip", both, "."},
      {"zip64_32.zip", both, "."},
      {"unix46.zip", ";" + crc_hex(Bytes(a.size(), 0)) + ";" + crc_hex(Bytes(b.size(), 0)),
       "Error in zipfile unix46.zip\n" + kUnsupported + "Error in zipfile unix46.zip\n" +
           kUnsupported + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    if (c.err == ".") {
      EXPECT_EQ(unzip_crcs(dir, c.archive), c.crcs) << "quindle and unzip see other members";
    }
    std::string err;
    const std::string line = dump_of(dir, c.archive, &err);
    const size_t count = c.crcs.size() / 9;
    EXPECT_EQ(line, std::string(c.archive) + ";;;;;00" + std::to_string(count) + c.crcs + "\n");
    EXPECT_EQ(err, c.err);
  }

  {
    SCOPED_TRACE("zip -fz as written: its ECD points at the ZIP64 end record, not read");
    const std::vector<std::string> args = {"-cc", "-d", "zip64.zip"};
    const ProcessResult r = run_quindle(dir, args);
    EXPECT_EQ(r.err, dump_banner() + "Error in zipfile zip64.zip\n" + kCorrupt +
                         "\nErr: Unable to open file zip64.zip\n.\nEmpty: zip64.zip\n\nUnloading "
                         "Data\n" +
                         dump_summary("") + done_text())
        << describe(dir, args, r);
  }

  // Damage that unzip -t finds: a flipped byte in a stored member, a stored CRC changed.
  Bytes stored = dir.read("stored.zip");
  const size_t b_header = central_headers(stored)[1];
  const size_t b_local = le32_at(stored, b_header + 42);
  const size_t b_data =
      b_local + 30 + le16_at(stored, b_local + 26) + le16_at(stored, b_local + 28);
  stored[b_data + 100] ^= 0x04;
  dir.write("flipped.zip", stored);
  Bytes flipped_b = b;
  flipped_b[100] ^= 0x04;
  Bytes py = dir.read("py.zip");
  const size_t a_header = central_headers(py)[0];
  put32_at(py, a_header + 16, 0x0BADC0DE);
  put32_at(py, le32_at(py, a_header + 42) + 14, 0x0BADC0DE);  // and in the local header
  dir.write("crc.zip", py);
  struct Damage {
    const char* archive;
    std::string crcs;
    std::string err;
  };
  const Damage damages[] = {
      {"flipped.zip", ";" + crc_hex(a) + ";" + crc_hex(flipped_b),
       damaged("b.prg", "flipped.zip", flipped_b, crc_of(b)) + "."},
      {"crc.zip", both, damaged("a.prg", "crc.zip", a, 0x0BADC0DE) + "."},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.archive);
    std::string test;
    EXPECT_FALSE(shell_with_errors(dir, std::string("unzip -t ") + d.archive, &test));
    EXPECT_NE(test.find("bad CRC"), std::string::npos) << test;
    std::string err;
    EXPECT_EQ(dump_of(dir, d.archive, &err), std::string(d.archive) + ";;;;;002" + d.crcs + "\n");
    EXPECT_EQ(err, d.err);
  }
}

// Identification ------------------------------------------------------------------------------

// Two games of one size in archives made on Unix, which were refused unread and walked as zeros:
// both then had the one fingerprint of 3002 zero bytes, which a datfile made then holds.
struct RefusedBefore {
  Bytes english = game(21);
  Bytes german = game(22);
  Bytes english_zip = zip_of({unix_member("game.prg", english)});
  Bytes german_zip = zip_of({unix_member("spiel.prg", german)});
  uint32_t then = crc_of(Bytes(english.size(), 0));
};

// "<D>" in expected texts stands for the directory as quindle prints it, "<S>" for its separator.
std::string expand(std::string text, const TempDir& dir) {
  const std::string prefix = dir_prefix(dir);
  for (size_t at; (at = text.find("<D>")) != std::string::npos;) text.replace(at, 3, prefix);
  return separated(text);
}

// Standard error of a scan whose archives print `zips` after the last "Dir:" line.
std::string scan(const std::string& zips) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "Dir: <D>\n";
  return text + zips;
}

std::string matched(const std::string& path, const std::string& title) {
  return "\nWrn: " + path + " matched " + title +
         " by the fingerprint of an unextracted member; dump it again to update the datfile\n";
}

struct Summary {
  unsigned images = 2;
  unsigned identified = 2;
  unsigned ren = 0;
  unsigned dupes = 0;
  unsigned unknown = 0;
  unsigned held = 0;
  unsigned records = 1;
};
std::string end(const Summary& s) {
  RunTally tally;
  tally.images = s.images;
  tally.identified = s.identified;
  tally.ren = s.ren;
  tally.dupes = s.dupes;
  tally.unknown = s.unknown;
  tally.held = s.held;
  tally.records = s.records;
  return identifying_end(tally);
}

std::string info(const std::string& path, const std::string& game_title) {
  char text[512];
  std::snprintf(text, sizeof text,
                "\n____________\n%s\nGame: %-50s Crack: %s\nPublisher: %-20s Date: %s",
                path.c_str(), game_title.c_str(), "-", "Ocean", "1986 ");
  return text;
}

DatLine record(const std::string& title, uint32_t crc) {
  return DatLine{title, "Ocean", "", "", "1986", {crc}};
}

struct Case {
  const char* title;
  std::string dat;
  Tree files;  // besides C64.dat
  std::vector<std::string> args;
  std::string out;
  std::string err;
  Tree tree;  // besides C64.dat
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("C64.dat", c.dat);
    for (const auto& [name, content] : c.files) dir.write(name, content);
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.exit_code, 0) << describe(dir, c.args, r);
    EXPECT_EQ(r.out, expand(c.out, dir)) << describe(dir, c.args, r);
    EXPECT_EQ(r.err, expand(c.err, dir)) << describe(dir, c.args, r);
    Tree expected = c.tree;
    expected["C64.dat"] = to_bytes(c.dat);
    EXPECT_EQ(dir.tree(), expected) << describe(dir, c.args, r);
  }
}

TEST(ZipLayouts, ArchivesRefusedBeforeAreIdentifiedByTheFingerprintTheyHadThen) {
  const RefusedBefore g;
  const std::string then = datfile(kVersion, {record("Game", g.then)});
  const std::string now = datfile(kVersion, {record("Game", crc_of(g.english))});
  // Records of both: the true fingerprint is tried first.
  const std::string both =
      datfile(kVersion, {record("Spiel", g.then), record("Game", crc_of(g.english))});
  const Tree files = {{"english.zip", g.english_zip}, {"german.zip", g.german_zip}};
  const Bytes held = have_file(kVersion, {1});
  const std::string banner = disks(2);
  const std::vector<Case> cases = {
      {"-i: both by the fingerprint of then, with the warning",
       then,
       files,
       {"-cc", "-i"},
       info("<D>english.zip", "Game") + info("<D>german.zip", "Game"),
       banner +
           scan("." + matched("<D>english.zip", "Game") + "." + matched("<D>german.zip", "Game")) +
           end({}),
       files},
      {"-r: the first into ren/, the second of that fingerprint left in place, none in dupes/",
       then,
       files,
       {"-cc", "-r"},
       "",
       banner +
           scan("." + matched("<D>english.zip", "Game") + "." + matched("<D>german.zip", "Game")) +
           end({.ren = 1, .held = 1}),
       {{"ren/", {}},
        {"ren/Game.zip", g.english_zip},
        {"german.zip", g.german_zip},
        {"C64have.dat", held},
        {JOURNAL_NAME,
         journal_of({{0, "mkdir", "ren", "", 0},
                     {1, "ren", "english.zip", "ren<S>Game.zip", g.english_zip.size()}})}}},
      {"-r with the record held already: left in place with the warning",
       then,
       {{"german.zip", g.german_zip}, {"C64have.dat", held}},
       {"-cc", "-r"},
       "",
       banner + scan("." + matched("<D>german.zip", "Game")) +
           end({.images = 1, .identified = 1, .held = 1}),
       {{"german.zip", g.german_zip}, {"C64have.dat", held}}},
      {"a record of the true fingerprint: no warning, and the other game is not it",
       now,
       files,
       {"-cc", "-r"},
       "",
       banner + scan("..") + end({.identified = 1, .ren = 1, .unknown = 1, .held = 1}),
       {{"ren/", {}},
        {"ren/Game.zip", g.english_zip},
        {"german.zip", g.german_zip},
        {"C64have.dat", held},
        {JOURNAL_NAME,
         journal_of({{0, "mkdir", "ren", "", 0},
                     {1, "ren", "english.zip", "ren<S>Game.zip", g.english_zip.size()}})}}},
      {"the true fingerprint first, the one of then only when it matches nothing",
       both,
       files,
       {"-cc", "-i"},
       info("<D>english.zip", "Game") + info("<D>german.zip", "Spiel"),
       disks(3) + scan(".." + matched("<D>german.zip", "Spiel")) + end({.records = 2}),
       files},
  };
  run_cases(cases);

  // A dump writes the true fingerprints only, and says nothing of the refusal of then.
  TempDir dir;
  for (const auto& [name, content] : files) dir.write(name, content);
  const std::vector<std::string> args = {"-cc", "-d"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, "english.zip;;;;;001;" + crc_hex(g.english) + "\ngerman.zip;;;;;001;" +
                      crc_hex(g.german) + "\n");
  EXPECT_EQ(r.err,
            dump_banner() + expand(scan(".."), dir) + "\n" + dump_summary(rest) + done_text())
      << describe(dir, args, r);
}

// The same collection with one thread and with eight, and with the fingerprint cache replaying
// every result: the same bytes and the same tree.
TEST(ZipLayouts, ParallelAndCachedRunsGiveTheSameBytes) {
  const RefusedBefore g;
  Bytes flipped = g.english;
  flipped[99] ^= 0x20;
  ZipMemberSpec bad = member("bad.prg", g.english);
  bad.data = flipped;
  Tree files = {{"english.zip", g.english_zip},
                {"german.zip", g.german_zip},
                {"damaged.zip", zip_of({bad, unix_member("b.prg", game(5))})},
                {"newer.zip", zip_of({unix_member("n.prg", game(6), 46)})},
                {"wide.zip", zip_of({with_zip64_sizes(unix_member("w.prg", game(7), 45))})},
                {"loose.prg", game(8)}};
  files["C64.dat"] =
      to_bytes(datfile(kVersion, {record("Game", g.then), record("Damaged", crc_of(flipped)),
                                  record("Loose", crc_of(game(8)))}));
  struct Lane {
    std::vector<std::string> args;
    TempDir one, many, cached, cache;
  };
  std::vector<std::unique_ptr<Lane>> lanes;
  for (const char* mode : {"-d", "-i", "-r"}) {
    auto lane = std::make_unique<Lane>();
    lane->args = {"-cc", mode};
    for (const TempDir* d : {&lane->one, &lane->many, &lane->cached}) {
      for (const auto& [name, content] : files) d->write(name, content);
    }
    lanes.push_back(std::move(lane));
  }
  // Files younger than the cache's racy window are never stored: wait it out once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto relative = [](const ProcessResult& r, const TempDir& dir) {
    std::string out = r.out;
    std::string rest;
    if (split_version_line(out, rest)) out = "<version>\n" + rest;
    std::string both = out + "\n--\n" + r.err;
    const std::string prefix = dir_prefix(dir);
    for (size_t at; (at = both.find(prefix)) != std::string::npos;)
      both.replace(at, prefix.size(), "<D>");
    return both;
  };
  for (const auto& lane : lanes) {
    SCOPED_TRACE(lane->args[1]);
    set_environment("QUINDLE_THREADS", "1");
    const ProcessResult one = run_quindle(lane->one, lane->args);
    set_environment("QUINDLE_THREADS", "8");
    const ProcessResult many = run_quindle(lane->many, lane->args);
    EXPECT_EQ(relative(many, lane->many), relative(one, lane->one));
    EXPECT_TRUE(lane->many.tree() == lane->one.tree()) << "the trees differ";
    EXPECT_NE(one.err.find("is damaged"), std::string::npos) << one.err;
    if (lane->args[1] != "-d") {
      EXPECT_NE(one.err.find("matched Game by the fingerprint of an unextracted member"),
                std::string::npos)
          << one.err;
    }
    // The first cached run fills the cache, the second replays it (a rename run only for the
    // images it left in place).
    set_environment("QUINDLE_CACHE", lane->cache.path().string().c_str());
    set_environment("QUINDLE_THREADS", "1");
    const ProcessResult first = run_quindle(lane->cached, lane->args);
    EXPECT_EQ(relative(first, lane->cached), relative(one, lane->one));
    EXPECT_TRUE(lane->cached.tree() == lane->one.tree()) << "the trees differ";
    if (lane->args[1] == "-r") {
      // Run again on a fresh copy, beside the one moved already, against an uncached rerun.
      set_environment("QUINDLE_CACHE", "off");
      const ProcessResult again_plain = run_quindle(lane->one, lane->args);
      set_environment("QUINDLE_CACHE", lane->cache.path().string().c_str());
      const ProcessResult again = run_quindle(lane->cached, lane->args);
      EXPECT_EQ(relative(again, lane->cached), relative(again_plain, lane->one));
      EXPECT_TRUE(lane->cached.tree() == lane->one.tree()) << "the trees differ";
    } else {
      const ProcessResult second = run_quindle(lane->cached, lane->args);
      EXPECT_EQ(relative(second, lane->cached), relative(one, lane->one));
      // What was replayed: the archive's entry holds both fingerprints.
      std::string bytes;
      for (const auto& [name, content] : lane->cache.tree()) bytes = from_bytes(content);
      const FingerprintCache cache =
          FingerprintCache::parse(bytes, CacheIdentity{dir_prefix(lane->cached), TOOL_VERSION});
      const std::string path = dir_prefix(lane->cached) + "english.zip";
      const std::optional<platform::FileStat> stat = platform::native().stat_entry(path);
      ASSERT_TRUE(stat.has_value());
      ImageFingerprint replayed;
      ASSERT_TRUE(cache.find(path, *stat, replayed)) << "english.zip was not cached";
      EXPECT_EQ(replayed.fingerprint, Fingerprint{crc_of(g.english)});
      EXPECT_EQ(replayed.unextracted_fingerprint, Fingerprint{g.then});
    }
    set_environment("QUINDLE_CACHE", "off");
    set_environment("QUINDLE_THREADS", nullptr);
  }
}

}  // namespace
}  // namespace quindle::test
