// Standard output that cannot be written: a full disk (/dev/full) and a file size limit
// (ulimit -f). The scan stops as after a key press, the run says so, ends normally and fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/collection_builder.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

// quindle (or `program`) with `args`, its standard output sent where `redirect` (a shell
// redirection, with any limits before it) says.
ProcessResult run_redirected(const TempDir& dir, const std::string& redirect,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& program = quindle_executable()) {
  std::vector<std::string> shell_args = {"-c", redirect, program.string()};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run_process("/bin/sh", shell_args, dir.path());
}

std::string cannot_write(int error) {
  return "\nErr: cannot write standard output (" + std::string(std::strerror(error)) +
         "); the output is incomplete\n";
}

bool have_dev_full() {
  return std::filesystem::exists("/dev/full");
}

TEST(StandardOutput, FullDiskAtTheEndFailsTheRun) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("x.prg", "abc");
  const std::vector<std::string> args = {"-cc", "-d", "x.prg"};
  const ProcessResult r = run_redirected(dir, "exec \"$0\" \"$@\" > /dev/full", args);
  EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
  EXPECT_EQ(r.err, dump_banner() + "." + cannot_write(ENOSPC) + "\nUnloading Data\n" +
                       dump_summary("x\n") + done_text())
      << describe(dir, args, r);
}

TEST(StandardOutput, FullDiskStopsTheScan) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  constexpr int IMAGES = 400;  // their dump lines are more than the C library holds back
  for (int i = 0; i < IMAGES; ++i) {
    dir.write("f" + std::to_string(1000 + i) + ".prg", make_prg(0x0801, pattern_bytes(20, i)));
  }
  const std::vector<std::string> args = {"-cc", "-d"};
  const ProcessResult r = run_redirected(dir, "exec \"$0\" \"$@\" > /dev/full", args);
  EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
  const size_t message = r.err.find(cannot_write(ENOSPC));
  ASSERT_NE(message, std::string::npos) << describe(dir, args, r);
  EXPECT_EQ(r.err.find(cannot_write(ENOSPC), message + 1), std::string::npos) << "said once";
  EXPECT_EQ(r.err.find(std::string(IMAGES, '.')), std::string::npos) << "the scan went on";
  EXPECT_EQ(r.err.substr(r.err.size() - done_text().size()), done_text());
}

// Standard error into a file is written in batches; every message reaches it all the same,
// the last ones after a failed standard output too, byte for byte as when each is written at
// once.
TEST(StandardOutput, MessagesAreThoseOfWritingEachAtOnce) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("x.prg", "abc");
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"--version"}, {"-cc", "-d", "x.prg"}, {"-cc", "-q"}, {"-cc", "-d"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : std::string()));
    for (const char* out : {"/dev/full", "/dev/null"}) {
      const std::string run = std::string("exec \"$0\" \"$@\" > ") + out;
      const ProcessResult batched = run_redirected(dir, run, args);
      const ProcessResult unbatched =
          run_redirected(dir, run, args, unbatched_quindle_executable());
      EXPECT_EQ(batched.exit_code, unbatched.exit_code) << out;
      EXPECT_EQ(batched.err, unbatched.err) << out;
      if (std::string(out) == "/dev/full") {
        EXPECT_NE(batched.err, "");
      }
    }
  }
}

// A rename run: the moves up to the failure are remembered, as after a key press.
TEST(StandardOutput, FullDiskStopsARenameRunThatStillWritesItsHaveFile) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const OutputFillingCollection collection = write_output_filling_collection(dir);

  const std::vector<std::string> args = {"-cc", "-r"};
  const ProcessResult r = run_redirected(dir, "exec \"$0\" \"$@\" > /dev/full", args);
  EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
  EXPECT_EQ(r.err, err_after_output_failed(dir, cannot_write(ENOSPC))) << describe(dir, args, r);
  const std::map<std::string, Bytes> expected = tree_after_output_failed(collection);
  EXPECT_EQ(dir.tree(), expected) << "a.prg moved and remembered, z.zip never reached";
}

// A full file system of its own: a small tmpfs, mounted in a private namespace where the
// machine allows one.
TEST(StandardOutput, FullFileSystemFailsTheRun) {
  TempDir dir;
  dir.make_dir("small");
  const std::string mount = "mount -t tmpfs -o size=16k tmpfs small";
  if (run_process("/bin/sh", {"-c", "unshare -rm /bin/sh -c '" + mount + "' 2>/dev/null"},
                  dir.path())
          .exit_code != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  constexpr int IMAGES = 1500;  // some 37 KB of dump lines
  for (int i = 0; i < IMAGES; ++i) {
    dir.write("f" + std::to_string(1000 + i) + ".prg", make_prg(0x0801, pattern_bytes(20, i)));
  }
  const std::vector<std::string> args = {"-cc", "-d"};
  const ProcessResult r = run_redirected(
      dir,
      "exec unshare -rm /bin/sh -c '" + mount +
          " || exit 99; \"$0\" \"$@\" > small/C64.dat; status=$?; wc -c < small/C64.dat > "
          "size.txt; exit $status' \"$0\" \"$@\"",
      args);
  ASSERT_NE(r.exit_code, 99) << "the tmpfs could not be mounted\n" << describe(dir, args, r);
  EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
  EXPECT_NE(r.err.find(cannot_write(ENOSPC)), std::string::npos) << describe(dir, args, r);
  EXPECT_EQ(r.err.find(std::string(IMAGES, '.')), std::string::npos) << "the scan went on";
  const Bytes size = dir.read("size.txt");
  EXPECT_LE(std::stoul(std::string(size.begin(), size.end())), 16u * 1024);
}

// Beyond a file size limit SIGXFSZ once ended the run in the middle of a dump line.
TEST(StandardOutput, FileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
  TempDir dir;
  constexpr int IMAGES = 600;  // some 15 KB of dump lines, beyond the limit below
  for (int i = 0; i < IMAGES; ++i) {
    dir.write("f" + std::to_string(1000 + i) + ".prg", make_prg(0x0801, pattern_bytes(20, i)));
  }
  const std::vector<std::string> args = {"-cc", "-d"};
  // 8 blocks: 4 or 8 KiB, as the shell counts them.
  const ProcessResult r =
      run_redirected(dir, "ulimit -f 8 && exec \"$0\" \"$@\" > limited.txt", args);
  const auto size = std::filesystem::file_size(dir.path() / "limited.txt");
  EXPECT_EQ(r.exit_code, 1) << "not ended by SIGXFSZ\n" << describe(dir, args, r);
  EXPECT_NE(r.err.find(cannot_write(EFBIG)), std::string::npos) << describe(dir, args, r);
  EXPECT_LE(size, 8192u);
  EXPECT_EQ(r.err.substr(r.err.size() - done_text().size()), done_text());
}

}  // namespace
}  // namespace quindle::test
