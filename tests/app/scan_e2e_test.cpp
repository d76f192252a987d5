// The directory scan end to end: the built binary over a real tree, both streams compared
// byte for byte, with and without "-s".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "scan/crc32.h"
#include "scan/process_image.h"
#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

std::string crc_hex(const Bytes& data) {
  crc32_init_table();
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc32_update_bytewise(data.data(), data.size(), 0, 0));
  return text;
}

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
  EXPECT_EQ(select_system("c"), 1);
  crc32_init_table();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  (void)process_image(name, &directory, RUN_DUMP);
  Printed p;
  p.err = ::testing::internal::GetCapturedStderr();
  p.out = ::testing::internal::GetCapturedStdout();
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
  dir.write("game.d64", "not a disk image either");
  dir.write("x.prg", prg_x);
  dir.write("Y.PRG", prg_y);
  dir.write("z.Prg", prg_z);
  dir.write("\xe9t\xc3\xa9.prg", prg_y);  // Latin-1 and UTF-8 bytes: listed after 'z'
  dir.write("t.tap", tap);
  dir.write("readme.txt", "text");
  dir.write("noext", prg_x);
  std::filesystem::create_symlink("nowhere.prg", dir.path() / "dead.prg");

  const std::string a = base + "A" + sep;
  const std::string b = base + "B" + sep;
  const std::string old = base + "old.d64" + sep;
  // Pattern slots: 1 D64, 2 T64, 3 PRG, 4 P00, 5 CRT, 6 G64, 7 TAP, 8 ZIP.
  const Visit base_visit{
      "",
      {{driver_output(base, "game.D64"), driver_output(base, "game.d64"),
        unopenable(base + "old.d64")},
       {},
       {image("Y.PRG", prg_y), unopenable(base + "dead.prg"), image("x.prg", prg_x),
        image("z.Prg", prg_z), image("\xe9t\xc3\xa9.prg", prg_y)},
       {},
       {},
       {},
       {image("t.tap", tap)},
       {}}};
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
    expected_err += done_text();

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
  const bool locked = geteuid() != 0;  // permissions do not lock the superuser out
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
  EXPECT_EQ(r.err, expected + done_text()) << describe(dir, args, r);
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
  EXPECT_EQ(r.err, expected + done_text()) << describe(dir, args, r);
}

// Owns a file descriptor; -1 for none.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(DirectoryScan, FifoNamedLikeAnImageHangsTheRun) {
  // Opening a FIFO for reading used to wait for a writer for good. Now it is refused like a
  // directory, whether scanned or named, and whether or not someone writes into it. With a
  // writer the old code did not block, so that case comes first and stops a regression
  // before the case that would hang.
  struct Case {
    const char* title;
    bool writer;
  };
  const Case cases[] = {{"a FIFO holding data", true}, {"a FIFO without a writer", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const std::string base = dir_prefix(dir);
    ASSERT_EQ(mkfifo((dir.path() / "a.d64").c_str(), 0600), 0);
    dir.write("x.prg", "abc");
    const Fd writer(c.writer ? open((dir.path() / "a.d64").c_str(), O_RDWR | O_NONBLOCK) : -1);
    if (c.writer) {
      ASSERT_GE(writer.get(), 0);
      ASSERT_EQ(write(writer.get(), "abc", 3), 3);
    }

    const std::vector<std::string> scan_args = {"-cc", "-d"};
    const ProcessResult scan = run_quindle(dir, scan_args);
    const std::string dir_line = "Dir: " + base + "\n";
    std::string expected = dump_banner() + dir_line + unopenable(base + "a.d64").err;
    expected += dir_line + dir_line + "." + dir_line + dir_line + dir_line + dir_line + dir_line;
    std::string rest;
    EXPECT_EQ(scan.exit_code, 0) << "the scan did not end normally";
    ASSERT_TRUE(split_version_line(scan.out, rest)) << describe(dir, scan_args, scan);
    EXPECT_EQ(rest, "x.prg;;;;;001;352441C2\n") << "the scan did not go on after the FIFO";
    ASSERT_EQ(scan.err, expected + done_text()) << "the scanned FIFO was not refused\n"
                                                << describe(dir, scan_args, scan);

    const std::vector<std::string> named_args = {"-cc", "-d", "a.d64"};
    const ProcessResult named = run_quindle(dir, named_args);
    EXPECT_EQ(named.exit_code, 0) << "the run did not end normally";
    ASSERT_TRUE(split_version_line(named.out, rest)) << describe(dir, named_args, named);
    EXPECT_EQ(rest, "") << "a FIFO gave a dump line";
    ASSERT_EQ(named.err,
              dump_banner() + unopenable("a.d64").err + "\nUnloading Data\n" + done_text())
        << "the named FIFO was not refused\n"
        << describe(dir, named_args, named);
  }
}

}  // namespace
}  // namespace quindle::test
