// The run sequence in-process, where the platform can fail under it.
#include "app/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/fault_platform.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

TEST(Run, CurrentDirectoryThatCannotBeReadEndsTheRunWithAMessage) {
  FaultPlatform platform;
  platform.current_directory_fails = true;
  const char* argv[] = {"quindle", "-cc", "-d"};
  test::ConsoleCapture capture;
  EXPECT_EQ(run(3, argv), 0) << "the exit code is always 0";
  const std::string out = capture.out();
  const std::string err = capture.err();
  EXPECT_EQ(out, "") << "no version line without a base directory";
  EXPECT_EQ(err.rfind("Err: cannot determine the current directory: ", 0), 0u) << err;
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
  const std::string dat = datfile("C64 1.23\n", {{"Alpha", "", "", "", "", {crc_of(alpha)}},
                                                 {"Beta", "", "", "", "", {crc_of(beta)}},
                                                 {"Gamma", "", "", "", "", {crc_of(gamma)}}});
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
  EXPECT_EQ(capture.err(),
            "Quindle v1.3g (Release): 4 disks.\nWarning- contents under pressure!\n\n" + d + d + d +
                ".\n" + failed + d + d + d + d + d + "\nUnloading Data\n" + done_text())
      << "the final save, failing alike, says nothing new";
  EXPECT_EQ(scratch.dir().tree(), (std::map<std::string, Bytes>{{"C64.dat", to_bytes(dat)},
                                                                {"ren/", {}},
                                                                {"ren/Alpha.prg", alpha},
                                                                {"b.prg", beta},
                                                                {"c.prg", gamma}}));
}

}  // namespace
}  // namespace quindle::test
