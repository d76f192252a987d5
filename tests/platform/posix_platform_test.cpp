// The POSIX platform layer: directory enumeration over a real directory, which files open for
// reading, which files the atomic replace may replace, the key watch with stdin that is no
// terminal (the terminal side runs under a pseudo-terminal in tests/app/pty_scan_test.py), and
// the CPUs the process may run on, the signal mask a thread starts with.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cache_location.h"
#include "platform/platform.h"
#include "platform/whole_file.h"
#include "support/e2e.h"
#include "support/fault_platform.h"
#include "support/tools.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using platform::DirEntry;

// Runs the native platform layer against real directories, links, FIFOs, signals and CPU masks,
// and compares what it reports with the system's own answers. Most tests build a temporary
// directory, call one platform function over a table of cases and then check both the result and
// what is left on disk. Stdin, signal actions, the CPU affinity and one environment variable
// belong to the whole process or thread, so a test that changes them puts them back, mostly
// through small objects whose destructors also run when an assertion leaves the test early. The
// helper types hold such state or stage what another process could do, such as putting a FIFO
// where the file was.
struct Listed {
  std::string name;
  bool is_directory;
};

bool is_directory(const Listed& entry) {
  return entry.is_directory;
}
bool is_directory(const DirEntry& entry) {
  return entry.kind == platform::EntryKind::DIRECTORY;
}

template <typename Entry>
std::string describe(const std::vector<Entry>& entries) {
  std::string s;
  for (const Entry& e : entries) s += "'" + e.name + (is_directory(e) ? "/' " : "' ");
  return s;
}

TEST(PosixListDirectory, MatchesSortsAndClassifiesEntries) {
  test::TempDir dir;
  for (const char* name : {"noext", "a.d64", "b.D64", "c.d64x", "d64", ".d64", "x.prg", "Y.PRG",
                           "\xc3\xa9.d64", "\xff.d64", "x.d6\xb4", "tape.tap.d64"}) {
    dir.write(name, "x");
  }
  dir.make_dir("sub.d64");
  dir.make_dir("plain");
  fs::create_symlink("missing", dir.path() / "dead.d64");
  fs::create_directory_symlink("plain", dir.path() / "link.d64");

  struct Case {
    const char* pattern;
    std::vector<Listed> expected;  // byte order; '.' and ".." never listed
  };
  const Case cases[] = {
      {"*.*",
       {{".d64", false},
        {"Y.PRG", false},
        {"a.d64", false},
        {"b.D64", false},
        {"c.d64x", false},
        {"d64", false},
        {"dead.d64", false},
        {"link.d64", true},
        {"noext", false},
        {"plain", true},
        {"sub.d64", true},
        {"tape.tap.d64", false},
        {"x.d6\xb4", false},
        {"x.prg", false},
        {"\xc3\xa9.d64", false},
        {"\xff.d64", false}}},
      // Letters fold, other bytes compare as they are: 0xB4 is no '4'.
      {"*.D64",
       {{".d64", false},
        {"a.d64", false},
        {"b.D64", false},
        {"dead.d64", false},
        {"link.d64", true},
        {"sub.d64", true},
        {"tape.tap.d64", false},
        {"\xc3\xa9.d64", false},
        {"\xff.d64", false}}},
      {"*.PRG", {{"Y.PRG", false}, {"x.prg", false}}},
      {"*.ZIP", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto listed = platform::native().list_directory(test::dir_prefix(dir), c.pattern);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(describe(*listed), describe(c.expected));
  }

  // What each entry is, links followed; a dangling link is neither file nor directory.
  const auto listed = platform::native().list_directory(test::dir_prefix(dir), "*.*");
  ASSERT_TRUE(listed.has_value());
  for (const DirEntry& e : *listed) {
    SCOPED_TRACE(e.name);
    const bool directory = e.name == "link.d64" || e.name == "plain" || e.name == "sub.d64";
    const platform::EntryKind expected = e.name == "dead.d64" ? platform::EntryKind::OTHER
                                         : directory          ? platform::EntryKind::DIRECTORY
                                                              : platform::EntryKind::FILE;
    EXPECT_EQ(e.kind, expected);
  }
}

TEST(PosixStatEntry, TellsTheFileAndEveryChangeOfIt) {
  test::TempDir dir;
  dir.write("a.prg", "abc");
  const std::string path = (dir.path() / "a.prg").string();
  const std::optional<platform::FileStat> first = platform::native().stat_entry(path);
  ASSERT_TRUE(first.has_value());
  // A direct stat call gives the values that the platform's answer is measured against.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(first->kind, platform::EntryKind::FILE);
  EXPECT_EQ(first->size, 3);
  EXPECT_EQ(first->device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(first->file_id, static_cast<uint64_t>(st.st_ino));
  // Both times are nanoseconds in one integer: 2 s and 5 ns become 2000000005. The LL factor keeps
  // the product in 64 bits.
  EXPECT_EQ(first->modified_ns, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  EXPECT_EQ(first->changed_ns, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec);

  // Content changed, then size and modification time put back: the change time still moves.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // The new content has the same three bytes of length as "abc", so the size cannot reveal the
  // change.
  dir.write("a.prg", "xyz");
  // Puts back the access time (index 0) and the modification time (index 1). The kernel sets the
  // status-change time by itself on a write or on this call, and utimensat has no way to choose
  // it, so it is the one field here that still shows the change.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const std::optional<platform::FileStat> second = platform::native().stat_entry(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->size, first->size);
  EXPECT_EQ(second->modified_ns, first->modified_ns);
  EXPECT_NE(second->changed_ns, first->changed_ns) << "the status-change time gives it away";

  EXPECT_FALSE(platform::native().stat_entry(path + ".gone").has_value());
  dir.make_dir("sub");
  EXPECT_EQ(platform::native().stat_entry((dir.path() / "sub").string())->kind,
            platform::EntryKind::DIRECTORY);
}

TEST(PosixListDirectory, DirectoriesThatCannotBeListed) {
  test::TempDir dir;
  dir.write("file.prg", "x");
  dir.make_dir("locked");
  const std::string base = test::dir_prefix(dir);
  errno = 0;
  EXPECT_FALSE(platform::native().list_directory(base + "missing/", "*.*").has_value());
  EXPECT_EQ(errno, ENOENT) << "the listing tells why it failed";
  EXPECT_FALSE(platform::native().list_directory(base + "file.prg/", "*.*").has_value())
      << "a file is no directory";

  fs::permissions(dir.path() / "locked", fs::perms::none);
  const auto locked = platform::native().list_directory(base + "locked/", "*.*");
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  if (geteuid() != 0) {
    EXPECT_FALSE(locked.has_value()) << "a directory without read permission";
  }
}

TEST(PosixFileSource, ReadsOnlyRegularFiles) {
  test::TempDir dir;
  const std::string base = test::dir_prefix(dir);
  dir.write("x.prg", "abc");
  dir.make_dir("old.d64");
  ASSERT_EQ(mkfifo((base + "pipe.d64").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((base + "fed.d64").c_str(), 0600), 0);
  fs::create_symlink("x.prg", dir.path() / "link.prg");
  fs::create_symlink("pipe.d64", dir.path() / "pipelink.d64");
  fs::create_symlink("missing", dir.path() / "dead.prg");
  // A FIFO with a writer would open at once; it is refused all the same.
  const int writer = open((base + "fed.d64").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "abc", 3), 3);

  struct Case {
    const char* title;
    std::string path;
    bool opens;
  };
  // The cases that cannot block come first, so that a regression fails before it hangs.
  const Case cases[] = {
      {"a regular file", base + "x.prg", true},
      {"a link to a regular file", base + "link.prg", true},
      {"a device", "/dev/null", false},
      {"a FIFO holding data", base + "fed.d64", false},
      {"a directory", base + "old.d64", false},
      {"a dangling link", base + "dead.prg", false},
      {"a missing file", base + "missing.prg", false},
      {"a FIFO without a writer", base + "pipe.d64", false},
      {"a link to a FIFO", base + "pipelink.d64", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::unique_ptr<ByteSource> f = platform::native().open_file_source(c.path);
    ASSERT_EQ(f != nullptr, c.opens) << (c.opens ? "not opened" : "opened for reading");
    if (!f) continue;
    uint8_t text[4] = {};
    EXPECT_EQ(f->read_at(0, text, sizeof text), 3u) << "the content cannot be read";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 3), "abc");
  }
  close(writer);
}

// Points stdin at another file for the lifetime of the object.
class StdinFrom {
 public:
  // The duplicate is taken in the initializer, before dup2 replaces descriptor 0. The given fd
  // stays the caller's to close.
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    // dup2 closes the redirected descriptor 0 as it puts the saved one back; the duplicate is then
    // closed so that no descriptor leaks over the rounds.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  // A copy would hold the same saved descriptor, and the second destructor would restore from a
  // closed one.
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

bool is_default(int sig) {
  struct sigaction current {};
  // With no new action given, sigaction only reports the current one.
  sigaction(sig, nullptr, &current);
  // sa_handler may share its storage with sa_sigaction, so it means something only when SA_SIGINFO
  // is not set.
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

TEST(PosixKeyWatch, WithoutATerminalNoByteIsAKeyButStopSignalsStopTheScan) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "k", 1), 1);  // a waiting byte is no key without a terminal
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  struct Input {
    const char* title;
    int fd;
  };
  const Input inputs[] = {{"stdin from a pipe holding a byte", pipe_fds[0]},
                          {"stdin from /dev/null", null_fd}};
  platform::Platform& os = platform::native();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_TRUE(is_default(sig));
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(input.title) + ", signal " + std::to_string(sig));
      StdinFrom redirect(input.fd);
      os.begin_key_watch();
      EXPECT_FALSE(os.key_pending());
      EXPECT_FALSE(os.stop_signalled());
      EXPECT_EQ(os.stop_signal_number(), 0);
      EXPECT_FALSE(platform::stop_requested(platform::current()));
      EXPECT_FALSE(is_default(sig)) << "caught while watching";
      raise(sig);
      EXPECT_FALSE(os.key_pending()) << "a signal is no key";
      EXPECT_TRUE(os.stop_signalled());
      EXPECT_EQ(os.stop_signal_number(), sig) << "the exit status tells which";
      EXPECT_TRUE(platform::stop_requested(platform::current())) << "but it stops the scan";
      EXPECT_TRUE(platform::stop_requested(platform::current())) << "and keeps it stopped";
      if (sig == SIGHUP) {
        raise(SIGHUP);  // a closing terminal hangs up more than once: no second request
        EXPECT_TRUE(platform::stop_requested(platform::current()));
        EXPECT_EQ(os.stop_signal_number(), SIGHUP);
      }
      os.end_key_watch();
      EXPECT_TRUE(is_default(sig)) << "the previous action is back";
    }
  }
  close(null_fd);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(PosixKeyWatch, IgnoredSignalsStayIgnored) {
  // A run under nohup keeps ignoring hang-ups while it watches.
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  StdinFrom redirect(null_fd);
  struct sigaction ignore {
  }, previous{}, during{}, after{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignores SIGHUP as nohup does, and keeps the earlier action in previous for the end of the
  // test.
  sigaction(SIGHUP, &ignore, &previous);
  platform::native().begin_key_watch();
  sigaction(SIGHUP, nullptr, &during);
  platform::native().end_key_watch();
  sigaction(SIGHUP, nullptr, &after);
  // The earlier action returns before the expectations are checked; they work on the copies taken
  // during and after the watch.
  sigaction(SIGHUP, &previous, nullptr);
  close(null_fd);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(ReadWholeFile, ReadsRegularFilesWholeAndRefusesTheRest) {
  test::TempDir dir;
  dir.write("x.prg", std::string(5000, 'x'));
  dir.write("empty.prg", std::string());
  fs::create_directory(dir.path() / "d.prg");
  ASSERT_EQ(mkfifo((dir.path() / "f.prg").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool refuse_buffer;
    bool opened;
    int64_t size;
    uint64_t got;
  };
  const Case cases[] = {
      {"x.prg", false, true, 5000, 5000}, {"empty.prg", false, true, 0, 0},
      {"x.prg", true, true, 5000, 0},     {"missing.prg", false, false, -1, 0},
      {"d.prg", false, false, -1, 0},     {"f.prg", false, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer;
    bool asked = false;
    const platform::WholeFileRead r = platform::native().read_whole_file(
        (dir.path() / c.name).string(), [&](uint64_t size) -> uint8_t* {
          asked = true;
          if (c.refuse_buffer) return nullptr;
          buffer.assign(size + 1, 0);
          return buffer.data();
        });
    EXPECT_EQ(r.opened, c.opened);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(asked, c.opened) << "the buffer is asked for once the size is known";
    EXPECT_EQ(r.allocated, c.opened && !c.refuse_buffer);
    EXPECT_EQ(r.got, c.got);
    if (c.got != 0) {
      EXPECT_EQ(buffer[c.got - 1], 'x');
    }
  }
}

// lstat looks at the name itself, so a link that leads to a FIFO does not count as one.
bool names_fifo(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Holds a FIFO open for reading without blocking, so that a write opened on it by mistake
// neither blocks nor goes unseen.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo) : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~FifoReader() {
    if (fd_ >= 0) close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  bool open_ok() const { return fd_ >= 0; }
  // Whatever was written to the FIFO since it was opened.
  std::string written() const {
    // Reading takes the bytes out of the FIFO, so a second call returns only what came after the
    // first. The loop ends on 0, when no writer has the FIFO open, and on -1, when one has but
    // there is nothing to read; the non-blocking descriptor makes that an error instead of a wait.
    std::string got;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    return got;
  }

 private:
  int fd_;
};

// A have file that was a FIFO, or a link to one, was replaced by a regular file: the FIFO (or
// the device a link led to) was destroyed. Nothing is made, opened, removed or replaced now.
TEST(ReplaceWholeFileOnPosix, RefusesAFifoOrALinkToOne) {
  struct Case {
    const char* title;
    std::vector<std::pair<const char*, const char*>> links;  // name, text
  };
  const Case cases[] = {
      {"the file itself", {}},
      {"a link to it", {{"C64have.dat", "store/fifo"}}},
      {"a chain of links to it", {{"C64have.dat", "middle"}, {"middle", "store/fifo"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::TempDir dir;
    dir.make_dir("store");
    const fs::path fifo = c.links.empty() ? dir.path() / "C64have.dat" : dir.path() / "store/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [name, text] : c.links) fs::create_symlink(text, dir.path() / name);
    const auto before = dir.tree();
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.open_ok());

    // As the have file is written: where its links lead below the base.
    const test::InDirectory in_collection(dir.path());
    platform::Platform& os = platform::current();
    const platform::BaseDirectory base = os.open_base_directory();
    const platform::Placement place = os.place_in(base, "C64have.dat", true);
    ASSERT_EQ(place.kind, platform::Placement::INSIDE);
    const platform::WriteOutcome outcome =
        platform::replace_whole_file(os, base, place.path, "new");
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.not_regular);
    EXPECT_TRUE(names_fifo(fifo)) << "the FIFO is still a FIFO";
    EXPECT_EQ(reader.written(), "") << "the FIFO was written to";
    EXPECT_EQ(dir.tree(), before) << "nothing is made beside the FIFO or the links";
    for (const auto& [name, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.path() / name)) << name << " is still a link";
    }
  }
}

// A FIFO put in the file's place while the new content is written: the replace checks the file
// once more just before it renames, and the temporary file goes.
class FifoWhileWriting : public test::FaultPlatform {
 public:
  explicit FifoWhileWriting(fs::path target) : target_(std::move(target)) {}
  platform::CreateOutcome create_file(const std::string& path, std::string_view content,
                                      bool text) override {
    const platform::CreateOutcome made = FaultPlatform::create_file(path, content, text);
    fs::remove(target_);
    fifo_made = mkfifo(target_.c_str(), 0600) == 0;
    return made;
  }
  platform::CreateOutcome create_file_in(const platform::BaseDirectory& base, std::string_view path,
                                         std::string_view content, bool text) override {
    const platform::CreateOutcome made = FaultPlatform::create_file_in(base, path, content, text);
    fs::remove(target_);
    fifo_made = mkfifo(target_.c_str(), 0600) == 0;
    return made;
  }
  bool fifo_made = false;

 private:
  fs::path target_;
};

TEST(ReplaceWholeFileOnPosix, RefusesAFifoThatTakesTheFilesPlaceMeanwhile) {
  test::TempDir dir;
  dir.write("C64have.dat", "old");
  const fs::path target = dir.path() / "C64have.dat";
  FifoWhileWriting os(target);
  const platform::WriteOutcome outcome =
      platform::replace_whole_file(platform::current(), target.string(), "new");
  ASSERT_TRUE(os.fifo_made);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.not_regular);
  EXPECT_TRUE(names_fifo(target)) << "the FIFO is still a FIFO";
  EXPECT_EQ(dir.tree().size(), 1u) << "the temporary file is removed";
}

// The same below the collection's base, as the have file is written there.
TEST(ReplaceWholeFileOnPosix, BelowTheBaseRefusesAFifoThatTakesTheFilesPlaceMeanwhile) {
  test::TempDir dir;
  dir.write("C64have.dat", "old");
  const fs::path target = dir.path() / "C64have.dat";
  platform::WriteOutcome outcome;
  bool fifo_made = false;
  {
    const test::InDirectory in_collection(dir.path());
    FifoWhileWriting os(target);
    const platform::BaseDirectory base = os.open_base_directory();
    outcome = platform::replace_whole_file(platform::current(), base, "C64have.dat", "new");
    fifo_made = os.fifo_made;
  }
  ASSERT_TRUE(fifo_made);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.not_regular);
  EXPECT_TRUE(names_fifo(target)) << "the FIFO is still a FIFO";
  EXPECT_EQ(dir.tree().size(), 1u) << "the temporary file is removed";
}

TEST(ReplaceFileOnPosix, NeverWaitsOnAFifoInTheNewFilesPlace) {
  test::TempDir dir;
  dir.write("C64have.dat", "old");
  // Nobody holds the other end of this FIFO, so a plain open of the new file, for reading or for
  // writing, would wait for ever. The replace must fail instead and leave the old content.
  ASSERT_EQ(mkfifo((dir.path() / "C64have.dat.tmp").c_str(), 0600), 0);
  EXPECT_FALSE(platform::native().replace_file((dir.path() / "C64have.dat.tmp").string(),
                                               (dir.path() / "C64have.dat").string()));
  EXPECT_EQ(dir.read("C64have.dat"), test::to_bytes("old"));
}

TEST(StatEntryOnPosix, SpecialFilesAreNoRegularFilesAndAreNotOpened) {
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // an open would block
  fs::create_symlink("fifo", dir.path() / "to-fifo");
  fs::create_symlink("missing", dir.path() / "dangling");
  dir.write("file", "x");
  fs::create_symlink("file", dir.path() / "to-file");
  struct Case {
    std::string path;
    bool exists;
    bool regular;
  };
  const Case cases[] = {
      {(dir.path() / "fifo").string(), true, false},
      {(dir.path() / "to-fifo").string(), true, false},
      {"/dev/null", true, false},
      {(dir.path() / "dangling").string(), false, false},
      {(dir.path() / "to-file").string(), true, true},
  };
  platform::Platform& os = platform::native();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<platform::FileStat> stat = os.stat_entry(c.path);
    ASSERT_EQ(stat.has_value(), c.exists);
    if (stat) {
      EXPECT_EQ(stat->kind == platform::EntryKind::FILE, c.regular);
    }
  }
  const std::optional<platform::FileStat> link = os.stat_entry((dir.path() / "to-file").string());
  const std::optional<platform::FileStat> file = os.stat_entry((dir.path() / "file").string());
  ASSERT_TRUE(link && file);
  EXPECT_TRUE(link->device == file->device && link->file_id == file->file_id);
}

// The user's cache directory as the platform's environment tells it: an absolute
// XDG_CACHE_HOME, else the .cache of an absolute HOME.
TEST(UserCacheDirectoryOnPosix, ComesFromTheEnvironmentAsThePlatformTellsIt) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/xdg/cache", "/home/me", "/xdg/cache"}, {"relative/cache", "/home/me", "/home/me/.cache"},
      {"", "/home/me/", "/home/me/.cache"},     {std::nullopt, "/home/me", "/home/me/.cache"},
      {std::nullopt, "home", std::nullopt},     {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + ", " + c.home.value_or("(unset)"));
    test::FaultPlatform os;
    os.environment_values["XDG_CACHE_HOME"] = c.xdg;
    os.environment_values["HOME"] = c.home;
    EXPECT_EQ(platform::user_cache_directory(os), c.expected);
  }
}

// The CPUs of this thread's affinity mask, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  // The pid 0 stands for the calling thread. The call fails when the kernel's mask does not fit
  // into cpu_set_t; the list then stays empty, which the tests using it report as a failure.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Restores the affinity of the calling thread when it goes.
class AffinityRestorer {
 public:
  AffinityRestorer() { saved_ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0; }
  ~AffinityRestorer() {
    // Without a saved mask there is only the zeroed one, which names no CPU, so nothing is set.
    if (saved_ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  AffinityRestorer(const AffinityRestorer&) = delete;
  AffinityRestorer& operator=(const AffinityRestorer&) = delete;

 private:
  cpu_set_t saved_{};
  bool saved_ok_ = false;
};

// The default thread count took every online CPU, also where the process may run on only a
// few of them (taskset, a container's cpuset), and started workers that only took turns.
TEST(UsableCpuCountOnPosix, FollowsTheAffinityMask) {
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(platform::native().usable_cpu_count(), cpus.size());
  AffinityRestorer restore;
  for (size_t n = 1; n <= 2 && n <= cpus.size(); ++n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(platform::native().usable_cpu_count(), n);
  }
}

TEST(UsableCpuCountOnPosix, TheDefaultThreadCountUnderTaskset) {
  QUINDLE_NEED_TOOL(taskset, "taskset", "util-linux");
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  struct Case {
    std::string list;
    const char* expected;
  };
  // The second case is added only where two CPUs are allowed, as taskset could not give the
  // program two otherwise.
  std::vector<Case> cases = {{std::to_string(cpus.at(0)), "using 1 thread\n"}};
  if (cpus.size() >= 2) {
    cases.push_back({std::to_string(cpus[0]) + "," + std::to_string(cpus[1]), "using 2 threads\n"});
  }
  test::TempDir dir;
  // A value that is no number makes the program warn and name the thread count it falls back to;
  // that is how the test learns the default from outside. The object lives to the end of the test,
  // so the variable is set for every run in the loop.
  struct Variable {
    Variable() { test::set_environment("QUINDLE_THREADS", "x"); }
    ~Variable() { test::set_environment("QUINDLE_THREADS", nullptr); }
  } const not_a_number;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const test::ProcessResult r = test::run_process(
        taskset, {"-c", c.list, test::quindle_executable().string(), "-cc"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // Keeps the newline, since the expected text ends with one. If stderr has no newline, npos + 1
    // wraps to 0 and the line is empty, so the comparison fails.
    const std::string first_line = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_EQ(first_line,
              std::string("Warning: QUINDLE_THREADS=x is not a positive number, ") + c.expected);
  }
}

// The stop and terminal handlers run on the run's own thread, between its calls: every other
// thread blocks the signals from its first instruction on, all but the faults it raises itself.
TEST(PosixThreads, AThreadStartsWithTheSignalsBlockedAndTheCallerKeepsItsMask) {
  const int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGPIPE, SIGUSR1};
  sigset_t own_before, own_after, started;
  pthread_sigmask(SIG_BLOCK, nullptr, &own_before);
  std::thread thread = platform::native().start_thread([&started] {
    pthread_sigmask(SIG_BLOCK, nullptr, &started);  // its first instruction
  });
  pthread_sigmask(SIG_BLOCK, nullptr, &own_after);
  ASSERT_TRUE(thread.joinable());
  thread.join();
  for (const int sig : watched) {
    EXPECT_EQ(sigismember(&started, sig), 1) << "blocked from the start: " << sig;
    EXPECT_EQ(sigismember(&own_after, sig), sigismember(&own_before, sig)) << "caller's " << sig;
  }
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_EQ(sigismember(&started, fault), 0) << "a fault reaches its handler: " << fault;
  }
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

namespace fs = std::filesystem;

// Where a path below the base leads: links are followed only while they stay below it, every
// one on the way checked, and an absolute link counts as inside when it names a place below the
// base by its path.
TEST(CollectionOnPosix, LinksAreFollowedOnlyBelowTheBase) {
  test::TempDir root;
  root.make_dir("coll/store/deep");
  root.make_dir("outside");
  const fs::path coll = root.path() / "coll";
  fs::create_symlink("store", coll / "in");
  fs::create_symlink("in/deep", coll / "chain");
  fs::create_symlink((coll / "store").string(), coll / "absolute-in");
  fs::create_symlink("../outside", coll / "out");
  fs::create_symlink("store/../../outside", coll / "climbs");
  fs::create_symlink((root.path() / "outside").string(), coll / "absolute-out");
  fs::create_symlink("in/../out", coll / "via");
  fs::create_symlink("loop", coll / "loop");
  fs::create_symlink("nowhere/x", coll / "dangling");
  root.write("coll/file", "x");
  const std::string outside = (root.path() / "outside").string();
  struct Case {
    const char* path;
    platform::Placement::Kind kind;
    std::string where;  // INSIDE: the path; OUTSIDE: the target
    int error = 0;
  };
  const Case cases[] = {
      {"in/x", platform::Placement::INSIDE, "store/x"},
      {"chain/x", platform::Placement::INSIDE, "store/deep/x"},
      {"absolute-in/x", platform::Placement::INSIDE, "store/x"},
      {"in", platform::Placement::INSIDE, "store"},
      {"out/x", platform::Placement::OUTSIDE, outside + "/x"},
      {"out", platform::Placement::OUTSIDE, outside},
      {"climbs/x", platform::Placement::OUTSIDE, outside + "/x"},
      {"absolute-out/x", platform::Placement::OUTSIDE, outside + "/x"},
      {"via/x", platform::Placement::OUTSIDE, outside + "/x"},
      {"loop/x", platform::Placement::UNREACHABLE, "", ELOOP},
      {"file/x", platform::Placement::UNREACHABLE, "", ENOTDIR},
      {"dangling", platform::Placement::UNREACHABLE, "", ENOENT},
      {"missing/x", platform::Placement::UNREACHABLE, "", ENOENT},
      {"new", platform::Placement::INSIDE, "new"},
  };
  const test::InDirectory in_collection(coll);
  const platform::BaseDirectory base = platform::native().open_base_directory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::Placement place = platform::native().place_in(base, c.path, true);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(c.kind == platform::Placement::INSIDE    ? place.path
              : c.kind == platform::Placement::OUTSIDE ? place.target
                                                       : std::to_string(place.error),
              c.kind == platform::Placement::UNREACHABLE ? std::to_string(c.error) : c.where);
  }
  // Without following the last link, "out" is an entry of the collection itself.
  EXPECT_EQ(platform::native().place_in(base, "out", false).kind, platform::Placement::INSIDE);
}

// A directory swapped for a link out between a run's check and its move: the move is made
// relative to the directories as they are when it is made, and fails without touching anything
// outside.
TEST(CollectionOnPosix, ALinkSwappedInBetweenTwoCallsRedirectsNoWrite) {
  test::TempDir root;
  root.make_dir("coll/ren");
  root.make_dir("outside");
  root.write("coll/a.prg", "a");
  const fs::path coll = root.path() / "coll";
  const test::InDirectory in_collection(coll);
  platform::Platform& os = platform::native();
  const platform::BaseDirectory base = os.open_base_directory();
  ASSERT_EQ(os.place_in(base, "ren", true).kind, platform::Placement::INSIDE);
  // Meanwhile someone else puts a link in the directory's place.
  fs::remove(coll / "ren");
  fs::create_symlink("../outside", coll / "ren");
  const platform::RenameResult moved = os.rename_in(base, "a.prg", "ren/A.prg");
  EXPECT_EQ(moved, platform::RenameResult::FAILED);
  EXPECT_EQ(moved.error, platform::LEADS_OUT);
  EXPECT_FALSE(os.make_directory_in(base, "ren/sub"));
  EXPECT_EQ(os.append_line_in(base, "ren/C64ren.log", "line\n"), platform::LEADS_OUT);
  EXPECT_FALSE(os.create_file_in(base, "ren/C64have.dat.tmp", "x", false).created);
  EXPECT_TRUE(fs::is_empty(root.path() / "outside")) << "something was written outside";
  EXPECT_EQ(root.read("coll/a.prg"), test::to_bytes("a"));
  // Even the current directory renamed away: the base is the directory held, not its name.
  fs::rename(coll, root.path() / "moved");
  fs::create_symlink("outside", coll);
  EXPECT_TRUE(os.make_directory_in(base, "made"));
  EXPECT_TRUE(fs::is_directory(root.path() / "moved" / "made"));
  EXPECT_TRUE(fs::is_empty(root.path() / "outside"));
}

// The lock file tells who holds it: a run that meets it locked reads the holder's directory.
TEST(CollectionOnPosix, TheLockFileNamesItsHolder) {
  test::TempDir dir;
  const test::InDirectory in_collection(dir.path());
  const platform::BaseDirectory base = platform::native().open_base_directory();
  platform::Platform& os = platform::native();
  platform::TakenLock first =
      os.lock_in(base, "C64have.dat.lock", platform::LockKind::LOCK_FILE, "/games/one");
  ASSERT_EQ(first.outcome, platform::LockOutcome::LOCKED);
  EXPECT_EQ(first.held_by, "");
  platform::TakenLock second =
      os.lock_in(base, "C64have.dat.lock", platform::LockKind::LOCK_FILE, "/games/two");
  EXPECT_EQ(second.outcome, platform::LockOutcome::HELD_ELSEWHERE);
  EXPECT_EQ(second.held_by, "/games/one");
  first.lock.reset();
  EXPECT_FALSE(fs::exists(dir.path() / "C64have.dat.lock"));
  second = os.lock_in(base, "C64have.dat.lock", platform::LockKind::LOCK_FILE, "/games/two");
  EXPECT_EQ(second.outcome, platform::LockOutcome::LOCKED);
}

}  // namespace
}  // namespace quindle
