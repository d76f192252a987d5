// What the collection remembers, end to end: the lock that keeps two identifying runs apart,
// have files that are hard links to one file, the temporary files a dead run leaves, and dump
// lines that a file name cannot break.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

using Tree = std::map<std::string, Bytes>;

const std::string kLocked =
    "Err: another quindle run is working in this directory (C64have.dat.lock is locked); this "
    "run ends without changing anything\n";

// Two identifying runs at once once wrote the have file in turn, the last one forgetting what
// the other had moved. The second run now finds the lock held, says so and changes nothing.
TEST(CollectionLock, SecondRunEndsWithoutChangingAnything) {
  struct Case {
    const char* title;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a rename scan", {"-cc", "-r"}},
      {"an information run on one file", {"-cc", "-i", "x.prg"}},
      {"a dump with the database loaded", {"-cc", "-d", "-r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const std::string dat = datfile(kVersion, {record_line("Alpha", kAlpha)});
    dir.write("C64.dat", dat);
    dir.write("x.prg", kAlpha);
    dir.write("C64have.dat.tmp", "left by a run that died");
    const Tree before = dir.tree();
    {
      const platform::TakenLock other_run =
          lock_as_a_run_in(dir.path(), "C64have.dat.lock", platform::LockKind::LOCK_FILE);
      ASSERT_EQ(other_run.outcome, platform::LockOutcome::LOCKED);
      const ProcessResult r = run_quindle(dir, c.args);
      EXPECT_EQ(r.exit_code, 1) << "the run could not do its job";
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kLocked + "\n\nDone.\n") << describe(dir, c.args, r);
      Tree expected = before;
      expected["C64have.dat.lock"] = {};
      EXPECT_EQ(dir.tree(), expected) << "nothing touched, not even the leftover";
    }
    // Once the other run has ended, the next one goes ahead and leaves no lock file.
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.err.find("Err:"), std::string::npos) << describe(dir, c.args, r);
    const Tree after = dir.tree();
    EXPECT_EQ(after.count("C64have.dat.lock"), 0u) << describe(dir, c.args, r);
    EXPECT_EQ(after.count("C64have.dat.tmp"), 0u) << "the leftover is cleaned up";
  }
}

// Two collections whose have files are hard links to one file: each run wrote its own new file
// and the link broke without a word. The run now says so before its first write, and replaces
// its own name only: the other collection keeps the old file.
TEST(HaveFileLinks, RunSaysSoAndReplacesItsOwnNameOnly) {
  const std::string links = "Wrn: C64have.dat has 2 links; writing it replaces this name only\n";
  struct Case {
    const char* title;
    std::vector<std::string> args;
    std::vector<uint16_t> held;  // by the have file before the run
    std::string err_after_banner;
  };
  const Case cases[] = {
      // A rename run writes a checkpoint right after the image that became held.
      {"a rename run",
       {"-cc", "-r", "x.prg"},
       {},
       ".\n" + links +
           identifying_end({.images = 1, .identified = 1, .ren = 1, .held = 1, .records = 1})},
      // An information run writes only when it unloads.
      {"an information run",
       {"-cc", "-i", "x.prg"},
       {1},
       ".\nUnloading Data\n" + links +
           summary_line({.images = 1, .identified = 1, .held = 1, .records = 1}) + done_text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const Bytes old_have = have_file(kVersion, c.held);
    for (const char* collection : {"a", "b"}) {
      dir.make_dir(collection);
      dir.write(std::string(collection) + "/C64.dat",
                datfile(kVersion, {record_line("Alpha", kAlpha)}));
      dir.write(std::string(collection) + "/x.prg", kAlpha);
    }
    dir.write("a/C64have.dat", old_have);
    std::filesystem::create_hard_link(dir.path() / "a" / "C64have.dat",
                                      dir.path() / "b" / "C64have.dat");
    ProcessResult r = run_process(quindle_executable(), c.args, dir.path() / "a");
    EXPECT_EQ(r.err, disks(2) + c.err_after_banner) << describe(dir, c.args, r);
    EXPECT_EQ(dir.read("a/C64have.dat"), have_file(kVersion, {1}));
    EXPECT_EQ(dir.read("b/C64have.dat"), old_have) << "the other name keeps the old file";
    EXPECT_EQ(std::filesystem::hard_link_count(dir.path() / "b" / "C64have.dat"), 1u);
    // Its own file now: nothing more to say.
    r = run_process(quindle_executable(), {"-cc", "-i", "x.prg"}, dir.path() / "a");
    EXPECT_EQ(r.err.find("Wrn:"), std::string::npos) << r.err;
  }
}

// Two runs on hard links of one have file, each in its own directory, found no lock of the
// other: the locks lay beside the two names. The have file itself is locked now, and the message
// does not take the other run for one in this directory.
TEST(CollectionLock, RunsOnLinksOfOneHaveFileExcludeEachOther) {
  TempDir dir;
  for (const char* collection : {"a", "b"}) {
    dir.make_dir(collection);
    dir.write(std::string(collection) + "/C64.dat",
              datfile(kVersion, {record_line("Alpha", kAlpha)}));
    dir.write(std::string(collection) + "/x.prg", kAlpha);
  }
  dir.write("a/C64have.dat", have_file(kVersion, {}));
  std::filesystem::create_hard_link(dir.path() / "a" / "C64have.dat",
                                    dir.path() / "b" / "C64have.dat");
  const Tree before = dir.tree();
  const std::vector<std::string> args = {"-cc", "-r", "x.prg"};
  {
    const platform::TakenLock run_in_b =
        lock_as_a_run_in(dir.path() / "b", "C64have.dat", platform::LockKind::FILE_ITSELF);
    ASSERT_EQ(run_in_b.outcome, platform::LockOutcome::LOCKED);
    const ProcessResult r = run_process(quindle_executable(), args, dir.path() / "a");
    EXPECT_EQ(r.err,
              "Err: another quindle run holds C64have.dat through another of its names (a hard "
              "link); this run ends without changing anything\n\n\nDone.\n")
        << describe(dir, args, r);
    EXPECT_EQ(dir.tree(), before) << "nothing touched, and no lock file left";
  }
  const ProcessResult r = run_process(quindle_executable(), args, dir.path() / "a");
  EXPECT_EQ(r.err.find("Err:"), std::string::npos) << describe(dir, args, r);
  EXPECT_EQ(dir.read("a/ren/Alpha.prg"), kAlpha);
}

// A lock file left behind by a run that died holds no lock: the next run takes it over.
TEST(CollectionLock, LockFileLeftBehindIsTakenOver) {
  TempDir dir;
  dir.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
  dir.write("x.prg", kAlpha);
  dir.write("C64have.dat.lock", "");
  const ProcessResult r = run_quindle(dir, {"-cc", "-r", "x.prg"});
  EXPECT_EQ(r.err,
            disks(2) + "." +
                identifying_end({.images = 1, .identified = 1, .ren = 1, .held = 1, .records = 1}));
  EXPECT_EQ(
      dir.tree(),
      (Tree{{"C64.dat", dir.read("C64.dat")},
            {"C64have.dat", have_file(kVersion, {1})},
            {"ren/", {}},
            {"ren/Alpha.prg", kAlpha},
            {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                       {1, "ren", "x.prg", "ren<S>Alpha.prg", kAlpha.size()}})}}));
}

// A run that died while writing left C64have.dat.tmp (and C64miss.txt.tmp), which an identifying
// run removes once it holds the lock, whether it writes anything or not. Names it never writes
// are not its own to remove: older versions numbered further ones up to .tmp99.
TEST(LeftoverTemporaries, AreRemovedByTheNextIdentifyingRun) {
  TempDir dir;
  const std::string dat = datfile(kVersion, {record_line("Alpha", kAlpha)});
  dir.write("C64.dat", dat);
  dir.write("x.prg", kAlpha);
  dir.write("C64have.dat.tmp", "half");
  dir.write("C64miss.txt.tmp", "half");
  for (int n = 1; n < 100; ++n) dir.write("C64have.dat.tmp" + std::to_string(n), "left");
  dir.write("C64have.dat.tmpx", "not a name of ours");
  const ProcessResult r = run_quindle(dir, {"-cc", "-i", "x.prg"});
  EXPECT_EQ(r.err, disks(2) + "." + identifying_end({.images = 1, .identified = 1, .records = 1}));
  Tree expected{{"C64.dat", to_bytes(dat)},
                {"x.prg", kAlpha},
                {"C64have.dat.tmpx", to_bytes("not a name of ours")}};
  for (int n = 1; n < 100; ++n) expected["C64have.dat.tmp" + std::to_string(n)] = to_bytes("left");
  EXPECT_EQ(dir.tree(), expected);
}

// A ';' in a file name ended the title field of its dump line, so a datfile made from the dump
// gave that record the wrong count and CRCs and the image was never identified.
TEST(DumpNames, SemicolonIsWrittenAsUnderscoreWithAWarning) {
  const Bytes other = make_prg(0x0801, pattern_bytes(200, 2));
  TempDir dir;
  dir.write("a;b.prg", kAlpha);
  dir.write("plain.prg", other);
  ProcessResult r = run_quindle(dir, {"-cc", "-d"});
  std::string lines;
  ASSERT_TRUE(split_version_line(r.out, lines)) << r.out;
  EXPECT_EQ(lines, "a_b.prg;;;;;001" + crc_field(kAlpha) + "\nplain.prg;;;;;001" +
                       crc_field(other) + "\n");
  const std::string dir_line = "Dir: " + dir_prefix(dir) + "\n";
  std::string scan;
  for (int pattern = 1; pattern <= 8; ++pattern) {
    scan += dir_line;
    if (pattern == 3) {
      scan += ".\nWrn: name of " + dir_prefix(dir) +
              "a;b.prg holds ';' or a line break, written with '_'\n.";
    }
  }
  EXPECT_EQ(r.err, dump_banner() + scan + "\n" + dump_summary(lines) + "\n\nDone.\n");

  // The dump, taken as the datfile, identifies the image again.
  dir.write("C64.dat", r.out);
  r = run_quindle(dir, {"-cc", "-i", "a;b.prg"});
  EXPECT_NE(r.out.find("\na;b.prg\nGame: a_b.prg "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quindle::test
