// The Windows platform's console: the standard streams readied for a run (and the console's
// code page for UTF-8 names), the key check, the watch that takes Ctrl-C, Ctrl-Break and the
// console closing as a request to stop, and the console a status line is drawn on.
// Before windows.h, which defines OUT as a macro.
#include "base/message_sink.h"
// clang-format off
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: conio.h relies on its types in some mingw versions.
#include <conio.h>
// clang-format on

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

#include "base/status_line.h"
#include "platform/native.h"
#include "platform/platform.h"

namespace quindle::platform {

namespace {

bool has_console() {
  // _kbhit reads the console, not stdin; a process without one has no keys to check.
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  const bool console = GetConsoleMode(in, &mode) != 0;
  CloseHandle(in);
  return console;
}

// The watch, set from the console's control thread: Ctrl-C, Ctrl-Break, the console window
// closing, log-off and shut-down ask the scan to stop after its current file.
std::atomic<bool> stop_seen{false};
// The signal the first of them stands for, as a run's exit status tells it.
std::atomic<int> stop_number{0};
constexpr int HANG_UP = 1;  // the console closing, log-off, shut-down: POSIX's SIGHUP

void note_stop(int number) {
  int none = 0;
  (void)stop_number.compare_exchange_strong(none, number);
}
// Signalled at the end of the watch (after the unload): a closing console waits for it.
HANDLE watch_ended = nullptr;

// What the console still holds back for standard error goes out before the program ends at
// once, after its status line is cleared (a line that the console's timer is drawing just now
// is let finish first, for a second at most).
void write_held_output() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  for (int waited = 0; suspend_console_output() && waited < 1000; ++waited) Sleep(1);
  char held[64];
  for (size_t n = take_console_held_output(held, sizeof held); n > 0;
       n = take_console_held_output(held, sizeof held)) {
    for (size_t done = 0; done < n;) {
      DWORD written = 0;
      if (WriteFile(err, held + done, static_cast<DWORD>(n - done), &written, nullptr) == 0 ||
          written == 0) {
        return;
      }
      done += written;
    }
  }
}

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      note_stop(type == CTRL_C_EVENT ? SIGINT : SIGBREAK);
      if (!stop_seen.exchange(true)) return TRUE;  // the scan stops at its next check
      write_held_output();
      return FALSE;  // a second one: the default handler ends the program at once
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process when this returns (or when its time is up): until then
      // the run ends normally, its have file written.
      note_stop(HANG_UP);
      stop_seen = true;
      if (watch_ended != nullptr) WaitForSingleObject(watch_ended, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

bool is_console(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Whether two standard handles may write one file: the same disk file, or anything whose
// identity cannot be told (pipes, devices), which is taken for one.
bool same_file(HANDLE a, HANDLE b) {
  if (a == nullptr || a == INVALID_HANDLE_VALUE || b == nullptr || b == INVALID_HANDLE_VALUE) {
    return true;
  }
  if (GetFileType(a) != GetFileType(b)) return false;
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (GetFileType(a) != FILE_TYPE_DISK || GetFileInformationByHandle(a, &first) == 0 ||
      GetFileInformationByHandle(b, &second) == 0) {
    return true;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool stop_event_came() {
  return stop_seen.load();
}

// Between begin_key_watch and end_key_watch; whether the program has a console is asked once per
// watch.
bool watching = false;
bool console_input = false;

// With the manifest's UTF-8 code page the names we print are UTF-8; a console left at its OEM
// code page would show them garbled. The console's own setting outlives the process, so the
// old one is put back at exit.
class ConsoleOutputCodePage {
 public:
  ConsoleOutputCodePage() {
    const UINT current = GetConsoleOutputCP();  // 0 without a console
    if (GetACP() == CP_UTF8 && current != 0 && current != CP_UTF8 &&
        SetConsoleOutputCP(CP_UTF8) != 0) {
      previous_ = current;
    }
  }
  ~ConsoleOutputCodePage() {
    if (previous_ == 0) return;
    std::fflush(nullptr);  // what is still buffered was written for UTF-8
    SetConsoleOutputCP(previous_);
  }
  ConsoleOutputCodePage(const ConsoleOutputCodePage&) = delete;
  ConsoleOutputCodePage& operator=(const ConsoleOutputCodePage&) = delete;

 private:
  UINT previous_ = 0;
};

const ConsoleOutputCodePage console_output_code_page;

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

// The mode of standard error's console before the status line switched its virtual-terminal
// processing on; the console's own setting outlives the process, so it is put back.
bool error_mode_changed = false;
DWORD error_mode_before = 0;

// The width of the console window that standard error writes to; 0 without one.
unsigned error_console_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

}  // namespace

// Whether the program has a console is asked once per watch: the check itself is one call.
bool Platform::key_pending() {
  if (!(watching ? console_input : has_console())) return false;
  return _kbhit() != 0;
}

bool Platform::stop_signalled() {
  return stop_seen;
}

int Platform::stop_signal_number() {
  return stop_number;
}

void Platform::begin_key_watch() {
  if (watching) return;
  console_input = has_console();
  stop_seen = false;
  stop_number = 0;
  if (watch_ended == nullptr) {
    watch_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  } else {
    ResetEvent(watch_ended);
  }
  SetConsoleCtrlHandler(&on_console_event, TRUE);
  watching = true;
}

void Platform::end_key_watch() {
  if (!watching) return;
  if (watch_ended != nullptr) SetEvent(watch_ended);
  SetConsoleCtrlHandler(&on_console_event, FALSE);
  watching = false;
}

std::thread Platform::start_thread(std::function<void()> body) {
  // Console events come on a thread of their own; there is nothing to block.
  try {
    return std::thread(std::move(body));
  } catch (...) {
    return {};  // threads are a resource like any other: the caller goes on without this one
  }
}

void Platform::prepare_standard_streams() {
  const bool out_terminal = is_console(STD_OUTPUT_HANDLE);
  const bool err_terminal = is_console(STD_ERROR_HANDLE);
  BatchSettings settings;
  // Only into a file or a device: a pipe's reader (a pager, tee) sees every message as it comes.
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const DWORD err_type =
      err != nullptr && err != INVALID_HANDLE_VALUE ? GetFileType(err) : FILE_TYPE_UNKNOWN;
  settings.err_batched = !err_terminal &&
                         (err_type == FILE_TYPE_DISK || err_type == FILE_TYPE_CHAR) &&
                         stream_batching();
  settings.one_file = same_file(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  set_console_streams(native_detail::batched_stdio_streams(nullptr, &stop_event_came, settings));
  set_console_terminals(out_terminal, err_terminal);
}

StandardTerminals Platform::standard_terminals() {
  StandardTerminals terminals;
  terminals.error = is_console(STD_ERROR_HANDLE);
  if (!terminals.error) return terminals;
  terminals.output_too = is_console(STD_OUTPUT_HANDLE);  // a process has one console
  terminals.columns = error_console_columns();
  return terminals;
}

bool Platform::begin_status_line() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || GetConsoleMode(err, &mode) == 0) {
    return false;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Older consoles refuse the mode: the line is then overwritten with spaces.
  if (SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return false;
  error_mode_changed = true;
  error_mode_before = mode;
  return true;
}

void Platform::end_status_line() {
  if (!error_mode_changed) return;
  error_mode_changed = false;
  SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), error_mode_before);
}

TerminalState Platform::error_terminal_state() {
  TerminalState state;
  state.columns = error_console_columns();  // a resize sends no signal: asked each time
  return state;
}

bool Platform::standard_output_gone() {
  const int error = console_output_error();
  if (error == 0) return false;
  if (error == EPIPE) return true;
  // The C runtime does not always say EPIPE: a pipe that refuses a write has lost its reader.
  static const bool pipe = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
  return pipe;
}

}  // namespace quindle::platform
