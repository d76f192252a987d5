// The run sequence in-process, where the platform can fail under it.
#include "app/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/fault_platform.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

TEST(Run, CurrentDirectoryThatCannotBeReadEndsTheRunWithAMessage) {
  FaultPlatform platform;
  platform.current_directory_fails = true;
  const char* argv[] = {"quindle", "-cc", "-d"};
  test::ConsoleCapture capture;
  EXPECT_EQ(run(3, argv), 1) << "the run could not do its job";
  const std::string out = capture.out();
  const std::string err = capture.err();
  EXPECT_EQ(out, "") << "no version line without a base directory";
  // rfind with position 0 can match only at the start of err, so this is a prefix test. The
  // system's reason after the colon is left open, since its wording differs between platforms.
  EXPECT_EQ(err.rfind("Err: cannot determine the current directory: ", 0), 0u) << err;
  // Guards the substr below: with a shorter err the unsigned subtraction would wrap around, and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(err.size(), done_text().size());
  EXPECT_EQ(err.substr(err.size() - done_text().size()), done_text()) << err;
}

// Moves the have file cannot record would be taken for new by the next run, and the miss file
// would list them: the scan stops after the first image whose have file cannot be written, and
// the run still ends normally.
TEST(Run, HaveFileThatCannotBeWrittenStopsTheScan) {
  const Bytes alpha = make_prg(0x0801, pattern_bytes(300, 1));
  const Bytes beta = make_prg(0x0801, pattern_bytes(200, 2));
  const Bytes gamma = make_prg(0x0801, pattern_bytes(100, 3));
  DbDir scratch;
  const std::string dat = datfile(kVersion, {record_line("Alpha", alpha), record_line("Beta", beta),
                                             record_line("Gamma", gamma)});
  scratch.dir().write("C64.dat", dat);
  scratch.dir().write("a.prg", alpha);
  scratch.dir().write("b.prg", beta);
  scratch.dir().write("c.prg", gamma);
  FaultPlatform platform;
  platform.writes_fail_with = ENOSPC;
  const char* argv[] = {"quindle", "-cc", "-r"};
  test::ConsoleCapture capture;
  (void)run(3, argv);
  const std::string failed =
      "Err: cannot write C64have.dat (write failed: " + std::string(std::strerror(ENOSPC)) +
      "); the old file is kept\n";
  const std::string d = "Dir: " + dir_prefix(scratch.dir()) + "\n";
  EXPECT_EQ(capture.err(), disks(4) + d + d + d + ".\n" + failed + d + d + d + d + d +
                               identifying_end({.images = 1,
                                                .identified = 1,
                                                .ren = 1,
                                                .held = 1,
                                                .records = 3,
                                                .taken = 1,
                                                .of_planned = 3}))
      << "the final save, failing alike, says nothing new";
  EXPECT_EQ(
      scratch.dir().tree(),
      (std::map<std::string, Bytes>{
          {"C64.dat", to_bytes(dat)},
          {"ren/", {}},
          {"ren/Alpha.prg", alpha},
          {"b.prg", beta},
          {"c.prg", gamma},
          {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                     {1, "ren", "a.prg", "ren<S>Alpha.prg", alpha.size()}})}}));
}

// A listing that names files no longer there when they are opened: gone.prg, which a rename
// run elsewhere moved meanwhile, and link.prg, a dangling link (never there to begin with).
class VanishingPlatform final : public FaultPlatform {
 public:
  std::optional<platform::NameListing> list_names(const std::string& directory) override {
    auto listing = FaultPlatform::list_names(directory);
    if (listing) {
      EXPECT_TRUE(listing->add("gone.prg", platform::EntryKind::FILE, std::nullopt));
      EXPECT_TRUE(listing->add("link.prg", platform::EntryKind::OTHER, std::nullopt));
    }
    return listing;
  }
};

TEST(Run, FileGoneSinceTheListingIsSaidToHaveMoved) {
  DbDir scratch;
  scratch.dir().write("here.prg", "abc");
  VanishingPlatform platform;
  const std::optional<std::string> cwd = platform.current_directory();
  ASSERT_TRUE(cwd);
  // The messages name files by full path, so the expected ones are built from the directory the
  // platform itself reports.
  const std::string base = *cwd + platform::path_separator();
  const char* argv[] = {"quindle", "-cc", "-d"};
  test::ConsoleCapture capture;
  EXPECT_EQ(run(3, argv), 0) << "a file gone is a finding, not a failure";
  const std::string err = capture.err();
  const std::string gone = base + "gone.prg";
  const std::string link = base + "link.prg";
  // One unbroken string fixes the order as well: the open error, the explanation, the progress
  // dot, then the empty result. The entry's kind, FILE, is what sets it apart from link.prg.
  EXPECT_NE(err.find("\nErr: Unable to open file " + gone + "\nErr: " + gone +
                     " was moved or deleted while the scan ran\n.\nEmpty: " + gone + "\n"),
            std::string::npos)
      << err;
  // The dot follows the open error directly, so this match also shows that no "moved or deleted"
  // line was printed for an entry of kind OTHER.
  EXPECT_NE(err.find("\nErr: Unable to open file " + link + "\n.\nEmpty: " + link + "\n"),
            std::string::npos)
      << "a dangling link was never there\n"
      << err;

  // A name given on the command line was never listed.
  const char* named[] = {"quindle", "-cc", "-d", "gone.prg"};
  // A separate capture keeps the first run's "moved or deleted" line out of the search below.
  test::ConsoleCapture again;
  EXPECT_EQ(run(4, named), 0);
  EXPECT_EQ(again.err().find("moved or deleted"), std::string::npos) << again.err();
}

// The listing tells why a directory cannot be read: the run says so once, before the scan,
// which then hands over nothing, and its status tells.
class UnlistablePlatform final : public FaultPlatform {
 public:
  std::optional<platform::NameListing> list_names(const std::string&) override {
    errno = EACCES;
    return std::nullopt;
  }
};

TEST(Run, ABaseDirectoryThatCannotBeListedIsSaidBeforeTheScan) {
  DbDir scratch;
  scratch.dir().write("x.prg", "abc");
  // The run's own thread lists alone, or the workers list while it waits.
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    UnlistablePlatform platform;
    platform.environment_values["QUINDLE_THREADS"] = threads;
    const char* argv[] = {"quindle", "-cc", "-d"};
    test::ConsoleCapture capture;
    EXPECT_EQ(run(3, argv), 1) << "nothing could be scanned";
    std::string dir_lines;
    for (int pattern = 1; pattern <= 8; ++pattern)
      dir_lines += "Dir: " + dir_prefix(scratch.dir()) + "\n";
    EXPECT_EQ(capture.err(), dump_banner() + "Err: cannot list the current directory (" +
                                 std::strerror(EACCES) + "); nothing is scanned\n" + dir_lines +
                                 "\n" + dump_summary("") + done_text());
    std::string lines;
    ASSERT_TRUE(split_version_line(capture.out(), lines));
    EXPECT_EQ(lines, "") << "no image was dumped";
  }
}

// The files a run reads come through the platform: where it cannot read one, the run says so in
// the words it has for that file, or goes on without it.
TEST(Run, ReadsThatFailThroughThePlatform) {
  const Bytes alpha = make_prg(0x0801, pattern_bytes(300, 1));
  const std::string version = "C64 1.23\n";
  const std::string dat = datfile(version, {record_line("Alpha", alpha)});
  const std::string journal = "20261225T031638Z-7\t1\tren\tx.prg\tren/Alpha.prg\t3\t4\n";
  struct Case {
    const char* title;
    std::vector<const char*> args;
    const char* unreadable;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"the datfile", {"-cc", "-i", "x.prg"}, "C64.dat", 1, "Error getting ingredients.\n"},
      {"the journal",
       {"-cc", "-u"},
       "C64ren.log",
       1,
       undo_banner() + "Err: cannot read C64ren.log; nothing is undone\n"},
      // Nothing of it counts: the record it holds is not held.
      {"the have file",
       {"-cc", "-i", "x.prg"},
       "C64have.dat",
       0,
       disks(2) + ".\nUnloading Data\n" +
           summary_line({.images = 1, .identified = 1, .held = 0, .records = 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    scratch.dir().write("C64.dat", dat);
    scratch.dir().write("x.prg", alpha);
    scratch.dir().write("C64have.dat", have_file(version, {1}));
    scratch.dir().write("C64ren.log", journal);
    const auto before = scratch.dir().tree();
    FaultPlatform platform;
    platform.unreadable = {c.unreadable};
    std::vector<const char*> argv = {"quindle"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::ConsoleCapture capture;
    EXPECT_EQ(run(static_cast<int>(argv.size()), argv.data()), c.exit_code);
    EXPECT_EQ(capture.err(), c.err + done_text());
    EXPECT_EQ(scratch.dir().tree(), before) << "nothing is written in place of what was not read";
  }
}

// The fingerprint cache is read through the platform too: while it can be read, an image that
// cannot is still dumped from it; once the cache cannot be read either, the image is read.
TEST(Run, CacheReadThatFailsThroughThePlatform) {
  DbDir scratch;
  scratch.dir().write("x.prg", make_prg(0x0801, pattern_bytes(300, 1)));
  TempDir cache;
  FaultPlatform platform;
  platform.environment_values["QUINDLE_CACHE"] = cache.path().string();
  platform.environment_values["QUINDLE_THREADS"] = "1";
  // Files written a moment ago are settled for a run that starts a minute later.
  platform.wall_clock_ns =
      platform::native().wall_clock_nanoseconds() + int64_t{60} * 1'000'000'000;
  const char* argv[] = {"quindle", "-cc", "-d"};
  const auto dump = [&] {
    test::ConsoleCapture capture;
    EXPECT_EQ(run(3, argv), 0);
    std::string lines;
    EXPECT_TRUE(split_version_line(capture.out(), lines)) << capture.out();
    return std::pair{lines, capture.err()};
  };
  const auto [first, first_err] = dump();
  ASSERT_NE(first, "") << first_err;
  ASSERT_EQ(cache.tree().size(), 1u) << "the cache is written";

  platform.unreadable = {"x.prg"};
  EXPECT_EQ(dump().first, first) << "the cache stands in for the image";

  platform.unreadable = {"x.prg", ".cache"};
  const auto [lines, err] = dump();
  EXPECT_EQ(lines, "") << "the image was not read from the cache";
  EXPECT_NE(err.find("\nErr: Unable to open file " + dir_prefix(scratch.dir()) + "x.prg\n"),
            std::string::npos)
      << err;
}

// A signal that came while a single archive was walked: the archive is cut short and not
// shown, and the run says it was stopped before its end, by its summary and its status.
TEST(Run, ASignalDuringTheOneFileNamedStopsTheRunBeforeItsEnd) {
  class Signalled final : public FaultPlatform {
   public:
    bool stop_signalled() override { return true; }
    int stop_signal_number() override { return 15; }
  };
  DbDir scratch;
  ZipSpec layout;
  for (const char* name : {"a.prg", "b.prg"}) {
    ZipMemberSpec member;
    member.name = name;
    member.content = make_prg(0x0801, pattern_bytes(40, 1));
    layout.members.push_back(member);
  }
  scratch.dir().write("x.zip", build_zip(layout));
  Signalled platform;
  const char* argv[] = {"quindle", "-cc", "-d", "x.zip"};
  test::ConsoleCapture capture;
  EXPECT_EQ(run(4, argv), 128 + 15);
  std::string rest;
  ASSERT_TRUE(split_version_line(capture.out(), rest));
  EXPECT_EQ(rest, "") << "the archive cut short gives no dump line";
  EXPECT_EQ(capture.err(),
            dump_banner() + "\nUnloading Data\n" + stopped_dump_summary(0, 1) + done_text());
}

}  // namespace
}  // namespace quindle::test
