// What scripts and people expect of a console tool, end to end: the exit status, --help and
// --version, a dump that loads as a datfile whatever the images hold, and the summary line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include "app/cli.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

TEST(ExitStatus, TellsWhetherTheRunDidItsJob) {
  struct Case {
    const char* title;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    int status;
  };
  const std::string alpha = datfile(kVersion, {record_line("Alpha", kAlpha)});
  const auto collection = [&alpha](const TempDir& dir) {
    dir.write("C64.dat", alpha);
    dir.write("x.prg", kAlpha);
  };
  const Case cases[] = {
      {"no arguments: the usage text", [](const TempDir&) {}, {}, 2},
      {"no system selected", [](const TempDir&) {}, {"-d"}, 2},
      {"an unknown option hides -cc", [](const TempDir&) {}, {"-cc", "-q"}, 2},
      {"a dump", collection, {"-cc", "-d"}, 0},
      {"a dump of damaged images: findings, not failures",
       [](const TempDir& dir) {
         dir.write("bad.zip", "not a zip");
         dir.write("short.t64", T64Builder().slot(T64Slot{}).size(500).build());
       },
       {"-cc", "-d"},
       0},
      {"a file named on the line that is not there",
       [](const TempDir&) {},
       {"-cc", "-d", "missing.prg"},
       0},
      {"a rename run", collection, {"-cc", "-r"}, 0},
      {"an information run", collection, {"-cc", "-i"}, 0},
      {"no datfile", [](const TempDir&) {}, {"-cc", "-i"}, 1},
      {"a datfile without a record",
       [](const TempDir& dir) { dir.write("C64.dat", "C64 1.23"); },
       {"-cc", "-r"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    c.setup(dir);
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.exit_code, c.status) << describe(dir, c.args, r);
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), done_text().size())), done_text())
        << "every run still ends in Done.\n"
        << describe(dir, c.args, r);
  }
}

TEST(ExitStatus, HaveFileThatCannotBeWrittenIsReported) {
  TempDir dir;
  dir.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
  dir.write("x.prg", kAlpha);
  dir.make_dir("C64have.dat");
  const std::vector<std::string> args = {"-cc", "-r"};
  const ProcessResult r = run_quindle(dir, args);
  EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
  // The first write is the checkpoint right after the image: it fails there, and the scan stops.
  EXPECT_NE(r.err.find(".\nErr: cannot write C64have.dat (not a regular file); the old file is "
                       "kept\n"),
            std::string::npos)
      << describe(dir, args, r);
  EXPECT_EQ(dir.read(separated("ren<S>Alpha.prg")), kAlpha) << "the move itself was done";
}

TEST(HelpAndVersion, AreWholeArgumentsAnywhereAndDashHWhereTheParseMeetsIt) {
  const std::string version = version_text();
  const std::string help = help_text();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--help"}, help},
      {{"-cc", "-d", "--help"}, help},
      {{"--help", "-cc", "-r"}, help},
      {{"--version"}, version},
      {{"-q", "--version", "-cc"}, version},
      {{"--version", "--help"}, version},  // the leftmost counts
      {{"x.prg", "--help", "--version"}, help},
      {{"-h"}, help},
      {{"-H"}, help},
      {{"-help"}, help},  // only the first letter after the dash counts
      {{"-cc", "-d", "-h"}, help},
      {{"-h", "-cc", "-r"}, help},  // the parse meets -h last, after options it takes
      {{"-h", "x.prg"}, help},
      {{"-q", "-h"}, help},  // -h is met before -q
      {{"-h", "--version"}, version},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
    dir.write("x.prg", kAlpha);
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.exit_code, 0) << describe(dir, c.args, r);
    EXPECT_EQ(r.out, c.out) << describe(dir, c.args, r);
    EXPECT_EQ(r.err, "") << describe(dir, c.args, r);
    EXPECT_EQ(dir.tree().size(), 2u) << "nothing was run: " << describe(dir, c.args, r);
  }
  // Only the whole argument counts, and an unknown option the parse meets first hides a -h.
  const Case usage_cases[] = {
      {{"-cc", "--helpme"}, "--helpme"},
      {{"-cc", "--versio"}, "--versio"},
      {{"-h", "-q"}, "-q"},
      {{"-cc", "-h", "-"}, "-"},
  };
  for (const Case& c : usage_cases) {
    TempDir dir;
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.exit_code, 2) << describe(dir, c.args, r);
    EXPECT_EQ(r.out, "") << describe(dir, c.args, r);
    EXPECT_EQ(r.err, "quindle: unknown option '" + c.out + "'\n" + usage_text() + done_text())
        << describe(dir, c.args, r);
  }
}

// The help's examples, run as written in a collection: each does what it says.
TEST(HelpAndVersion, ExamplesWork) {
  const std::string help = help_text();
  std::vector<std::vector<std::string>> examples;
  std::istringstream lines(help.substr(help.find("\nExamples:\n")));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  quindle ", 0) != 0) continue;
    std::vector<std::string> args;
    // The command ends where its description begins, after a run of blanks.
    const std::string command = line.substr(0, line.find("   ", 2));
    std::istringstream command_words(command.substr(std::strlen("  quindle ")));
    for (std::string word; command_words >> word;) args.push_back(word);
    examples.push_back(args);
  }
  ASSERT_EQ(examples.size(), 4u) << help;
  EXPECT_EQ(examples[0], (std::vector<std::string>{"-cc", "-d", ">", "C64.dat"}));

  TempDir dir;
  dir.write("alpha.prg", kAlpha);
  dir.make_dir("sub");
  dir.write("sub/beta.prg", kBeta);
  // 1: the skeleton, redirected as the shell would; it loads as the datfile.
  std::vector<std::string> args(examples[0].begin(), examples[0].begin() + 2);
  ProcessResult r = run_quindle(dir, args);
  ASSERT_EQ(r.exit_code, 0) << describe(dir, args, r);
  dir.write(examples[0][3], r.out);
  std::string lines_after;
  ASSERT_TRUE(split_version_line(r.out, lines_after)) << r.out;
  EXPECT_EQ(lines_after, "alpha.prg;;;;;001;" + crc_text(crc_of(kAlpha)) + "\n");
  // 2: identifies the image here, and one level down (that one is not in the skeleton).
  r = run_quindle(dir, examples[1]);
  EXPECT_EQ(r.exit_code, 0) << describe(dir, examples[1], r);
  EXPECT_NE(r.out.find("Game: alpha.prg "), std::string::npos) << describe(dir, examples[1], r);
  EXPECT_NE(r.err.find("Dir: " + dir_prefix(dir) + separated("sub<S>") + "\n"), std::string::npos)
      << "the subdirectory is scanned: " << describe(dir, examples[1], r);
  // 3: the plan of the rename, and nothing moved.
  const auto before = dir.tree();
  r = run_quindle(dir, examples[2]);
  EXPECT_EQ(r.exit_code, 0) << describe(dir, examples[2], r);
  EXPECT_EQ(r.out, journal_path("alpha.prg") + "\t" + journal_path("ren<S>alpha.prg") + "\n")
      << describe(dir, examples[2], r);
  EXPECT_EQ(dir.tree(), before) << "a dry run moves nothing";
  // 4: identifies, then writes the page of the collection beside the datfile.
  r = run_quindle(dir, examples[3]);
  EXPECT_EQ(r.exit_code, 0) << describe(dir, examples[3], r);
  const std::string page = from_bytes(dir.read("C64.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 100);
  EXPECT_NE(page.find("<td>1<td>alpha.prg<td>"), std::string::npos) << "the record is in the page";
}

T64Slot tape_slot(uint32_t offset, uint16_t address) {
  T64Slot s;
  s.data_offset = offset;
  s.start_address = address;
  return s;
}

// The images of a collection that has seen some wear: every reader and the ZIP code report
// something on the way, and one archive cannot be read at all.
void write_damaged_collection(const TempDir& dir) {
  dir.write("good.prg", kAlpha);
  dir.write("exceeds.t64", T64Builder()
                               .slot(tape_slot(160, 0x0801))
                               .slot(tape_slot(400, 0x0900))
                               .slot(tape_slot(1200, 0x0A00))
                               .size(1000)
                               .build());
  dir.write("toobig.t64", T64Builder().slot(tape_slot(0, 0x0801)).size(500).build());
  ZipMemberSpec wrong_size;
  wrong_size.name = "short.prg";
  wrong_size.content = kBeta;
  wrong_size.uncompressed_size = 100;
  ZipSpec sizes;
  sizes.members = {wrong_size};
  dir.write("sizes.zip", build_zip(sizes));
  ZipMemberSpec newer;
  newer.name = "new.prg";
  newer.content = kBeta;
  newer.method = kDeflated;
  newer.version_needed = 46;
  ZipSpec unsupported;
  unsupported.members = {newer};
  dir.write("newer.zip", build_zip(unsupported));
  dir.write("noise.zip", pattern_bytes(3000, 9));
  dir.write("fine.zip", simple_zip({{"a.prg", kBeta}, {"b.prg", kAlpha}}));
}

// A dump's reports once landed among the dump lines, and the datfile made from it got out of
// step at the first of them: the images after it were never identified.
TEST(DumpThatLoads, DamagedImagesLeaveEveryRecordInStep) {
  TempDir dir;
  write_damaged_collection(dir);
  const ProcessResult dump = run_quindle(dir, {"-cc", "-d"});
  ASSERT_EQ(dump.exit_code, 0) << describe(dir, {"-cc", "-d"}, dump);
  std::string lines;
  ASSERT_TRUE(split_version_line(dump.out, lines)) << dump.out;
  EXPECT_NE(dump.err.find("Error in zipfile"), std::string::npos) << "the reports are still made";
  EXPECT_NE(dump.err.find("exceeds tape"), std::string::npos);

  // Every line is a dump line; fill in a title for each, as a collector would.
  const std::regex dump_line("([^;]+);;;;;([0-9]{3,})((;[0-9A-F]{8})*)");
  std::istringstream in(lines);
  std::string dat = dump.out.substr(0, dump.out.size() - lines.size());
  unsigned records = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, dump_line)) << "not a dump line: " << line;
    dat += "Title " + std::to_string(++records) + ";Pub;;;;" + m[2].str() + m[3].str() + "\n";
  }
  EXPECT_EQ(records, 6u) << "every image but the unreadable archive";
  EXPECT_NE(dump.err.find(dump_summary(lines)), std::string::npos) << dump.err;
  dir.write("C64.dat", dat);

  const std::vector<std::string> info = {"-cc", "-i"};
  const ProcessResult identified = run_quindle(dir, info);
  EXPECT_EQ(identified.exit_code, 0) << describe(dir, info, identified);
  for (unsigned n = 1; n <= records; ++n) {
    EXPECT_NE(identified.out.find("\nGame: Title " + std::to_string(n) + " "), std::string::npos)
        << "record " << n << " not identified\n"
        << describe(dir, info, identified);
  }
  EXPECT_NE(identified.err.find("\nUnloading Data\n" +
                                summary_line({.images = 7, .identified = 6, .records = 6})),
            std::string::npos)
      << describe(dir, info, identified);
}

// Images with known outcomes: the summary counts each of them where it belongs.
TEST(Summary, CountsWhatTheRunDid) {
  const Bytes gamma = make_prg(0x0801, pattern_bytes(150, 3));
  const Bytes delta = make_prg(0x0801, pattern_bytes(120, 4));
  const Bytes epsilon = make_prg(0x0801, pattern_bytes(110, 5));
  const Bytes unknown = make_prg(0x0801, pattern_bytes(100, 6));
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta),
                         record_line("Gamma", gamma), record_line("Delta", delta),
                         record_line("Epsilon", epsilon)});
  TempDir dir;
  dir.write("C64.dat", dat);
  dir.write("C64have.dat", have_file(kVersion, {3}));  // Gamma is held already
  dir.write("a1.prg", kAlpha);                         // ren/
  dir.write("a2.prg", kAlpha);                         // dupes/: Alpha is held by then
  dir.write("b.prg", kBeta);                           // ren/
  dir.write("g.prg", gamma);                           // dupes/
  dir.write("e.prg", epsilon);                         // ren/ has the name: renamed in place
  dir.write(separated("ren<S>Epsilon.prg"), unknown);
  dir.write("u.prg", unknown);  // not in the datfile
  dir.write("z.prg", Bytes{});  // empty: neither identified nor unknown

  const std::vector<std::string> info = {"-cc", "-i"};
  const ProcessResult before = run_quindle(dir, info);
  EXPECT_EQ(before.exit_code, 0) << describe(dir, info, before);
  EXPECT_NE(before.err.find(identifying_end(
                {.images = 7, .identified = 5, .unknown = 1, .held = 1, .records = 5})),
            std::string::npos)
      << describe(dir, info, before);

  const std::vector<std::string> rename = {"-cc", "-r"};
  const ProcessResult r = run_quindle(dir, rename);
  EXPECT_EQ(r.exit_code, 0) << describe(dir, rename, r);
  EXPECT_NE(r.err.find(identifying_end({.images = 7,
                                        .identified = 5,
                                        .ren = 2,
                                        .dupes = 2,
                                        .here = 1,
                                        .unknown = 1,
                                        .held = 4,
                                        .records = 5})),
            std::string::npos)
      << describe(dir, rename, r);
  EXPECT_EQ(dir.read(separated("ren<S>Alpha.prg")), kAlpha);
  EXPECT_EQ(dir.read(separated("ren<S>Beta.prg")), kBeta);
  EXPECT_EQ(dir.read(separated("dupes<S>Alpha.prg")), kAlpha);
  EXPECT_EQ(dir.read(separated("dupes<S>Gamma.prg")), gamma);

  // A dump counts its dump lines: of the images left, the empty one has none.
  const std::vector<std::string> dump_args = {"-cc", "-d"};
  const ProcessResult dump = run_quindle(dir, dump_args);
  std::string lines;
  ASSERT_TRUE(split_version_line(dump.out, lines)) << describe(dir, dump_args, dump);
  EXPECT_NE(dump.err.find("\nSummary: 2 images dumped\n\n\nDone.\n"), std::string::npos)
      << describe(dir, dump_args, dump);
}

}  // namespace
}  // namespace quindle::test
