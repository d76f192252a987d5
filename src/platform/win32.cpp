// The Win32 implementation of the platform layer. Names go through the ANSI functions; the
// executable's manifest makes the ANSI code page UTF-8, so every name on the disk can be told.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: conio.h and sys/stat.h rely on its types in some mingw versions.
#include <conio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "base/ascii.h"
#include "platform/file.h"
#include "platform/file_source.h"
#include "platform/platform.h"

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

// Set from the console's control thread when Ctrl-C or Ctrl-Break arrives during a key watch.
std::atomic<bool> break_seen{false};

BOOL WINAPI on_console_break(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  break_seen = true;
  return TRUE;  // handled: the scan stops at its next check instead of the process dying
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
      entries.push_back(
          DirEntry{std::string(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(find, &data) != 0);
    FindClose(find);
    // NTFS returns its own collation order, FAT the order of creation: sort as POSIX does.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  bool make_directory(const std::string& path) override {
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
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
      return RenameResult::TARGET_EXISTS;
    }
    return RenameResult::FAILED;
  }

  bool replace_file(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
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

  bool key_pending() override {
    if (break_seen) return true;
    return has_console() && _kbhit() != 0;
  }

  void begin_key_watch() override {
    break_seen = false;
    SetConsoleCtrlHandler(&on_console_break, TRUE);
  }

  void end_key_watch() override { SetConsoleCtrlHandler(&on_console_break, FALSE); }
};

}  // namespace

void tune_allocator_for_scan() {
  // The Windows heap keeps freed blocks for reuse by itself.
}

Platform& native() {
  static Win32Platform instance;
  return instance;
}

namespace {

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

std::unique_ptr<ByteSource> open_file_source(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened; devices and pipes are not
  // disk files.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileSizeEx(h, &size) == 0) {
    CloseHandle(h);
    return nullptr;
  }
  auto* source = new (std::nothrow) Win32FileSource(h, static_cast<int64_t>(size.QuadPart));
  if (source == nullptr) CloseHandle(h);
  return std::unique_ptr<ByteSource>(source);
}

WholeFileRead read_whole_file(const std::string& path,
                              const std::function<uint8_t*(uint64_t size)>& allocate) {
  WholeFileRead outcome;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return outcome;
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileSizeEx(h, &size) == 0) {
    CloseHandle(h);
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

}  // namespace quindle::platform
