// What the collection remembers where only POSIX has the means to show it: symbolic links and
// permission bits of the have file, a have file that is a FIFO, a file size limit, a lock whose
// holder is killed, a current directory beyond the path limit, and file names holding line
// breaks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/run.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/process.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, Bytes>;

// The end of a rename run that moved one image into ren/ and holds 1 record of `records`.
std::string moved_one(unsigned records = 1) {
  return summary_line({.images = 1, .identified = 1, .ren = 1, .held = 1, .records = records}) +
         done_text();
}
const std::string kEnd = "\nUnloading Data\n" + moved_one();

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A have file reached through a symbolic link was replaced by a regular file, leaving the
// link's target stale, and a new file lost the old one's permission bits.
TEST(HaveFileOnPosix, LinkStaysALinkAndTheModeIsKept) {
  struct Case {
    const char* title;
    const char* link;  // the link's text
    bool target_exists;
  };
  const Case cases[] = {
      {"relative link", "store/real.dat", true},
      {"absolute link", nullptr, true},
      {"link to a have file not written yet", "store/real.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
    dir.write("x.prg", kAlpha);
    dir.make_dir("store");
    const fs::path target = dir.path() / "store" / "real.dat";
    if (c.target_exists) {
      dir.write("store/real.dat", have_file(kVersion, {}));
      fs::permissions(target,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    fs::create_symlink(c.link != nullptr ? fs::path(c.link) : target, dir.path() / "C64have.dat");
    const ProcessResult r = run_quindle(dir, {"-cc", "-r", "x.prg"});
    EXPECT_EQ(r.err, disks(2) + "." + kEnd) << describe(dir, {"-cc", "-r", "x.prg"}, r);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "C64have.dat")) << "the link stays a link";
    EXPECT_EQ(dir.read("store/real.dat"), have_file(kVersion, {1})) << "its target is written";
    if (c.target_exists) {
      EXPECT_EQ(mode_of(target), 0640u) << "the old file's mode is kept";
    }
    // The tree names the link by its target.
    Tree expected = {
        {"C64.dat", dir.read("C64.dat")},
        {"ren/", {}},
        {"ren/Alpha.prg", kAlpha},
        {"store/", {}},
        {"store/real.dat", have_file(kVersion, {1})},
        {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                   {1, "ren", "x.prg", "ren<S>Alpha.prg", kAlpha.size()}})}};
    EXPECT_EQ(dir.tree(), expected) << "no temporary file beside the link or the target";
  }
}

// A have or miss file that was a FIFO, or a link to one (or to a device outside the collection),
// was replaced by a regular file, destroying what was there. The write is refused and reported,
// and the FIFO is neither opened nor replaced.
TEST(HaveFileOnPosix, FifoOrALinkToOneIsNeverReplaced) {
  const std::string v19t = "C64 release 1.0 alt";  // with a miss file
  struct Case {
    const char* title;
    const char* name;  // the file that is a FIFO or a link to one
    bool link;
    std::string version;
  };
  const Case cases[] = {
      {"the have file a FIFO", "C64have.dat", false, kVersion},
      {"the have file a link to a FIFO", "C64have.dat", true, kVersion},
      {"the miss file a link to a FIFO", "C64miss.txt", true, v19t},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const std::string first = c.version == kVersion ? c.version : c.version + ";;;;;0\n";
    dir.write("C64.dat", datfile(first, {record_line("Alpha", kAlpha)}));
    dir.write("x.prg", kAlpha);
    dir.make_dir("pipes");
    const fs::path fifo = c.link ? dir.path() / "pipes" / "fifo" : dir.path() / c.name;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (c.link) fs::create_symlink("pipes/fifo", dir.path() / c.name);
    // Held open for reading, so that a write opened on the FIFO by mistake neither blocks the
    // run nor goes unseen.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const std::vector<std::string> args = {"-cc", "-r", "x.prg"};
    const ProcessResult r = run_quindle(dir, args);
    // The have file's first failed write, at the checkpoint after the image, is said at once;
    // the final save, failing alike, says nothing new. The miss file is said at the end.
    const std::string failed = std::string("Err: cannot write ") + c.name +
                               " (not a regular file); the old file is kept\n";
    // Record 1 of the datfile with a miss file has no CRCs: it is no record to hold.
    const std::string summary =
        summary_line({.images = 1, .identified = 1, .ren = 1, .held = 1, .records = 1});
    EXPECT_EQ(r.err,
              c.version == kVersion
                  ? disks(2) + ".\n" + failed + "\nUnloading Data\n" + summary + "\n\nDone.\n"
                  : disks(3) + ".\nUnloading Data\n" + failed + summary + "\n\nDone.\n")
        << describe(dir, args, r);
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO is gone";
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(dir.path() / c.name)) << "the link is gone";
    }
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO was written to";
    close(reader);
    const Tree tree = dir.tree();
    EXPECT_EQ(tree.count("ren/Alpha.prg"), 1u) << "the image is still renamed";
    EXPECT_EQ(tree.count(std::string(c.name) + ".tmp"), 0u);
    EXPECT_EQ(tree.count("pipes/fifo.tmp"), 0u) << "nothing is made beside the FIFO";
  }
}

// Beyond a file size limit (ulimit -f) SIGXFSZ ended the run, and with it the have file of a
// rename run. Now the write fails like one on a full disk: reported, the old file kept.
TEST(HaveFileOnPosix, FileSizeLimitIsAFailedWrite) {
  const std::string v19t = "C64 release 1.0 alt";  // with a miss file
  std::vector<DatLine> lines;
  for (uint32_t i = 0; i < 80; ++i) {
    lines.push_back({std::string(90, static_cast<char>('a' + i % 26)), "", "", "", "", {i + 1}});
  }
  lines.push_back(record_line("Alpha", kAlpha));
  TempDir dir;
  // The version line's 20th character on starts record 1.
  dir.write("C64.dat", datfile(v19t + "One;;;;;001;" + crc_text(0xDEAD) + "\n", lines));
  dir.write("x.prg", kAlpha);
  dir.write("C64miss.txt", "old miss list\n");
  // A limit of a few blocks: the banner and the messages fit, the 7 KB miss file does not.
  const std::vector<std::string> args = {
      "-c",   "ulimit -f 4 && exec \"$0\" \"$@\"", quindle_executable().string(), "-cc", "-r",
      "x.prg"};
  const ProcessResult r = run_process("/bin/sh", args, dir.path());
  EXPECT_EQ(r.exit_code, 1) << "not ended by SIGXFSZ, and the miss file was not written";
  EXPECT_EQ(r.err, disks(83) + ".\nUnloading Data\nErr: cannot write C64miss.txt (write failed: " +
                       std::strerror(EFBIG) + "); the old file is kept\n" + moved_one(82));
  EXPECT_EQ(dir.read("C64miss.txt"), to_bytes("old miss list\n"));
  EXPECT_EQ(dir.read("C64have.dat"), have_file(v19t, {82}));
  EXPECT_FALSE(fs::exists(dir.path() / "C64miss.txt.tmp")) << "no temporary file is left behind";
}

// The lock is the system's: when its holder is killed outright, the next run goes ahead.
TEST(CollectionLockOnPosix, KilledHolderReleasesTheLock) {
  TempDir dir;
  dir.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
  dir.write("x.prg", kAlpha);
  const std::string lock = (dir.path() / "C64have.dat.lock").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const platform::TakenLock held =
        lock_as_a_run_in(dir.path(), "C64have.dat.lock", platform::LockKind::LOCK_FILE);
    const char ok = held.outcome == platform::LockOutcome::LOCKED ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  ProcessResult r = run_quindle(dir, {"-cc", "-r", "x.prg"});
  EXPECT_EQ(r.err,
            "Err: another quindle run is working in this directory (C64have.dat.lock is locked); "
            "this run ends without changing anything\n\n\nDone.\n");
  EXPECT_TRUE(fs::exists(dir.path() / "x.prg"));

  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(fs::exists(lock)) << "a killed holder leaves its lock file";
  r = run_quindle(dir, {"-cc", "-r", "x.prg"});
  EXPECT_EQ(r.err, disks(2) + "." + kEnd);
  EXPECT_EQ(dir.read("ren/Alpha.prg"), kAlpha);
  EXPECT_FALSE(fs::exists(lock));
}

// A have file that is a link within the collection is the file it leads to: the lock lies beside
// that file, so a run that comes by another name of it waits its turn. A run holding the lock
// writes its directory into it, and a run in another directory that meets it says which one.
TEST(CollectionLockOnPosix, TheLockLiesBesideTheHaveFilesTargetAndNamesItsHolder) {
  TempDir dir;
  const std::string dat = datfile(kVersion, {record_line("Alpha", kAlpha)});
  dir.write("C64.dat", dat);
  dir.write("x.prg", kAlpha);
  dir.write("sub/C64.dat", dat);
  dir.write("sub/x.prg", kAlpha);
  // The collection's have file is its subdirectory's.
  fs::create_symlink("sub/C64have.dat", dir.path() / "C64have.dat");
  const std::string base = fs::canonical(dir.path()).string();
  // As the run in the base directory takes it: beside the link's target, its directory in it.
  platform::TakenLock run_in_base =
      lock_as_a_run_in(dir.path(), "sub/C64have.dat.lock", platform::LockKind::LOCK_FILE, base);
  ASSERT_EQ(run_in_base.outcome, platform::LockOutcome::LOCKED);
  ASSERT_TRUE(fs::exists(dir.path() / "sub" / "C64have.dat.lock"));
  const Tree before = dir.tree();
  ProcessResult r = run_quindle(dir, {"-cc", "-r", "x.prg"});
  EXPECT_EQ(r.err,
            "Err: another quindle run is working in this directory (sub/C64have.dat.lock is "
            "locked); this run ends without changing anything\n\n\nDone.\n");
  r = run_process(quindle_executable(), {"-cc", "-r", "x.prg"}, dir.path() / "sub");
  EXPECT_EQ(r.err, "Err: another quindle run is working in " + base +
                       " (C64have.dat.lock is locked); this run ends without changing "
                       "anything\n\n\nDone.\n");
  EXPECT_EQ(dir.tree(), before) << "neither run changed anything";
  run_in_base.lock.reset();
  r = run_quindle(dir, {"-cc", "-r", "x.prg"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.read("sub/C64have.dat"), have_file(kVersion, {1})) << "the link's target written";
  EXPECT_TRUE(fs::is_symlink(dir.path() / "C64have.dat"));
}

// Enters a chain of directories whose path is longer than the system's path limit, relative
// step by step, and removes it the same way.
class DeepDirectory {
 public:
  explicit DeepDirectory(const TempDir& base) : previous_(fs::current_path()) {
    fs::current_path(base.path());
    const std::string name(200, 'd');
    while (base.path().string().size() + depth_ * (name.size() + 1) <= 4200) {
      if (mkdir(name.c_str(), 0777) != 0 || chdir(name.c_str()) != 0) break;
      ++depth_;
    }
  }
  ~DeepDirectory() {
    const std::string name(200, 'd');
    for (; depth_ > 0; --depth_) {
      if (chdir("..") != 0 || rmdir(name.c_str()) != 0) break;
    }
    fs::current_path(previous_);
  }
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;
  size_t depth() const { return depth_; }

 private:
  fs::path previous_;
  size_t depth_ = 0;
};

// A current directory beyond the path limit cannot be listed by its path: nothing was scanned
// and the run still ended in "Done." without a word. Now it says why.
TEST(ScanOnPosix, CurrentDirectoryBeyondThePathLimitIsReported) {
  TempDir base;
  DeepDirectory deep(base);
  ASSERT_GT(base.path().string().size() + deep.depth() * 201, 4096u);
  {
    std::FILE* f = std::fopen("x.prg", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(kAlpha.data(), 1, kAlpha.size(), f);
    std::fclose(f);
  }
  const char* argv[] = {"quindle", "-cc", "-d"};
  ConsoleCapture capture;
  EXPECT_EQ(run(3, argv), 1) << "nothing could be scanned";
  const std::string err = capture.err();
  const std::string message = "Err: cannot list the current directory (" +
                              std::string(std::strerror(ENAMETOOLONG)) + "); nothing is scanned\n";
  EXPECT_EQ(err.rfind(dump_banner() + message, 0), 0u) << err.substr(0, 300);
  std::string lines;
  ASSERT_TRUE(split_version_line(capture.out(), lines));
  EXPECT_EQ(lines, "") << "no image was dumped";
}

// A line break in a file name broke the dump line in two.
TEST(DumpNamesOnPosix, LineBreaksAreWrittenAsUnderscores) {
  TempDir dir;
  dir.write("c\nd.prg", kAlpha);
  dir.write("e\rf.prg", kAlpha);
  const ProcessResult r = run_quindle(dir, {"-cc", "-d"});
  std::string lines;
  ASSERT_TRUE(split_version_line(r.out, lines)) << r.out;
  const std::string crc = crc_field(kAlpha);
  EXPECT_EQ(lines, "c_d.prg;;;;;001" + crc + "\ne_f.prg;;;;;001" + crc + "\n");
  const std::string p = dir_prefix(dir);
  const std::string dir_line = "Dir: " + p + "\n";
  EXPECT_EQ(r.err, dump_banner() + dir_line + dir_line + dir_line + ".\nWrn: name of " + p +
                       "c\nd.prg holds ';' or a line break, written with '_'\n.\nWrn: name of " +
                       p + "e\rf.prg holds ';' or a line break, written with '_'\n" + dir_line +
                       dir_line + dir_line + dir_line + dir_line + "\n" + dump_summary(lines) +
                       done_text());
}

}  // namespace
}  // namespace quindle::test
