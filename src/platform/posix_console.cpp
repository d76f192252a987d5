// The POSIX platform's console and signals: the standard streams readied for a run, the key
// watch (the terminal in single-key mode, Ctrl-C, SIGTERM and SIGHUP taken as a request to
// stop), the terminal a status line is drawn on, and the threads a run starts besides its own,
// started with the signals blocked.
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "base/message_sink.h"
#include "base/status_line.h"
#include "platform/native.h"
#include "platform/platform.h"

namespace quindle::platform {

namespace {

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
// or ends, so the terminal shows everything it would have shown unbatched, and its status line
// is cleared. A line that the console's timer is drawing just now is let finish first, for a
// second at most: a terminal that takes no output (Ctrl-S) must not keep the program running.
void write_held_output() {
  for (int waited = 0; suspend_console_output() && waited < 1000; ++waited) {
    (void)poll(nullptr, 0, 1);
  }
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
  resume_console_output();  // the status line comes back at the console's next tick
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

// The terminal of the status line. Its width is asked again only after it was resized: while a
// line is begun, SIGWINCH (ignored by default) is taken over where nothing else took it.
std::atomic<bool> resize_watched{false};
std::atomic<bool> resized{true};
std::atomic<unsigned> error_columns{0};
struct sigaction previous_resize_action {};

void on_resize(int) {
  resized.store(true);
}

unsigned asked_error_columns() {
  winsize size{};
  while (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    if (errno != EINTR) return 0;
  }
  return size.ws_col;
}

// Starts a thread with every signal blocked but the faults it may raise itself: those must still
// reach the fatal-signal handler, which puts the terminal back (blocked, they would end the
// process without any handler).
std::thread start_thread_blocked(std::function<void()> body) {
  sigset_t blocked;
  sigfillset(&blocked);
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

bool stop_signal_came() {
  return stop_signal != 0;
}

}  // namespace

// One poll in the foreground; one tcgetpgrp per check after a continue until the
// foreground is back, and then the mode is set again.
bool Platform::key_pending() {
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

bool Platform::stop_signalled() {
  return stop_signal != 0;
}

int Platform::stop_signal_number() {
  return stop_signal;
}

void Platform::begin_key_watch() {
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

void Platform::end_key_watch() {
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

std::thread Platform::start_thread(std::function<void()> body) {
  return start_thread_blocked(std::move(body));
}

void Platform::prepare_standard_streams() {
  const bool out_terminal = isatty(STDOUT_FILENO) != 0;
  const bool err_terminal = isatty(STDERR_FILENO) != 0;
  struct stat out {};
  struct stat err {};
  const bool out_known = fstat(STDOUT_FILENO, &out) == 0;
  const bool err_known = fstat(STDERR_FILENO, &err) == 0;
  BatchSettings settings;
  // Only into a file or a device: a pipe's reader (a pager, tee) sees every message as it comes.
  settings.err_batched = !err_terminal && err_known &&
                         (S_ISREG(err.st_mode) || S_ISCHR(err.st_mode)) && stream_batching();
  // One file behind both descriptors (2>&1), or one that cannot be told.
  settings.one_file =
      !out_known || !err_known || (out.st_dev == err.st_dev && out.st_ino == err.st_ino);
  set_console_streams(
      native_detail::batched_stdio_streams(&start_thread_blocked, &stop_signal_came, settings));
  set_console_thread_starter(&start_thread_blocked);
  set_console_terminals(out_terminal, err_terminal);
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

bool Platform::standard_output_gone() {
  return console_output_error() == EPIPE;
}

StandardTerminals Platform::standard_terminals() {
  StandardTerminals terminals;
  terminals.error = isatty(STDERR_FILENO) != 0;
  if (!terminals.error) return terminals;
  // The same terminal device, not merely a terminal: only then do both streams share its rows.
  struct stat err {};
  struct stat out {};
  terminals.output_too = isatty(STDOUT_FILENO) != 0 && fstat(STDOUT_FILENO, &out) == 0 &&
                         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
  terminals.columns = asked_error_columns();
  return terminals;
}

bool Platform::begin_status_line() {
  struct sigaction current {};
  if (!resize_watched.load() && sigaction(SIGWINCH, nullptr, &current) == 0 &&
      (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
    previous_resize_action = current;
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGWINCH, &action, nullptr) == 0) resize_watched.store(true);
  }
  resized.store(true);
  return true;  // every terminal a POSIX program meets takes the erase (TERM=dumb gets no line)
}

void Platform::end_status_line() {
  if (resize_watched.exchange(false)) sigaction(SIGWINCH, &previous_resize_action, nullptr);
}

TerminalState Platform::error_terminal_state() {
  TerminalState state;
  // A resize that comes between the two is seen by this ioctl or by the next call's.
  if (!resize_watched.load() || resized.exchange(false)) error_columns.store(asked_error_columns());
  state.columns = error_columns.load();
  // A terminal that is not the program's controlling one has no foreground to leave.
  const pid_t group = tcgetpgrp(STDERR_FILENO);
  state.foreground = group < 0 || group == getpgrp();
  return state;
}

}  // namespace quindle::platform
