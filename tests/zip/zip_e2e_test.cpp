// ZIP archives end to end: one fingerprint per archive, member by member, with every report in
// its place on both streams; archives made here field by field and by real zip tools.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "scan/crc32.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/tools.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

// Checks what the scanner prints for whole ZIP archives by running it as a separate process on
// files in a fresh temporary directory. A test builds or has a tool write an archive, starts a
// dump with "-cc -d", cuts the version line off standard output, and compares the remaining dump
// lines and standard error as exact text. Expected fingerprints come from CRCs computed here, or
// from what unzip lists for archives made by real tools. The larger table goes through run_cases;
// tests that need a directory scan, a memory limit or external tools drive the process themselves.
const std::string kCorrupt = "The zipfile seems to be corrupt, please check it\n";
// Both texts end in their own newline, so a "." appended in an expectation stands at the start of
// the next line, and an appended "\nErr:" leaves a blank line before it.
const std::string kUnsupported =
    "The format of this zipfile is not supported, please recompress it\n";

Bytes text(const std::string& s) {
  return to_bytes(s);
}

// A PRG whose body repeats, so that deflate has something to do.
Bytes basic_prg(int lines) {
  std::string body;
  for (int i = 0; i < lines; ++i)
    body += std::to_string(10 * i) + " PRINT \"LINE " + std::to_string(i) + "\"\n";
  return make_prg(0x0801, to_bytes(body));
}

// One archive together with the exact output of a dump of that file alone. An empty expected_out
// means that the archive gets no dump line.
struct ArchiveCase {
  const char* title;
  std::string file_name;  // also the command-line argument
  Bytes archive;
  std::string expected_out;         // after the version line
  std::string expected_err_middle;  // between the banner and "\nUnloading Data\n"
};

// Each case gets its own directory, so many of them can share the name x.zip without meeting
// another case's file. The title in the trace is what tells them apart in a failure.
void run_cases(const std::vector<ArchiveCase>& cases) {
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write(c.file_name, c.archive);
    expect_single_file_dump(dir, c.file_name, c.expected_out, c.expected_err_middle);
    // Read back after the run, because the dump must leave its input byte for byte as it was.
    EXPECT_EQ(dir.read(c.file_name), c.archive) << "the archive was changed";
  }
}

TEST(ZipEndToEnd, OneFingerprintPerArchive) {
  const Bytes prg = basic_prg(40);
  const Bytes program = make_prg(0xC000, pattern_bytes(300, 4));
  // The P00 wraps this program, and the expected CRC below is that of the program alone: the
  // wrapper does not enter the fingerprint. A TAP member, by contrast, counts with all its bytes.
  const Bytes p00 = make_p00("TOOL", program);
  Bytes tap = text("C64-TAPE-RAW");
  tap.insert(tap.end(), 2000, 0x2F);
  const Bytes noext = make_prg(0x0801, text("detected"));

  // A member whose extraction fails is still walked; what was not written is 0.
  ZipMemberSpec wrong_size = member("short.prg", prg);
  // The member is stored, so its two sizes ought to agree. With 100 stated, extraction refuses to
  // copy, and the fingerprint is the CRC of 100 zero bytes.
  wrong_size.uncompressed_size = 100;
  Bytes partial_content = pattern_bytes(1000, 8);
  // 1000 bytes in blocks of 300 make four stored blocks, each behind a 5-byte header. The first
  // block fills stream bytes 0 to 304, so the second header starts at 305 with its type byte and
  // the low byte of LEN follows at 306.
  Bytes partial_stream = deflate_stored_blocks(partial_content, 300);
  partial_stream[305 + 1] ^= 0xFF;  // the second block's LEN no longer matches its NLEN
  ZipMemberSpec partial = member("partial.prg", partial_content, kDeflated);
  partial.data = partial_stream;
  // Only the first block comes out before inflate fails. The other 700 bytes keep the zeros of the
  // buffer, and the fingerprint covers all 1000.
  Bytes partial_expected(partial_content.begin(), partial_content.begin() + 300);
  partial_expected.resize(1000, 0);

  ZipSpec stray;
  stray.members = {member("one.prg", prg)};
  // The one member is listed before these bytes, so its CRC is still printed; the report comes
  // when the walk tries to go on behind it.
  stray.cd_tail = Bytes(10, 0);

  // A dump line is the file name, five semicolons, the number of fingerprints in three digits,
  // then the CRCs in directory order. On standard error a finished archive leaves a ".", followed
  // by "Empty:" if it gave no fingerprint. An archive given up on the way, through a nested zip or
  // a member with neither extension nor bytes, leaves no dump line, no "." and no "Empty:", even
  // though game.prg before it was good.
  std::vector<ArchiveCase> cases = {
      {"PRG, P00 and TAP members, stored and deflated", "x.zip",
       zip_of({member("a.prg", prg), member("b.p00", p00, kDeflated),
               member("c.tap", tap, kDeflated)}),
       "x.zip;;;;;003;" + crc_hex(prg) + ";" + crc_hex(program) + ";" + crc_hex(tap) + "\n", "."},
      {"members keep directory order", "order.ZIP",
       zip_of({member("z.prg", tap), member("a.prg", prg)}),
       "order.ZIP;;;;;002;" + crc_hex(tap) + ";" + crc_hex(prg) + "\n", "."},
      {"readme.txt is skipped", "x.zip",
       zip_of({member("readme.txt", text("hi")), member("game.prg", prg, kDeflated)}),
       "x.zip;;;;;001;" + crc_hex(prg) + "\n", "."},
      {"nested zip: nothing at all for the archive", "x.zip",
       zip_of({member("game.prg", prg), member("inner.zip", zip_of({member("i.prg", prg)}))}), "",
       ""},
      {"folder entry games/ is passed over", "x.zip",
       zip_of({member("game.prg", prg), member("games/", {}), member("late.prg", tap)}),
       "x.zip;;;;;002;" + crc_hex(prg) + ";" + crc_hex(tap) + "\n", "."},
      {"only folder entries", "x.zip", zip_of({member("games/", {}), member("__MACOSX/", {})}), "",
       ".\nEmpty: x.zip\n"},
      {"a name ending in '/' that holds bytes is detected from them", "x.zip",
       zip_of({member("games/", noext)}), "x.zip;;;;;001;" + crc_hex(noext) + "\n",
       "Wrn: games/ has no extension in zipfile x.zip\n."},
      {"games without '/' and without bytes: no reader for the archive", "x.zip",
       zip_of({member("game.prg", prg), member("games", {}), member("late.prg", prg)}),
       "",  // 0 bytes stored: the read of nothing fails
       "Wrn: games has no extension in zipfile x.zip\nError in zipfile x.zip\n" + kCorrupt},
      {"member without extension detected from its content", "x.zip",
       zip_of({member("GAME", noext, kDeflated)}), "x.zip;;;;;001;" + crc_hex(noext) + "\n",
       "Wrn: GAME has no extension in zipfile x.zip\n."},
      {"member name read up to its zero byte", "x.zip",
       zip_of({member(std::string("GAME\0.prg", 9), noext)}),
       "x.zip;;;;;001;" + crc_hex(noext) + "\n", "Wrn: GAME has no extension in zipfile x.zip\n."},
      {"all members outside the table", "x.zip",
       zip_of({member("readme.txt", text("hi")), member("file_id.diz", text("x")),
               member("pic.gif", text("GIF89a"))}),
       "", ".\nEmpty: x.zip\n"},
      {"a 0-byte PRG member yields nothing", "x.zip", zip_of({member("e.prg", {}, kDeflated)}), "",
       ".\nEmpty: x.zip\n"},
      {"archive without entries", "x.zip", build_zip(ZipSpec{}), "",
       "Error in zipfile x.zip\n" + kUnsupported +
           "\nErr: Unable to open file x.zip\n.\nEmpty: x.zip\n"},
      {"0-byte .zip",
       "x.zip",
       {},
       "",
       "Error in zipfile x.zip\n" + kCorrupt +
           "\nErr: Unable to open file x.zip\n.\nEmpty: x.zip\n"},
      {"random bytes named .zip", "x.zip", pattern_bytes(5000, 77), "",
       "Error in zipfile x.zip\n" + kCorrupt +
           "\nErr: Unable to open file x.zip\n.\nEmpty: x.zip\n"},
      {"name ending in '.' is an archive", "game.", zip_of({member("g.prg", prg)}),
       "game.;;;;;001;" + crc_hex(prg) + "\n", "."},
      {"name ending in '.' that is no archive", "text.", text("hello"), "",
       "Error in zipfile text.\n" + kCorrupt +
           "\nErr: Unable to open file text.\n.\nEmpty: text.\n"},
      {".zipx and .Zi are archives too", "a.zipx", zip_of({member("g.prg", prg)}),
       "a.zipx;;;;;001;" + crc_hex(prg) + "\n", "."},
      {".Zi", "b.Zi", zip_of({member("g.prg", prg)}), "b.Zi;;;;;001;" + crc_hex(prg) + "\n", "."},
      {"stored sizes differ: the member is walked from zeros", "x.zip", zip_of({wrong_size}),
       "x.zip;;;;;001;" + crc_hex(Bytes(100, 0)) + "\n",
       "Error in zipfile x.zip\n" + kCorrupt + "."},
      {"inflate stops halfway: the rest of the member is 0", "x.zip", zip_of({partial}),
       "x.zip;;;;;001;" + crc_hex(partial_expected) + "\n",
       "Error in zipfile x.zip\n" + kCorrupt + "."},
      {"unsupported member is walked from zeros", "x.zip", zip_of({[&] {
         ZipMemberSpec m = member("new.prg", prg, kDeflated);
         // One above 45, the highest version with which the extraction tests still get a deflated
         // member out. The stated size stays, so the CRC is taken over as many zeros as the PRG
         // has bytes.
         m.version_needed = 46;
         return m;
       }()}),
       "x.zip;;;;;001;" + crc_hex(Bytes(prg.size(), 0)) + "\n",
       "Error in zipfile x.zip\n" + kUnsupported + "."},
      {"stray bytes after the directory end the walk with a report", "x.zip", build_zip(stray),
       "x.zip;;;;;001;" + crc_hex(prg) + "\n", "Error in zipfile x.zip\n" + kCorrupt + "."},
      {"cd_size of 4 GiB", "x.zip",
       [&] {
         ZipSpec s;
         s.members = {member("one.prg", prg)};
         // The archive is refused on opening, so the sound member in it is never reached and no
         // dump line appears.
         s.cd_size = 0xFFFFFFFF;
         return build_zip(s);
       }(),
       "",
       "Error in zipfile x.zip\n" + kCorrupt +
           "\nErr: Unable to open file x.zip\n.\nEmpty: x.zip\n"},
  };
  run_cases(cases);
}

// The reports go to standard error in a dump, each before its archive's mark: standard output
// holds the version line and the dump lines alone, and loads as a datfile.
TEST(ZipEndToEnd, ReportsGoToStandardErrorInADumpScan) {
  const Bytes prg = basic_prg(10);
  TempDir dir;
  dir.write("a.prg", prg);
  ZipMemberSpec bad = member("bad.prg", prg);
  // Differs from the stated uncompressed size, so nothing is copied and b.zip is fingerprinted
  // from zeros.
  bad.compressed_size = 3;
  dir.write("b.zip", zip_of({bad}));
  dir.write("c.zip", zip_of({member("c.prg", prg, kDeflated), member("d.prg", text("abc"))}));
  // The name x.zip is enough to make this a nested archive; its two bytes are no archive at all.
  // d.zip then vanishes from both streams, and the good d.prg in it with it.
  dir.write("d.zip", zip_of({member("d.prg", prg), member("x.zip", text("PK"))}));
  dir.write("e.zip", text("not a zip"));
  dir.write("f.zip", zip_of({member("NOEXT", prg)}));  // warned about by archive name, not path
  const std::vector<std::string> args = {"-cc", "-d"};
  const ProcessResult r = run_quindle(dir, args);
  const std::string prefix = dir_prefix(dir);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  // 352441C2 is the CRC-32 of "abc", written out so that one value here does not depend on
  // crc_hex.
  EXPECT_EQ(rest, "a.prg;;;;;001;" + crc_hex(prg) + "\n" +                       //
                      "b.zip;;;;;001;" + crc_hex(Bytes(prg.size(), 0)) + "\n" +  //
                      "c.zip;;;;;002;" + crc_hex(prg) + ";352441C2\n" +          //
                      "f.zip;;;;;001;" + crc_hex(prg) + "\n")
      << describe(dir, args, r);
  const std::string base = "Dir: " + prefix + "\n";
  // The directory is announced eight times. The mark of a.prg falls after the third, everything
  // about the archives after the eighth. The ".." behind the report on b.zip is the mark of b.zip
  // and then that of c.zip; d.zip has none.
  EXPECT_EQ(r.err, dump_banner() + base + base + base + "." + base + base + base + base + base +
                       "Error in zipfile " + prefix + "b.zip\n" + kCorrupt + ".." +
                       "Error in zipfile " + prefix + "e.zip\n" + kCorrupt +
                       "\nErr: Unable to open file " + prefix + "e.zip\n.\nEmpty: " + prefix +
                       "e.zip\n" + "Wrn: NOEXT has no extension in zipfile f.zip\n." + "\n" +
                       dump_summary(rest) + done_text())
      << describe(dir, args, r);
}

// Runs quindle so that an allocation of gigabytes fails: its address space limited, or under
// the sanitizer (whose shadow memory needs a large address space) its allocation size.
ProcessResult run_limited(const TempDir& dir, const std::vector<std::string>& args) {
#ifdef QUINDLE_TEST_ASAN
  // The first option makes a refused allocation return null instead of ending the process. The
  // export is needed because a plain shell assignment would not reach the program started by exec.
  const std::string limit =
      "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=300 && export ASAN_OPTIONS";
#else
  // The unit is KiB, so this is about 293 MiB, far below the 2 and 4 GiB that the members state.
  // The limit survives exec.
  const std::string limit = "ulimit -v 300000";
#endif
  // With sh -c, the first argument behind the script becomes $0 and the others $@, so the
  // executable and its arguments pass through without being spliced into shell text. Thanks to
  // exec the exit code is that of quindle itself.
  std::vector<std::string> shell_args = {"-c", limit + " && exec \"$0\" \"$@\"",
                                         quindle_executable().string()};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run_process("/bin/sh", shell_args, dir.path());
}

// Standard error without the sanitizer's own warnings about the refused allocations.
std::string without_sanitizer_lines(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    // The sanitizer starts its warnings with "==" and the process number.
    if (line.rfind("==", 0) != 0) kept += line + "\n";
  }
  // The loop ends every kept line with a newline, even a last one that had none. For "a\nb" it
  // builds "a\nb\n", and the surplus newline goes here, so that the comparison still sees how the
  // output ended.
  if (!err.empty() && err.back() != '\n' && !kept.empty()) kept.pop_back();
  return kept;
}

TEST(ZipEndToEnd, HugeStatedSizesCostNoMemory) {
  const Bytes prg = basic_prg(10);
  ZipMemberSpec huge = member("huge.prg", text("tiny"));
  // 0xFFFFFFF0 is the 4294967280 in the message. Both sizes are set so that the member does not
  // also fail for a mismatch between them.
  huge.compressed_size = huge.uncompressed_size = 0xFFFFFFF0;
  ZipMemberSpec huge_deflated = member("huge.p00", prg, kDeflated);
  // 2147483648, one more than a signed 32-bit number holds; the message must show it as a positive
  // number.
  huge_deflated.uncompressed_size = 0x80000000;
  ZipSpec big_cd;
  big_cd.members = {member("one.prg", prg)};
  big_cd.cd_size = 0xFFFFFF00;
  struct Case {
    const char* title;
    bool allocates;  // gigabytes without the address-space limit, which only POSIX sets here
    Bytes archive;
    std::string expected_out;
    std::string expected_err_middle;
  };
  // The sound ok.prg stands between the two huge members: it must be fingerprinted after one
  // refusal and survive the next, hence a count of 001.
  const Case cases[] = {
      {"members whose buffers cannot be had are skipped with a message", true,
       zip_of({huge, member("ok.prg", prg), huge_deflated}), "x.zip;;;;;001;" + crc_hex(prg) + "\n",
       "\nErr: not enough memory for huge.prg (4294967280 bytes) in zipfile x.zip, member "
       "skipped\n"
       "\nErr: not enough memory for huge.p00 (2147483648 bytes) in zipfile x.zip, member "
       "skipped\n."},
      {"a directory larger than the file is refused without allocating it", false,
       build_zip(big_cd), "",
       "Error in zipfile x.zip\n" + kCorrupt +
           "\nErr: Unable to open file x.zip\n.\nEmpty: x.zip\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.allocates && !on_posix()) continue;  // no address-space limit for a Windows process
    TempDir dir;
    dir.write("x.zip", c.archive);
    const std::vector<std::string> args = {"-cc", "-d", "x.zip"};
    const ProcessResult r = on_posix() ? run_limited(dir, args) : run_quindle(dir, args);
    std::string rest;
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
    EXPECT_EQ(rest, c.expected_out) << describe(dir, args, r);
    EXPECT_EQ(without_sanitizer_lines(r.err), dump_banner() + c.expected_err_middle +
                                                  "\nUnloading Data\n" +
                                                  dump_summary(c.expected_out) + done_text())
        << describe(dir, args, r);
  }
}

TEST(ZipEndToEnd, EntriesPointingAtOneMemberStopAtTheArchivesAllowance) {
  // One member of 250 MiB of zeros, deflated to about 250 KiB, and 60 directory entries that
  // all point at it. 1032 times the archive's size plus one member of 256 MiB holds two of
  // them; the others are refused as members too large to hold, instead of being inflated
  // and walked 60 times.
  constexpr uint32_t kSize = 250u << 20;
  ZipMemberSpec big = member("big.prg", {}, kDeflated);
  // The stream, size and CRC are set by hand from the length alone, so the test never builds the
  // 250 MiB of content.
  big.data = deflate_zeros(kSize);
  big.uncompressed_size = kSize;
  big.crc = crc32_extend_zeros(0, kSize);
  const Bytes archive = overlapping_zip(big, 60);
  // Guards the numbers expected below. The quotient is 2 for archives of 247920 to 501934 bytes; a
  // deflate stream of another size would change how many entries fit, and should fail here, not in
  // a long text comparison.
  ASSERT_EQ((uint64_t{archive.size()} * 1032 + (256u << 20)) / kSize, 2u) << archive.size();
  char zeros[9];
  std::snprintf(zeros, sizeof zeros, "%08X", crc32_extend_zeros(0, kSize));
  std::string refused;
  // Entries 0 and 1 use up the allowance, so the refusals start with 2.big.prg and there are 58 of
  // them.
  for (int i = 2; i < 60; ++i) {
    refused += "\nErr: not enough memory for " + std::to_string(i) +
               ".big.prg (262144000 bytes) in zipfile x.zip, member skipped\n";
  }
  run_cases({{"60 entries over one member", "x.zip", archive,
              "x.zip;;;;;002;" + std::string(zeros) + ";" + zeros + "\n", refused + "."}});
}

// Real tools ---------------------------------------------------------------------------------

TEST(ZipEndToEnd, ArchivesWrittenByRealTools) {
  QUINDLE_NEED_TOOL(zip_tool, "zip", "zip");
  QUINDLE_NEED_TOOL(unzip_tool, "unzip", "unzip");
  QUINDLE_NEED_TOOL(python_tool, "python3", "python3");
  TempDir dir;
  const Bytes small = basic_prg(3);
  const Bytes text_like = basic_prg(2000);                         // compresses well
  const Bytes noise = make_prg(0x1000, pattern_bytes(40000, 99));  // does not
  dir.write("a.prg", small);
  dir.write("b.prg", text_like);
  dir.write("c.prg", noise);
  dir.write("games/d.prg", small);
  dir.write("games/more/e.prg", text_like);
  dir.make_dir("empty/inner");
  ASSERT_TRUE(shell(dir, "zip -q -X -0 stored.zip a.prg b.prg c.prg"));
  // The files are named in reverse, so a dump that sorted members by name would not match.
  ASSERT_TRUE(shell(dir, "zip -q -9 deflated.zip c.prg b.prg a.prg"));
  ASSERT_TRUE(shell(dir, "zip -q -r folder.zip games a.prg"));
  ASSERT_TRUE(shell(dir, "zip -q -r folders_only.zip empty"));
  // The member order matters: readme.txt goes in last, so its CRC is the last one unzip lists. In
  // py_folder.zip, write('games') adds just the folder entry, not the files below it; d.prg is
  // added on its own, and games/more/e.prg stays out.
  const char* script =
      "import zipfile\n"
      "for name, method in (('py_stored.zip', zipfile.ZIP_STORED),"
      " ('py_deflated.zip', zipfile.ZIP_DEFLATED)):\n"
      "    with zipfile.ZipFile(name, 'w', method) as z:\n"
      "        for member in ('b.prg', 'a.prg', 'c.prg'):\n"
      "            z.write(member)\n"
      "        z.writestr('readme.txt', 'not an image')\n"
      "with zipfile.ZipFile('py_folder.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.write('games')\n"
      "    z.write('games/d.prg')\n"
      "    z.writestr('__MACOSX/', '')\n"
      "    z.write('b.prg')\n";
  dir.write("make.py", std::string(script));
  ASSERT_TRUE(shell(dir, "python3 make.py"));

  for (const char* archive : {"stored.zip", "deflated.zip", "py_stored.zip", "py_deflated.zip"}) {
    SCOPED_TRACE(archive);
    size_t count = 0;
    // The expected values come from unzip, not from the CRC code under test. They can be compared
    // directly because every member that counts is a PRG, whose fingerprint is the CRC of all its
    // bytes.
    std::string crcs = unzip_crcs(dir, archive, &count);
    if (std::string(archive).rfind("py_", 0) == 0) {
      // readme.txt is listed by unzip but skipped by quindle: the last CRC goes.
      crcs.resize(crcs.size() - 9);
      --count;
    }
    ASSERT_EQ(count, 3u) << crcs;
    const std::vector<std::string> args = {"-cc", "-d", archive};
    const ProcessResult r = run_quindle(dir, args);
    std::string rest;
    ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
    EXPECT_EQ(rest, std::string(archive) + ";;;;;003" + crcs + "\n") << describe(dir, args, r);
    EXPECT_EQ(r.err, dump_banner() + ".\nUnloading Data\n" + dump_summary(rest) + done_text())
        << describe(dir, args, r);
  }
  // Folder entries are passed over: every member behind them counts, in directory order.
  for (const char* archive : {"folder.zip", "py_folder.zip"}) {
    SCOPED_TRACE(archive);
    std::string listing;
    ASSERT_TRUE(shell(dir, std::string("unzip -Z1 ") + archive, &listing));
    // Without a folder entry in the archive, the checks below would pass and prove nothing about
    // skipping one.
    ASSERT_NE(listing.find("games/\n"), std::string::npos) << "no folder entry: " << listing;
    size_t count = 0;
    const std::string crcs = unzip_crcs(dir, archive, &count);
    // folder.zip holds d.prg, e.prg and a.prg; py_folder.zip holds d.prg and b.prg. Folder entries
    // are not in the count.
    ASSERT_EQ(count, std::string(archive) == "folder.zip" ? 3u : 2u) << crcs;
    const std::vector<std::string> args = {"-cc", "-d", archive};
    const ProcessResult r = run_quindle(dir, args);
    std::string rest;
    ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
    EXPECT_EQ(rest, std::string(archive) + ";;;;;00" + std::to_string(count) + crcs + "\n")
        << describe(dir, args, r);
    EXPECT_EQ(r.err, dump_banner() + ".\nUnloading Data\n" +
                         dump_summary(std::string(archive) + "\n") + done_text())
        << describe(dir, args, r);
  }
  {
    SCOPED_TRACE("zip -r of folders alone: no member");
    const std::vector<std::string> args = {"-cc", "-d", "folders_only.zip"};
    const ProcessResult r = run_quindle(dir, args);
    std::string rest;
    ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
    // Having only folders is no error: the archive opens, gets its mark and is reported as empty,
    // with no "Error in zipfile" before it.
    EXPECT_EQ(rest, "") << describe(dir, args, r);
    EXPECT_EQ(r.err, dump_banner() + ".\nEmpty: folders_only.zip\n\nUnloading Data\n" +
                         dump_summary("") + done_text())
        << describe(dir, args, r);
  }
}

}  // namespace
}  // namespace quindle::test
