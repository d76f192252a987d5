// The Win32 implementation of the platform layer. Names go through the ANSI functions; the
// executable's manifest makes the ANSI code page UTF-8, so every name on the disk can be told.
// Before windows.h, which defines OUT as a macro.
#include "base/message_sink.h"
// clang-format off
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: conio.h and sys/stat.h rely on its types in some mingw versions.
#include <conio.h>
#include <sys/stat.h>
#include <sys/types.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "platform/file.h"
#include "platform/file_source.h"
#include "platform/platform.h"
#include "platform/win32_detail.h"

namespace quindle::platform {

char path_separator() {
  return '\\';
}

size_t directory_part_length(std::string_view path) {
  const size_t last = path.find_last_of("\\/");
  if (last != std::string_view::npos) return last + 1;
  // "C:x.d64" lives in the current directory of drive C, not in ours.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

namespace {

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool same_component(std::string_view a, std::string_view b) {
  return equal_folded(a, b);
}

namespace {

// FindFirstFileA also matches a pattern against the 8.3 short name ("E~1.D64" for e.d64x),
// so every long name is checked again here. A plain name is looked up as the file system
// does it, without regard to case.
bool wanted(std::string_view name, std::string_view pattern) {
  if (!pattern.empty() && pattern[0] == '*') return matches_pattern(name, pattern);
  return equal_folded(name, pattern);
}

// The last component of a path, after its last '\\', '/' or drive colon.
std::string_view last_component(std::string_view path) {
  const size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// Whether both paths name one existing file: same volume and same file index.
bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    HANDLE h =
        CreateFileA(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(h, &info[i]);
    CloseHandle(h);
    if (got == 0) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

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
// once.
void write_held_output() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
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

int errno_of_rename(DWORD error) {
  return win32_detail::errno_of(error);
}

}  // namespace

namespace win32_detail {

int errno_of(unsigned long error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EIO;
  }
}

}  // namespace win32_detail

namespace {

bool is_console(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

class Win32Platform final : public Platform {
 public:
  std::optional<std::string> current_directory() override {
    std::string buffer;
    DWORD needed = GetCurrentDirectoryA(0, nullptr);  // with the terminator
    for (;;) {
      if (needed == 0) return std::nullopt;
      buffer.assign(needed, '\0');
      const DWORD got = GetCurrentDirectoryA(needed, buffer.data());
      if (got == 0) return std::nullopt;
      if (got < needed) {  // without the terminator
        buffer.resize(got);
        break;
      }
      needed = got;  // the directory grew in between
    }
    // A drive's root comes as "C:\"; the caller appends the separator itself.
    if (!buffer.empty() && (buffer.back() == '\\' || buffer.back() == '/')) buffer.pop_back();
    return buffer;
  }

  std::optional<std::vector<DirEntry>> list_directory(const std::string& directory,
                                                      std::string_view pattern) override {
    std::string search = directory;
    if (!search.empty() && search.back() != '\\' && search.back() != '/') search += '\\';
    search += pattern;
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(search.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A readable directory where nothing matches.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
        return std::vector<DirEntry>{};
      }
      return std::nullopt;
    }
    std::vector<DirEntry> entries;
    do {
      const std::string_view name(data.cFileName);
      if (name == "." || name == ".." || !wanted(name, pattern)) continue;
      const bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // The file index that tells two files apart needs the file opened: stat_entry gives it.
      entries.push_back(DirEntry{std::string(name), is_dir,
                                 is_dir ? EntryKind::DIRECTORY : EntryKind::UNKNOWN, std::nullopt});
    } while (FindNextFileA(find, &data) != 0);
    FindClose(find);
    // NTFS returns its own collation order, FAT the order of creation: sort as POSIX does.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  std::optional<NameListing> list_names(const std::string& directory) override {
    std::string search = directory;
    if (!search.empty() && search.back() != '\\' && search.back() != '/') search += '\\';
    search += "*.*";
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(search.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return NameListing{};
      return std::nullopt;
    }
    NameListing listing;
    do {
      const std::string_view name(data.cFileName);
      if (name == "." || name == "..") continue;
      const bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!listing.add(name, is_dir ? EntryKind::DIRECTORY : EntryKind::UNKNOWN, std::nullopt)) {
        break;
      }
    } while (FindNextFileA(find, &data) != 0);
    FindClose(find);
    return listing;
  }

  bool make_directory(const std::string& path) override {
    if (CreateDirectoryA(path.c_str(), nullptr) != 0) return true;
    errno = errno_of_rename(GetLastError());
    return false;
  }

  RenameResult rename_no_replace(const std::string& from, const std::string& to) override {
    // MoveFileA succeeds without doing anything when both name the same file; the file is
    // there, so it is an existing target as on POSIX. A change of letter case alone is a
    // rename.
    if (last_component(from) == last_component(to) && same_file(from, to)) {
      return RenameResult::TARGET_EXISTS;
    }
    // MoveFileA never replaces an existing file.
    if (MoveFileA(from.c_str(), to.c_str()) != 0) return RenameResult::OK;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return {RenameResult::TARGET_EXISTS, EEXIST};
    }
    return {RenameResult::FAILED, errno_of_rename(error)};
  }

  bool replace_file(const std::string& from, const std::string& to) override {
    // The new content reaches the disk before it takes the old file's name, and the name
    // before this returns, so a crash leaves either the old file or the whole new one.
    HANDLE h = CreateFileA(from.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    if (!flushed) return false;
    // Only a regular file is replaced, as it stands just before the move: a device or a
    // directory put there meanwhile stays.
    if (const std::optional<FileStatus> old = file_status(to); old && !old->regular) return false;
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  CreateOutcome create_file(const std::string& path, std::string_view content, bool text) override {
    return create_file_with_stdio(path, content, text);
  }

  bool remove_file(const std::string& path) override { return std::remove(path.c_str()) == 0; }

  bool entry_exists(const std::string& path) override {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // Something is there that we may not look at (a locked or protected entry).
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
  }

  uint64_t monotonic_milliseconds() override { return GetTickCount64(); }

  // Whether the program has a console is asked once per watch: the check itself is one call.
  bool key_pending() override {
    if (!(watching_ ? console_input_ : has_console())) return false;
    return _kbhit() != 0;
  }

  bool stop_signalled() override { return stop_seen; }
  int stop_signal_number() override { return stop_number; }

  void begin_key_watch() override {
    if (watching_) return;
    console_input_ = has_console();
    stop_seen = false;
    stop_number = 0;
    if (watch_ended == nullptr) {
      watch_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } else {
      ResetEvent(watch_ended);
    }
    SetConsoleCtrlHandler(&on_console_event, TRUE);
    watching_ = true;
  }

  void end_key_watch() override {
    if (!watching_) return;
    if (watch_ended != nullptr) SetEvent(watch_ended);
    SetConsoleCtrlHandler(&on_console_event, FALSE);
    watching_ = false;
  }

 private:
  bool watching_ = false;
  bool console_input_ = false;
};

}  // namespace

std::thread start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (...) {
    return {};  // threads are a resource like any other: the caller goes on without this one
  }
}

void prepare_standard_streams() {
  set_console_terminals(is_console(STD_OUTPUT_HANDLE), is_console(STD_ERROR_HANDLE));
}

bool standard_output_gone() {
  const int error = console_output_error();
  if (error == 0) return false;
  if (error == EPIPE) return true;
  // The C runtime does not always say EPIPE: a pipe that refuses a write has lost its reader.
  static const bool pipe = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
  return pipe;
}

void tune_allocator_for_scan() {
  // The Windows heap keeps freed blocks for reuse by itself.
}

Platform& native() {
  static Win32Platform instance;
  return instance;
}

std::string link_target(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  // A symbolic link or junction: the system names the file it leads to.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::string target(MAX_PATH, '\0');
  DWORD got = GetFinalPathNameByHandleA(h, target.data(), static_cast<DWORD>(target.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got >= target.size()) {
    target.assign(got + 1, '\0');
    got = GetFinalPathNameByHandleA(h, target.data(), static_cast<DWORD>(target.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (got == 0 || got >= target.size()) return path;
  target.resize(got);
  // "\\?\C:\dir\file" or "\\?\UNC\server\share\file": the plain form.
  if (target.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + target.substr(8);
  if (target.rfind("\\\\?\\", 0) == 0) return target.substr(4);
  return target;
}

std::optional<FileStatus> file_status(const std::string& path) {
  // No access asked for: the file is only looked at, never opened for reading or writing.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  // A device (NUL, CON, a pipe) tells nothing of itself, but it is there.
  if (got == 0) return FileStatus{};
  FileStatus status;
  status.regular =
      type == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  status.links = info.nNumberOfLinks;
  status.identity.device = info.dwVolumeSerialNumber;
  status.identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return status;
}

unsigned usable_cpu_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  // No mask when the process runs in more than one processor group: each CPU of them counts.
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<unsigned>(active) : 1;
}

int directory_error(const std::string& directory) {
  std::string search = directory;
  if (!search.empty() && search.back() != '\\' && search.back() != '/') search += '\\';
  search += '*';
  WIN32_FIND_DATAA data{};
  HANDLE find = FindFirstFileA(search.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return 0;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
      return 0;  // readable, and empty
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_PATH_NOT_FOUND:
      return search.size() >= MAX_PATH ? ENAMETOOLONG : ENOENT;
    default:
      return EIO;
  }
}

namespace win32_detail {

// The byte the lock holds; what the holder writes lies behind it, where another run may read it.
constexpr DWORD LOCKED_BYTES = 1;

LockOutcome lock_file(const std::string& path, std::string_view holder, std::string& held_by,
                      intptr_t& handle) {
  held_by.clear();
  const std::wstring name = wide(path);
  if (name.empty()) return LockOutcome::UNAVAILABLE;
  // A holder that ends deletes the file while it still holds the lock. Until every handle on it
  // is closed the file cannot be opened (access denied while it exists), and a handle opened
  // before the delete leads to a file about to go: both are waited for a moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE h =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_ACCESS_DENIED) return LockOutcome::UNAVAILABLE;
      const DWORD attributes = GetFileAttributesW(name.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
        return LockOutcome::UNAVAILABLE;  // no file, and none may be made here
      }
      Sleep(10);
      continue;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      return LockOutcome::UNAVAILABLE;
    }
    OVERLAPPED whole{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOCKED_BYTES, 0,
                   &whole) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION) {
        std::string text(LOCK_HOLDER_LIMIT, '\0');
        OVERLAPPED behind{};
        behind.Offset = LOCKED_BYTES;
        DWORD got = 0;
        if (ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, &behind) != 0) {
          text.resize(got);
          held_by = std::move(text);
        }
      }
      CloseHandle(h);
      return error == ERROR_LOCK_VIOLATION ? LockOutcome::HELD_ELSEWHERE : LockOutcome::UNAVAILABLE;
    }
    FILE_STANDARD_INFO info{};
    if (GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) != 0 &&
        info.DeletePending != 0) {
      CloseHandle(h);
      Sleep(10);
      continue;
    }
    // Who holds it, for another run that finds it locked; a lock file that cannot take it tells
    // nobody.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = 0;
    if (SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0 &&
        !holder.empty()) {
      OVERLAPPED behind{};
      behind.Offset = LOCKED_BYTES;
      DWORD wrote = 0;
      (void)WriteFile(h, holder.data(), static_cast<DWORD>(holder.size()), &wrote, &behind);
    }
    handle = reinterpret_cast<intptr_t>(h);
    return LockOutcome::LOCKED;
  }
  return LockOutcome::UNAVAILABLE;
}

}  // namespace win32_detail

LockOutcome FileLock::acquire(const std::string& path) {
  release();
  std::string held_by;
  const LockOutcome outcome = win32_detail::lock_file(path, "", held_by, handle_);
  if (outcome == LockOutcome::LOCKED) path_ = path;
  return outcome;
}

void FileLock::release() {
  if (handle_ == -1) return;
  // Deleted while still locked, so that nobody locks a file that is about to go.
  DeleteFileW(win32_detail::wide(path_).c_str());
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  path_.clear();
}

// A semaphore of one count named by the file's identity: every run reaches the same one
// whichever name or link leads it to the file, and the file itself is never held open (an open
// file could not be replaced). The object goes with the last handle on it, so a holder that dies
// leaves nothing behind; a run that finds it taken closes its handle at once. It is not owned by
// a thread, so one handle cannot take it twice.
LockOutcome FileIdentityLock::acquire(const std::string& path) {
  release();
  const std::optional<FileStatus> status = file_status(path);
  if (!status || !status->regular) return LockOutcome::UNAVAILABLE;
  char name[64];
  std::snprintf(name, sizeof name, "Global\\quindle-%08llx-%016llx",
                static_cast<unsigned long long>(status->identity.device),
                static_cast<unsigned long long>(status->identity.index));
  HANDLE h = CreateSemaphoreA(nullptr, 1, 1, name);
  if (h == nullptr) {
    // Made by another user's run, which holds it.
    return GetLastError() == ERROR_ACCESS_DENIED ? LockOutcome::HELD_ELSEWHERE
                                                 : LockOutcome::UNAVAILABLE;
  }
  const DWORD waited = WaitForSingleObject(h, 0);
  if (waited == WAIT_OBJECT_0) {
    handle_ = reinterpret_cast<intptr_t>(h);
    return LockOutcome::LOCKED;
  }
  CloseHandle(h);
  return waited == WAIT_TIMEOUT ? LockOutcome::HELD_ELSEWHERE : LockOutcome::UNAVAILABLE;
}

void FileIdentityLock::release() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ReleaseSemaphore(h, 1, nullptr);
  CloseHandle(h);
  handle_ = -1;
}

namespace {

// Opens an existing file for reading, or INVALID_HANDLE_VALUE. Without
// FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened. The wide call, as the C runtime's
// fopen makes it: the ANSI one stops at MAX_PATH on some systems even where the manifest
// declares long paths.
HANDLE open_for_reading(const std::string& path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) return INVALID_HANDLE_VALUE;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length) != length) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Win32FileSource final : public ByteSource {
 public:
  Win32FileSource(HANDLE handle, int64_t size) : handle_(handle), size_(size) {}
  ~Win32FileSource() override { CloseHandle(handle_); }
  Win32FileSource(const Win32FileSource&) = delete;
  Win32FileSource& operator=(const Win32FileSource&) = delete;

  [[nodiscard]] int64_t size() const override { return size_; }

  [[nodiscard]] size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const override {
    size_t total = 0;
    while (total < n) {
      const uint64_t at = offset + total;
      // ReadFile takes a 32-bit count; the offset rides in the OVERLAPPED structure.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - total, 1u << 30));
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (ReadFile(handle_, buffer + total, want, &got, &where) == 0 || got == 0) break;
      total += got;
    }
    return total;
  }

 private:
  HANDLE handle_;
  int64_t size_;
};

}  // namespace

namespace win32_detail {

std::unique_ptr<ByteSource> handle_source(void* handle, int64_t size) {
  auto* source = new (std::nothrow) Win32FileSource(static_cast<HANDLE>(handle), size);
  if (source == nullptr) CloseHandle(static_cast<HANDLE>(handle));
  return std::unique_ptr<ByteSource>(source);
}

std::wstring wide(std::string_view name) {
  if (name.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), out.data(),
                          length) != length) {
    return std::wstring();
  }
  return out;
}

std::string narrow(std::wstring_view name) {
  if (name.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string out(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), out.data(), length,
                          nullptr, nullptr) != length) {
    return std::string();
  }
  return out;
}

}  // namespace win32_detail

namespace {

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
int64_t unix_nanoseconds(int64_t ticks) {
  constexpr int64_t EPOCH_DIFFERENCE = 116444736000000000;  // 1601 to 1970 in ticks
  return (ticks - EPOCH_DIFFERENCE) * 100;
}

int64_t ticks_of(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

std::optional<FileStat> stat_file(const std::string& path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length) != length) {
    return std::nullopt;
  }
  // Attributes only: no data access, and directories open too.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  const bool has_change_time =
      known && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!known) return std::nullopt;
  FileStat out;
  out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::DIRECTORY
             : type == FILE_TYPE_DISK                                ? EntryKind::FILE
                                                                     : EntryKind::OTHER;
  out.device = info.dwVolumeSerialNumber;
  out.file_id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  out.modified_ns = unix_nanoseconds(ticks_of(info.ftLastWriteTime));
  out.changed_ns = has_change_time ? unix_nanoseconds(basic.ChangeTime.QuadPart) : out.modified_ns;
  return out;
}

// Why a file could not be opened for reading, as an errno value: ENOENT only when nothing of
// that name is there.
int open_error_of_last_call() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

std::unique_ptr<ByteSource> open_file_source(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened; devices and pipes are not
  // disk files.
  HANDLE h = open_for_reading(path);
  if (h == INVALID_HANDLE_VALUE) {
    errno = open_error_of_last_call();
    return nullptr;
  }
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileSizeEx(h, &size) == 0) {
    CloseHandle(h);
    errno = EINVAL;
    return nullptr;
  }
  auto* source = new (std::nothrow) Win32FileSource(h, static_cast<int64_t>(size.QuadPart));
  if (source == nullptr) CloseHandle(h);
  return std::unique_ptr<ByteSource>(source);
}

namespace {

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

}  // namespace

WholeFileRead read_whole_file(const std::string& path, const WholeFileAllocator& allocate) {
  WholeFileRead outcome;
  HANDLE h = open_for_reading(path);
  if (h == INVALID_HANDLE_VALUE) {
    outcome.open_error = open_error_of_last_call();
    return outcome;
  }
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileSizeEx(h, &size) == 0) {
    CloseHandle(h);
    outcome.open_error = EINVAL;
    return outcome;
  }
  outcome.opened = true;
  outcome.size = static_cast<int64_t>(size.QuadPart);
  uint8_t* buffer = outcome.size >= 0 ? allocate(static_cast<uint64_t>(outcome.size)) : nullptr;
  if (buffer != nullptr) {
    outcome.allocated = true;
    const auto total = static_cast<uint64_t>(outcome.size);
    while (outcome.got < total) {
      // ReadFile takes a 32-bit count.
      const DWORD want = static_cast<DWORD>(std::min<uint64_t>(total - outcome.got, 1u << 30));
      DWORD got = 0;
      if (ReadFile(h, buffer + outcome.got, want, &got, nullptr) == 0 || got == 0) break;
      outcome.got += got;
    }
  }
  CloseHandle(h);
  return outcome;
}

File open_file(const std::string& path, const char* mode) {
  File f(std::fopen(path.c_str(), mode));
  // The C runtime refuses directories already; the check keeps it that way on every runtime.
  struct _stat64 st {};
  if (f && _fstat64(_fileno(f.get()), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR) f.reset();
  return f;
}

unsigned long process_id() {
  return GetCurrentProcessId();
}

}  // namespace quindle::platform
