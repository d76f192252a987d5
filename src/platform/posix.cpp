// The POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/message_sink.h"
#include "platform/file.h"
#include "platform/file_source.h"
#include "platform/platform.h"
#include "platform/posix_fd.h"

namespace quindle::platform {

using posix_detail::make_blocking;
using posix_detail::stat_of;

char path_separator() {
  return '/';
}

size_t directory_part_length(std::string_view path) {
  const size_t last = path.rfind('/');
  return last == std::string_view::npos ? 0 : last + 1;
}

bool same_component(std::string_view a, std::string_view b) {
  return a == b;
}

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::FILE;
  if (S_ISDIR(mode)) return EntryKind::DIRECTORY;
  return EntryKind::OTHER;
}

// What the listing says without a stat; links and unknown types need one.
EntryKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::FILE;
    case DT_DIR:
      return EntryKind::DIRECTORY;
    case DT_LNK:
    case DT_UNKNOWN:
      return EntryKind::UNKNOWN;
    default:
      return EntryKind::OTHER;
  }
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The key watch. While a scan runs, the terminal on stdin is in non-canonical mode without
// echo whenever the program is in its foreground, so that one key press is waiting without
// Enter; it is seen by poll and never read. Ctrl-C, SIGTERM and SIGHUP ask the scan to stop;
// a second Ctrl-C or SIGTERM, or any other fatal signal, restores the terminal and ends the
// program with the signal's default action. Everything below is read by the signal handlers,
// so it is plain data and sig_atomic_t flags.
volatile sig_atomic_t watching = 0;            // between begin_key_watch and end_key_watch
volatile sig_atomic_t stop_signal = 0;         // the signal that asked the run to stop, or 0
volatile sig_atomic_t terminal_raw = 0;        // the terminal is in the watch's mode
volatile sig_atomic_t terminal_watched = 0;    // stdin is a terminal the watch may change
volatile sig_atomic_t foreground_unknown = 0;  // since a continue: ask before the next poll
pid_t own_group = 0;
termios saved_terminal{};
termios watch_terminal{};

// The stop signals first. The others end the program; they are only taken over where their
// action is the default one (a signal ignored by nohup or the shell stays ignored). Stop and
// continue give the terminal back while the program is suspended.
constexpr int WATCHED_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,
                                   SIGILL,  SIGXCPU, SIGXFSZ, SIGTSTP, SIGCONT};
constexpr size_t SIGNAL_COUNT = sizeof WATCHED_SIGNALS / sizeof WATCHED_SIGNALS[0];
struct sigaction previous_actions[SIGNAL_COUNT];
bool taken_over[SIGNAL_COUNT] = {};

bool stdin_in_foreground() {
  return tcgetpgrp(STDIN_FILENO) == own_group;
}

void set_terminal(const termios& settings) {
  while (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

// Async-signal-safe. TCSANOW keeps a pending key for the shell. With SIGTTOU blocked the
// settings are restored even when the program was moved to the background meanwhile.
void restore_terminal() {
  if (terminal_raw == 0) return;
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  set_terminal(saved_terminal);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  terminal_raw = 0;
}

sigset_t watched_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : WATCHED_SIGNALS) sigaddset(&set, sig);
  return set;
}

// Called in the foreground only: only the foreground may change the terminal's mode. The
// settings to restore are taken each time, since the shell may have changed them while the
// program was stopped. No handler runs in between, so a stop never finds the terminal in the
// watch's mode without knowing it.
void enter_single_key_mode() {
  if (terminal_watched == 0 || terminal_raw != 0) return;
  const sigset_t set = watched_signal_set();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  if (tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
    watch_terminal = saved_terminal;
    watch_terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C
    watch_terminal.c_cc[VMIN] = 1;
    watch_terminal.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &watch_terminal) == 0) terminal_raw = 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// What the console still holds back for standard error is written before the program stops
// or ends, so the terminal shows everything it would have shown unbatched.
void write_held_output() {
  char held[64];
  for (size_t n = take_console_held_output(held, sizeof held); n > 0;
       n = take_console_held_output(held, sizeof held)) {
    for (size_t done = 0; done < n;) {
      const ssize_t written = write(STDERR_FILENO, held + done, n - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      done += static_cast<size_t>(written);
    }
  }
}

void set_default_action(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void on_fatal_signal(int sig) {
  write_held_output();
  restore_terminal();
  set_default_action(sig);
  raise(sig);  // delivered when the handler returns, with the default action
}

void on_stop_signal(int sig) {
  if (stop_signal == 0) {
    stop_signal = sig;  // the scan stops after its current file and the run ends normally
    return;
  }
  // A closing terminal hangs up more than once (the shell passes its hang-up on, and the
  // kernel sends another when the shell has gone): that is no second request.
  if (sig == SIGHUP) return;
  const int saved_errno = errno;
  on_fatal_signal(sig);
  errno = saved_errno;
}

void install_handler(int sig);

void on_suspend(int sig) {
  const int saved_errno = errno;
  write_held_output();
  restore_terminal();
  set_default_action(sig);
  raise(sig);  // stops the program once the handler returns
  errno = saved_errno;
}

// Back from a stop, in the foreground or not: the next key check asks which, and puts the
// single-key mode back when it is the foreground (a later fg sends no signal of its own).
void on_continue(int) {
  const int saved_errno = errno;
  install_handler(SIGTSTP);
  foreground_unknown = 1;
  errno = saved_errno;
}

void install_handler(int sig) {
  for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
    if (WATCHED_SIGNALS[i] != sig || !taken_over[i]) continue;
    struct sigaction action {};
    action.sa_handler = sig == SIGINT || sig == SIGTERM || sig == SIGHUP ? on_stop_signal
                        : sig == SIGTSTP                                 ? on_suspend
                        : sig == SIGCONT                                 ? on_continue
                                                                         : on_fatal_signal;
    // The other watched signals wait while one is handled; interrupted calls resume.
    sigemptyset(&action.sa_mask);
    for (int other : WATCHED_SIGNALS) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
}

// An exit() from the middle of a scan must not leave the terminal in the watch's mode.
void restore_terminal_at_exit() {
  restore_terminal();
}

// A failure here is no failure of the write before it: some file systems cannot sync a
// directory.
void sync_directory_of(const std::string& path) {
  const size_t cut = directory_part_length(path);
  const std::string directory = cut == 0 ? std::string(".") : path.substr(0, cut);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

int error_of(int result) {
  return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

class PosixRenameSteps final : public RenameSteps {
 public:
  int rename_no_replace(const std::string& from, const std::string& to) override {
    return error_of(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  }
  int hard_link(const std::string& from, const std::string& to) override {
    return error_of(link(from.c_str(), to.c_str()));
  }
  int create_exclusive(const std::string& path, std::string_view content) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return error_of(-1);
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        const int error = wrote < 0 ? error_of(-1) : ENOSPC;
        close(fd);
        (void)unlink(path.c_str());
        return error;
      }
      done += static_cast<size_t>(wrote);
    }
    if (close(fd) == 0) return 0;
    const int error = error_of(-1);
    (void)unlink(path.c_str());
    return error;
  }
  int rename_replacing(const std::string& from, const std::string& to) override {
    return error_of(std::rename(from.c_str(), to.c_str()));
  }
  int remove(const std::string& path) override { return error_of(unlink(path.c_str())); }
  std::optional<std::string> read_small_file(const std::string& path, size_t limit) override {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> content;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<uint64_t>(st.st_size) <= limit) {
      std::string bytes(static_cast<size_t>(st.st_size), '\0');
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
      }
      if (done == bytes.size()) content = std::move(bytes);
    }
    close(fd);
    return content;
  }
};

class PosixPlatform final : public Platform {
 public:
  std::optional<std::string> current_directory() override {
    std::string buffer(256, '\0');
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(std::char_traits<char>::length(buffer.c_str()));
        return buffer;
      }
      if (errno != ERANGE) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
  }

  std::optional<std::vector<DirEntry>> list_directory(const std::string& directory,
                                                      std::string_view pattern) override {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<DirEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* d = readdir(dir);
      if (d == nullptr) break;  // the end, or a read error: what was read is the listing
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      if (!matches_pattern(name, pattern)) continue;
      DirEntry entry{std::string(name), false, kind_of_type(d->d_type), std::nullopt};
      if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
        // Links count as what they point to; a dangling one is no directory.
        struct stat st {};
        entry.kind = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 ? kind_of_mode(st.st_mode)
                                                                 : EntryKind::OTHER;
        if (entry.kind != EntryKind::OTHER) entry.stat = stat_of(st);
      }
      entry.is_directory = entry.kind == EntryKind::DIRECTORY;
      entries.push_back(std::move(entry));
    }
    closedir(dir);
    // std::string compares as unsigned bytes, so names with non-ASCII bytes sort reproducibly.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  std::optional<NameListing> list_names(const std::string& directory) override {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return std::nullopt;
    NameListing listing;
    for (;;) {
      const dirent* d = readdir(dir);
      if (d == nullptr) break;  // the end, or a read error: what was read is the listing
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      EntryKind kind = kind_of_type(d->d_type);
      std::optional<FileStat> stat;
      if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
        // Links count as what they point to; a dangling one is no directory.
        struct stat st {};
        kind = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 ? kind_of_mode(st.st_mode)
                                                           : EntryKind::OTHER;
        if (kind != EntryKind::OTHER) stat = stat_of(st);
      }
      if (!listing.add(name, kind, stat)) break;
    }
    closedir(dir);
    return listing;
  }

  bool make_directory(const std::string& path) override { return mkdir(path.c_str(), 0777) == 0; }

  RenameResult rename_no_replace(const std::string& from, const std::string& to) override {
    PosixRenameSteps steps;
    return rename_with_steps(steps, from, to);
  }

  bool replace_file(const std::string& from, const std::string& to) override {
    // The new content reaches the disk before it takes the old file's name, so a crash
    // leaves either the old file or the whole new one. A FIFO put in the new file's place
    // must not block the open.
    const int fd = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat made {};
    if (fstat(fd, &made) != 0 || !S_ISREG(made.st_mode)) {
      close(fd);
      errno = EINVAL;
      return false;
    }
    // The new file keeps the old one's permission bits (a have file kept private stays so).
    struct stat old {};
    if (stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)fchmod(fd, old.st_mode & 07777);
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced) return false;
    // Only a regular file is replaced, as it stands just before the rename: a FIFO or device
    // put there meanwhile stays.
    if (stat(to.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
      errno = EINVAL;
      return false;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The new name too: after a power cut the directory holds the new file, not the old one.
    sync_directory_of(to);
    return true;
  }

  CreateOutcome create_file(const std::string& path, std::string_view content, bool text) override {
    // Beyond a file size limit (ulimit -f) a write fails with EFBIG, reported like a full
    // disk, instead of SIGXFSZ ending the run.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool ignored = sigaction(SIGXFSZ, &ignore, &previous) == 0;
    const CreateOutcome outcome = create_file_with_stdio(path, content, text);
    if (ignored) sigaction(SIGXFSZ, &previous, nullptr);
    return outcome;
  }

  bool remove_file(const std::string& path) override { return std::remove(path.c_str()) == 0; }

  bool entry_exists(const std::string& path) override { return path_exists(path); }

  uint64_t monotonic_milliseconds() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }

  // One poll in the foreground; one tcgetpgrp per check after a continue until the
  // foreground is back, and then the mode is set again.
  bool key_pending() override {
    if (terminal_watched == 0) return false;
    if (foreground_unknown != 0) {
      foreground_unknown = 0;
      if (!stdin_in_foreground()) {
        foreground_unknown = 1;
        return false;
      }
      enter_single_key_mode();
    }
    if (terminal_raw == 0) return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
  }

  bool stop_signalled() override { return stop_signal != 0; }
  int stop_signal_number() override { return stop_signal; }

  void begin_key_watch() override {
    if (watching != 0) return;
    static const bool at_exit_registered = std::atexit(restore_terminal_at_exit) == 0;
    (void)at_exit_registered;
    (void)console_output_error();  // the handlers use the console: it is built before them
    const sigset_t set = watched_signal_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    stop_signal = 0;
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
      taken_over[i] = sigaction(WATCHED_SIGNALS[i], nullptr, &previous_actions[i]) == 0 &&
                      (previous_actions[i].sa_flags & SA_SIGINFO) == 0 &&
                      previous_actions[i].sa_handler == SIG_DFL;
      install_handler(WATCHED_SIGNALS[i]);
    }
    own_group = getpgrp();
    termios probe{};
    terminal_watched = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &probe) == 0;
    watching = 1;
    // A run started in the background takes the terminal over once it is brought forward. A
    // continue that comes while this is decided is handled after it.
    foreground_unknown = terminal_watched;
    if (terminal_watched != 0 && stdin_in_foreground()) {
      foreground_unknown = 0;
      enter_single_key_mode();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }

  void end_key_watch() override {
    if (watching == 0) return;
    const sigset_t set = watched_signal_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    restore_terminal();
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
      if (taken_over[i]) sigaction(WATCHED_SIGNALS[i], &previous_actions[i], nullptr);
      taken_over[i] = false;
    }
    watching = 0;
    terminal_watched = 0;
    foreground_unknown = 0;
    // A signal that came meanwhile now takes its own course, with the terminal restored.
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
};

}  // namespace

std::thread start_thread(std::function<void()> body) {
  sigset_t blocked;
  sigfillset(&blocked);
  // A fault raised by the thread itself must still reach the fatal-signal handler, which puts
  // the terminal back: blocked, it would end the process without any handler.
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&blocked, fault);
  }
  // A thread starts with its creator's mask, so it is blocked here while the thread is made:
  // blocked only once the thread runs, a signal that came before would be handled there, beside
  // the run's thread. A signal that comes meanwhile waits for the mask restored below.
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (...) {
    // Threads are a resource like any other: the caller goes on without this one.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

void prepare_standard_streams() {
  set_console_thread_starter(&start_thread);
  set_console_terminals(isatty(STDOUT_FILENO) != 0, isatty(STDERR_FILENO) != 0);
  // Output nobody reads any more is an error of the write: the scan then stops after its
  // current file and the run ends normally. A SIGPIPE ignored by the caller stays ignored.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  // So is standard output beyond a file size limit (ulimit -f): EFBIG, not SIGXFSZ ending it.
  if (sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
  }
}

bool standard_output_gone() {
  return console_output_error() == EPIPE;
}

void tune_allocator_for_scan() {
#if defined(__GLIBC__)
  // A scan allocates and frees one buffer of a few hundred KB per image. By default glibc
  // maps each one afresh or trims the heap after it, so every image pays its page faults
  // again; keeping such buffers in the heap makes a scan run at the speed of the reads.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

Platform& native() {
  static PosixPlatform instance;
  return instance;
}

std::string link_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t got = 0;
    for (;;) {
      got = readlink(current.c_str(), target.data(), target.size());
      if (got < 0) return current;
      if (static_cast<size_t>(got) < target.size()) break;
      target.resize(target.size() * 2);  // the link changed meanwhile
    }
    target.resize(static_cast<size_t>(got));
    if (target.empty()) return current;
    // A relative target is relative to the link's own directory.
    if (target[0] != '/') target = current.substr(0, directory_part_length(current)) + target;
    current = target;
  }
  return path;  // a loop of links: the link itself is what there is to replace
}

std::optional<FileStatus> file_status(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStatus{
      S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_nlink),
      FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

unsigned usable_cpu_count() {
#if defined(__linux__)
  // The set is as large as the kernel's: a system of more CPUs than the C library's default set
  // holds (1024) asks for a larger one with EINVAL.
  constexpr size_t WORD_BITS = sizeof(unsigned long) * 8;
  for (size_t cpus = CPU_SETSIZE; cpus <= (size_t{1} << 20); cpus *= 2) {
    std::vector<unsigned long> mask(cpus / WORD_BITS, 0);
    if (sched_getaffinity(0, mask.size() * sizeof(unsigned long),
                          reinterpret_cast<cpu_set_t*>(mask.data())) == 0) {
      unsigned count = 0;
      for (const unsigned long word : mask) count += static_cast<unsigned>(std::popcount(word));
      if (count > 0) return count;
      break;
    }
    if (errno != EINVAL) break;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

int directory_error(const std::string& directory) {
  errno = 0;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return errno != 0 ? errno : EIO;
  closedir(dir);
  return 0;
}

namespace {

// Only regular files are read: a directory named like an image cannot be opened (as on
// Windows), and a FIFO or device must neither hang the run nor feed it. Devices are not even
// opened, since opening some has side effects. The open itself never blocks, so a FIFO put
// in the file's place meanwhile is still refused, and no terminal becomes the controlling one.
// The descriptor, or -1; `st` receives what fstat said of it.
int open_regular(const std::string& path, int access, struct stat& st) {
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// open_regular without the two fcntl calls: reads of a regular file never block, so the
// descriptor stays non-blocking and a read that still says EAGAIN clears the flag then.
// On failure errno tells why: ENOENT only when nothing of that name is there.
int open_regular_for_reads(const std::string& path, struct stat& st) {
  if (stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

File open_file(const std::string& path, const char* mode) {
  if (mode[0] != 'r') return File(std::fopen(path.c_str(), mode));
  struct stat st {};
  const int fd = open_regular(path, std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY, st);
  if (fd < 0) return File();
  std::FILE* f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return File(f);
}

WholeFileRead read_whole_file(const std::string& path, const WholeFileAllocator& allocate) {
  WholeFileRead outcome;
  struct stat st {};
  const int fd = open_regular_for_reads(path, st);
  if (fd < 0) {
    outcome.open_error = errno;
    return outcome;
  }
  // Closed on every way out, also when the caller's allocation does not come back.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } const closer{fd};
  outcome.opened = true;
  outcome.size = static_cast<int64_t>(st.st_size);
  uint8_t* buffer = outcome.size >= 0 ? allocate(static_cast<uint64_t>(outcome.size)) : nullptr;
  if (buffer != nullptr) {
    outcome.allocated = true;
    const auto size = static_cast<uint64_t>(outcome.size);
    bool blocking = false;
    while (outcome.got < size) {
      const ssize_t got = read(fd, buffer + outcome.got, static_cast<size_t>(size - outcome.got));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN && !blocking) {
        blocking = make_blocking(fd);
        if (blocking) continue;
      }
      if (got <= 0) break;  // the end of the file, or a read error: what was read counts
      outcome.got += static_cast<uint64_t>(got);
    }
  }
  return outcome;
}

std::optional<FileStat> stat_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return stat_of(st);
}

std::unique_ptr<ByteSource> open_file_source(const std::string& path) {
  struct stat st {};
  const int fd = open_regular_for_reads(path, st);
  if (fd < 0) return nullptr;
  return posix_detail::descriptor_source(fd, static_cast<int64_t>(st.st_size));
}

unsigned long process_id() {
  return static_cast<unsigned long>(getpid());
}

namespace posix_detail {

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

namespace {

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

class PosixFileSource final : public ByteSource {
 public:
  PosixFileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~PosixFileSource() override { close(fd_); }
  PosixFileSource(const PosixFileSource&) = delete;
  PosixFileSource& operator=(const PosixFileSource&) = delete;

  [[nodiscard]] int64_t size() const override { return size_; }

  [[nodiscard]] size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const override {
    size_t total = 0;
    bool blocking = false;
    while (total < n) {
      const uint64_t at = offset + total;
      if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
      const ssize_t got = pread(fd_, buffer + total, n - total, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN && !blocking) {
        blocking = make_blocking(fd_);
        if (blocking) continue;
      }
      if (got <= 0) break;  // the end of the file, or a read error: what was read counts
      total += static_cast<size_t>(got);
    }
    return total;
  }

 private:
  int fd_;
  int64_t size_;
};

}  // namespace

FileStat stat_of(const struct stat& st) {
  FileStat out;
  out.kind = kind_of_mode(st.st_mode);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.file_id = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<int64_t>(st.st_size);
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
  return out;
}

bool make_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::unique_ptr<ByteSource> descriptor_source(int fd, int64_t size) {
  auto* source = new (std::nothrow) PosixFileSource(fd, size);
  if (source == nullptr) close(fd);
  return std::unique_ptr<ByteSource>(source);
}

FileSizeSignalIgnored::FileSizeSignalIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignored_ = sigaction(SIGXFSZ, &ignore, &previous_) == 0;
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
  if (ignored_) sigaction(SIGXFSZ, &previous_, nullptr);
}

}  // namespace posix_detail

}  // namespace quindle::platform
