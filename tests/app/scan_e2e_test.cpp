// The directory scan end to end: the built binary over a real tree, both streams compared
// byte for byte, with and without "-s".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "run/run_context.h"
#include "scan/crc32.h"
#include "support/collection_builder.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"
#include "walk/emit.h"

namespace quindle::test {
namespace {

// What the driver prints for one entry: the streams' parts.
struct Printed {
  std::string out;
  std::string err;
};

// An image the driver reads: a progress mark and its dump line.
Printed image(const std::string& name, const Bytes& files_crc_source) {
  return {name + ";;;;;001;" + crc_hex(files_crc_source) + "\n", "."};
}

// An entry the driver cannot open (a directory, a FIFO, a dangling link).
Printed unopenable(const std::string& path) {
  return {"", "\nErr: Unable to open file " + path + "\n.\nEmpty: " + path + "\n"};
}

// Whatever this build's driver prints for a file, taken from the driver itself: the files
// named .d64 here are no disk images, and only their place in the scan is under test.
Printed driver_output(const std::string& directory, const std::string& name) {
  crc32_init_table();
  test::ConsoleCapture capture;
  Run run(c64_profile(), RUN_SYSTEM | RUN_DUMP, console(), platform::current());
  platform::DirEntry entry;
  entry.name = name;
  (void)process_image(run, entry, &directory, RUN_DUMP);
  Printed p;
  p.err = capture.err();
  p.out = capture.out();
  return p;
}

struct Visit {
  std::string directory;                         // relative, "" for the base directory
  std::vector<std::vector<Printed>> by_pattern;  // per pattern slot 1..8, in listing order
};

TEST(DirectoryScan, OrderAndDirLinesWithAndWithoutSubdirectories) {
  TempDir dir;
  const std::string base = dir_prefix(dir);
  const char sep = separator();

  const Bytes prg_a = make_prg(0x0801, pattern_bytes(300, 1));
  const Bytes prg_x = make_prg(0x0801, pattern_bytes(10, 2));
  const Bytes prg_y = make_prg(0xC000, pattern_bytes(20, 3));
  const Bytes prg_z = make_prg(0x1000, pattern_bytes(30, 4));
  const Bytes prg_bx = make_prg(0x2000, pattern_bytes(40, 5));
  const Bytes program = make_prg(0x0801, pattern_bytes(50, 6));
  Bytes tap = to_bytes("C64-TAPE-RAW");
  tap.insert(tap.end(), 60, 0x30);
  Bytes tap_a = tap;
  tap_a.push_back(0x31);

  dir.write("A/a.prg", prg_a);
  dir.write("A/a.tap", tap_a);
  dir.write("A/deep/never.prg", prg_x);  // two levels down: never visited
  dir.write("B/b.p00", make_p00("B", program));
  dir.write("B/x.PRG", prg_bx);
  dir.write(".git/hidden.prg", prg_x);  // a hidden subdirectory: never visited
  dir.write(".hidden.prg", prg_x);      // a hidden file: never handed over
  dir.make_dir("old.d64");              // a directory matching *.D64
  dir.write("game.D64", "not a disk image");
  // Names that differ only in case are one file where the file system folds case (Windows).
  const bool case_sensitive = !std::filesystem::exists(dir.path() / "game.d64");
  if (case_sensitive) dir.write("game.d64", "not a disk image either");
  dir.write("x.prg", prg_x);
  dir.write("Y.PRG", prg_y);
  dir.write("z.Prg", prg_z);
  // Latin-1 and UTF-8 bytes, listed after 'z'; Windows names are Unicode: UTF-8 alone there.
  const std::string accented = on_posix() ? "\xe9t\xc3\xa9.prg" : "\xc3\xa9t\xc3\xa9.prg";
  dir.write(accented, prg_y);
  dir.write("t.tap", tap);
  dir.write("readme.txt", "text");
  dir.write("noext", prg_x);
  // A dangling link only where links are made without privileges.
  const bool link = on_posix();
  if (link) std::filesystem::create_symlink("nowhere.prg", dir.path() / "dead.prg");

  const std::string a = base + "A" + sep;
  const std::string b = base + "B" + sep;
  const std::string old = base + "old.d64" + sep;
  // Pattern slots: 1 D64, 2 T64, 3 PRG, 4 P00, 5 CRT, 6 G64, 7 TAP, 8 ZIP.
  std::vector<Printed> d64s = {driver_output(base, "game.D64"), unopenable(base + "old.d64")};
  if (case_sensitive) d64s.insert(d64s.begin() + 1, driver_output(base, "game.d64"));
  std::vector<Printed> prgs = {image("Y.PRG", prg_y), image("x.prg", prg_x), image("z.Prg", prg_z),
                               image(accented, prg_y)};
  if (link) prgs.insert(prgs.begin() + 1, unopenable(base + "dead.prg"));
  const Visit base_visit{"", {d64s, {}, prgs, {}, {}, {}, {image("t.tap", tap)}, {}}};
  const std::vector<Visit> subdirectories = {
      {a, {{}, {}, {image("a.prg", prg_a)}, {}, {}, {}, {image("a.tap", tap_a)}, {}}},
      {b, {{}, {}, {image("x.PRG", prg_bx)}, {image("b.p00", program)}, {}, {}, {}, {}}},
      {old, {{}, {}, {}, {}, {}, {}, {}, {}}},
  };

  for (const bool subdirs : {false, true}) {
    SCOPED_TRACE(subdirs ? "with -s" : "without -s");
    std::string expected_out;
    std::string expected_err = dump_banner();
    for (size_t slot = 0; slot < 8; ++slot) {
      auto add = [&](const std::string& path, const Visit& v) {
        expected_err += "Dir: " + path + "\n";
        for (const Printed& p : v.by_pattern[slot]) {
          expected_out += p.out;
          expected_err += p.err;
        }
      };
      if (subdirs) {
        for (const Visit& v : subdirectories) add(v.directory, v);
      }
      add(base, base_visit);
    }
    const auto dumped = std::count(expected_out.begin(), expected_out.end(), '\n');
    expected_err += "\nSummary: " + std::to_string(dumped) + " images dumped\n" + done_text();

    std::vector<std::string> args = {"-cc", "-d"};
    if (subdirs) args.push_back("-s");
    const ProcessResult r = run_quindle(dir, args);
    std::string rest;
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
    EXPECT_EQ(rest, expected_out) << describe(dir, args, r);
    EXPECT_EQ(r.err, expected_err) << describe(dir, args, r);
  }
}

TEST(DirectoryScan, UnreadableSubdirectoryGivesAnEmptyPass) {
  TempDir dir;
  const std::string base = dir_prefix(dir);
  dir.write("L/x.prg", "abc");
  dir.write("M/m.prg", "abc");
  std::filesystem::permissions(dir.path() / "L", std::filesystem::perms::none);
  const bool locked = permissions_lock_out();
  const std::vector<std::string> args = {"-cc", "-d", "-s"};
  const ProcessResult r = run_quindle(dir, args);
  std::filesystem::permissions(dir.path() / "L", std::filesystem::perms::owner_all);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  const std::string l = "Dir: " + base + "L" + separator() + "\n";
  const std::string m = "Dir: " + base + "M" + separator() + "\n";
  const std::string top = "Dir: " + base + "\n";
  std::string expected = dump_banner();
  for (int slot = 1; slot <= 8; ++slot) {
    expected += l + (slot == 3 && !locked ? "." : "") + m + (slot == 3 ? "." : "") + top;
  }
  const std::string summary =
      std::string("\nSummary: ") + (locked ? "1" : "2") + " images dumped\n";
  EXPECT_EQ(r.err, expected + summary + done_text()) << describe(dir, args, r);
  EXPECT_EQ(rest,
            std::string(locked ? "" : "x.prg;;;;;001;352441C2\n") + "m.prg;;;;;001;352441C2\n");
}

TEST(DirectoryScan, LongPathsHaveNoLimit) {
  TempDir dir;
  const std::string sub(200, 's');
  const std::string name = std::string(120, 'n') + ".prg";
  dir.write(sub + "/" + name, "abc");
  const std::vector<std::string> args = {"-cc", "-d", "-s"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, name + ";;;;;001;352441C2\n");
  const std::string sub_line = "Dir: " + dir_prefix(dir) + sub + separator() + "\n";
  const std::string top = "Dir: " + dir_prefix(dir) + "\n";
  std::string expected = dump_banner();
  for (int slot = 1; slot <= 8; ++slot) expected += sub_line + (slot == 3 ? "." : "") + top;
  EXPECT_EQ(r.err, expected + "\nSummary: 1 images dumped\n" + done_text())
      << describe(dir, args, r);
}

TEST(DirectoryScan, ClosedOutputStopsARenameRunThatStillEndsNormally) {
  // quindle -cc -r | head -c1: once standard output fails, the scan stops after that image
  // and the run unloads as after a key press, so the moves made are remembered.
  TempDir dir;
  const OutputFillingCollection collection = write_output_filling_collection(dir);

  const std::vector<std::string> args = {"-cc", "-r"};
  const ProcessResult r = run_quindle_with_closed_output(dir, args);
  EXPECT_EQ(r.exit_code, 0) << "ended normally, not by a broken pipe, and nobody is to be told";
  EXPECT_EQ(r.err, err_after_output_failed(dir, "\nUser cancelled\n")) << describe(dir, args, r);
  const std::map<std::string, Bytes> expected = tree_after_output_failed(collection);
  EXPECT_EQ(dir.tree(), expected) << "a.prg moved and remembered, z.zip never reached";
}

// The rename writes into ren/ and dupes/ of the directory it scans; with -s those would be
// scanned again, moving every primary copy on into ren/dupes/ or ren/ren/. A rename run leaves
// them out; every other run still lists them.
TEST(DirectoryScan, RenameRunLeavesItsOwnDirectoriesAlone) {
  const Bytes alpha = make_prg(0x0801, pattern_bytes(300, 1));
  const Bytes beta = make_prg(0x0801, pattern_bytes(200, 2));
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", alpha), record_line("Beta", beta)});
  TempDir dir;
  dir.write("C64.dat", dat);
  dir.write("x.prg", alpha);
  dir.write("x2.prg", alpha);
  dir.write("y.prg", beta);
  const std::vector<std::string> rename = {"-cc", "-r", "-s"};
  const ProcessResult first = run_quindle(dir, rename);
  const std::map<std::string, Bytes> renamed = dir.tree();
  const std::map<std::string, Bytes> expected = {
      {"C64.dat", to_bytes(dat)},
      {"C64have.dat", have_file(kVersion, {1, 2})},
      {"dupes/", {}},
      {"dupes/Alpha.prg", alpha},
      {"ren/", {}},
      {"ren/Alpha.prg", alpha},
      {"ren/Beta.prg", beta},
      {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                 {1, "ren", "x.prg", "ren<S>Alpha.prg", alpha.size()},
                                 {0, "mkdir", "dupes", "", 0},
                                 {1, "dupes", "x2.prg", "dupes<S>Alpha.prg", alpha.size()},
                                 {2, "ren", "y.prg", "ren<S>Beta.prg", beta.size()}})}};
  ASSERT_EQ(renamed, expected) << describe(dir, rename, first);

  const std::string ren_line = "Dir: " + dir_prefix(dir) + "ren" + separator();
  const std::string dupes_line = "Dir: " + dir_prefix(dir) + "dupes" + separator();
  const ProcessResult again = run_quindle(dir, rename);
  EXPECT_EQ(dir.tree(), renamed) << describe(dir, rename, again);
  EXPECT_EQ(again.err.find(ren_line), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find(dupes_line), std::string::npos) << again.err;

  // Without the have file the journal still tells what the collection holds.
  std::filesystem::remove(dir.path() / "C64have.dat");
  const ProcessResult restored = run_quindle(dir, rename);
  EXPECT_EQ(dir.tree(), renamed) << describe(dir, rename, restored);

  // Without either nothing is held, and still nothing in ren/ moves.
  std::filesystem::remove(dir.path() / "C64have.dat");
  std::filesystem::remove(dir.path() / JOURNAL_NAME);
  const ProcessResult forgotten = run_quindle(dir, rename);
  std::map<std::string, Bytes> without_have = renamed;
  without_have.erase("C64have.dat");
  without_have.erase(JOURNAL_NAME);
  EXPECT_EQ(dir.tree(), without_have) << describe(dir, rename, forgotten);

  // Information and dump runs list them as before.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-cc", "-i", "-s"},
                                               std::vector<std::string>{"-cc", "-d", "-r", "-s"},
                                               std::vector<std::string>{"-cc", "-d", "-s"}}) {
    const ProcessResult listed = run_quindle(dir, args);
    EXPECT_NE(listed.err.find(ren_line), std::string::npos) << describe(dir, args, listed);
    EXPECT_NE(listed.err.find(dupes_line), std::string::npos) << describe(dir, args, listed);
  }
}

}  // namespace
}  // namespace quindle::test
