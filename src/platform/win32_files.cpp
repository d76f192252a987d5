// The Windows platform's files by their paths: paths, directory listings, the files the tool
// makes and replaces anywhere (the fingerprint cache), stats, and the reads of images and
// datfiles. Names go through the ANSI functions; the executable's manifest makes the ANSI code
// page UTF-8, so every name on the disk can be told.
// Before windows.h, which defines OUT as a macro.
#include "base/message_sink.h"
// clang-format off
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/win32_detail.h"

namespace quindle::platform {

using win32_detail::errno_of;
using win32_detail::Handle;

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

// Why a directory whose search (`searched` characters long with a one-character pattern) found
// nothing cannot be listed.
int listing_error(DWORD error, size_t searched) {
  switch (error) {
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_PATH_NOT_FOUND:
      return searched >= MAX_PATH ? ENAMETOOLONG : ENOENT;
    default:
      return EIO;
  }
}

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
int64_t unix_nanoseconds(int64_t ticks) {
  constexpr int64_t EPOCH_DIFFERENCE = 116444736000000000;  // 1601 to 1970 in ticks
  return (ticks - EPOCH_DIFFERENCE) * 100;
}

int64_t ticks_of(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Opens an existing file for reading, or INVALID_HANDLE_VALUE. Without
// FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened. The wide call, as the C runtime's
// fopen makes it: the ANSI one stops at MAX_PATH on some systems even where the manifest
// declares long paths.
HANDLE open_for_reading(const std::string& path) {
  const std::wstring name = win32_detail::wide(path);
  if (name.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // no name of this system's
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The disk file at `path` opened for reading and its size; devices and pipes are not disk files.
// On failure the handle is invalid and `error` tells why.
Handle open_disk_file(const std::string& path, int64_t& size, int& error) {
  Handle h(open_for_reading(path));
  if (!h.valid()) {
    error = win32_detail::open_error_of_last_call();
    return h;
  }
  LARGE_INTEGER length{};
  if (GetFileType(h.get()) != FILE_TYPE_DISK || GetFileSizeEx(h.get(), &length) == 0) {
    error = EINVAL;
    return Handle();
  }
  size = static_cast<int64_t>(length.QuadPart);
  return h;
}

// Whether something that is no regular file is at `path` (a directory, or a device, which tells
// nothing of itself but is there). The file is only looked at, never opened for reading or
// writing.
bool other_than_regular_file(const std::string& path) {
  const Handle h(CreateFileW(win32_detail::wide(path).c_str(), 0, win32_detail::SHARE_ALL, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h.get(), &info) == 0) return true;
  return GetFileType(h.get()) != FILE_TYPE_DISK ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

bool same_component(std::string_view a, std::string_view b) {
  return equal_folded(a, b);
}

std::optional<std::string> Platform::current_directory() {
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

std::optional<std::vector<DirEntry>> Platform::list_directory(const std::string& directory,
                                                              std::string_view pattern) {
  std::string search = directory;
  if (!search.empty() && search.back() != '\\' && search.back() != '/') search += '\\';
  const size_t searched = search.size() + 1;
  search += pattern;
  WIN32_FIND_DATAA data{};
  HANDLE find = FindFirstFileA(search.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A readable directory where nothing matches.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      return std::vector<DirEntry>{};
    }
    errno = listing_error(error, searched);
    return std::nullopt;
  }
  std::vector<DirEntry> entries;
  do {
    const std::string_view name(data.cFileName);
    if (name == "." || name == ".." || !wanted(name, pattern)) continue;
    const bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The file index that tells two files apart needs the file opened: stat_entry gives it.
    entries.push_back(DirEntry{std::string(name),
                               is_dir ? EntryKind::DIRECTORY : EntryKind::UNKNOWN, std::nullopt});
  } while (FindNextFileA(find, &data) != 0);
  FindClose(find);
  // NTFS returns its own collation order, FAT the order of creation: sort as POSIX does.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<NameListing> Platform::list_names(const std::string& directory) {
  std::string search = directory;
  if (!search.empty() && search.back() != '\\' && search.back() != '/') search += '\\';
  const size_t searched = search.size() + 1;
  search += "*.*";
  WIN32_FIND_DATAA data{};
  HANDLE find = FindFirstFileA(search.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A readable directory where nothing matches.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return NameListing{};
    errno = listing_error(error, searched);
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

bool Platform::make_directory(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr) != 0) return true;
  errno = errno_of(GetLastError());
  return false;
}

bool Platform::replace_file(const std::string& from, const std::string& to) {
  // The new content reaches the disk before it takes the old file's name, and the name before
  // this returns, so a crash leaves either the old file or the whole new one.
  HANDLE h = CreateFileA(from.c_str(), GENERIC_WRITE, win32_detail::SHARE_ALL, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  if (!flushed) return false;
  // Only a regular file is replaced, as it stands just before the move: a device or a directory
  // put there meanwhile stays.
  if (other_than_regular_file(to)) return false;
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool Platform::replace_file_unsynced(const std::string& from, const std::string& to) {
  if (other_than_regular_file(to)) return false;
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  errno = errno_of(GetLastError());
  return false;
}

CreateOutcome Platform::create_file(const std::string& path, std::string_view content, bool text) {
  return native_detail::create_file_with_stdio(path, content, text);
}

bool Platform::entry_exists(const std::string& path) {
  return win32_detail::entry_there(GetFileAttributesA(path.c_str()));
}

std::optional<FileStat> Platform::stat_entry(const std::string& path) {
  const std::wstring name = win32_detail::wide(path);
  if (name.empty()) return std::nullopt;
  return win32_detail::stat_of(name);
}

std::unique_ptr<ByteSource> Platform::open_file_source(const std::string& path) {
  int64_t size = 0;
  int error = 0;
  Handle h = open_disk_file(path, size, error);
  if (!h.valid()) {
    errno = error;
    return nullptr;
  }
  return win32_detail::handle_source(h.release(), size);
}

WholeFileRead Platform::read_whole_file(const std::string& path,
                                        const WholeFileAllocator& allocate) {
  int64_t size = 0;
  int error = 0;
  const Handle h = open_disk_file(path, size, error);
  if (!h.valid()) {
    WholeFileRead outcome;
    outcome.open_error = error;
    return outcome;
  }
  return win32_detail::read_whole(h.get(), size, allocate);
}

// Every entry goes by its path here: a listing holds no directory.
HeldDirectory::~HeldDirectory() {
  if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::optional<FileStat> Platform::stat_entry_at(const DirEntry& /*entry*/,
                                                const std::string& path) {
  return stat_entry(path);
}

WholeFileRead Platform::read_whole_file_at(const DirEntry& /*entry*/, const std::string& path,
                                           const FileStat* /*known*/,
                                           const WholeFileAllocator& allocate) {
  return read_whole_file(path, allocate);
}

std::unique_ptr<ByteSource> Platform::open_file_source_at(const DirEntry& /*entry*/,
                                                          const std::string& path,
                                                          const FileStat* /*known*/) {
  return open_file_source(path);
}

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

int error_now() {
  return errno_of(GetLastError());
}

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

std::unique_ptr<ByteSource> handle_source(void* handle, int64_t size) {
  auto* source = new (std::nothrow) Win32FileSource(static_cast<HANDLE>(handle), size);
  if (source == nullptr) CloseHandle(static_cast<HANDLE>(handle));
  return std::unique_ptr<ByteSource>(source);
}

WholeFileRead read_whole(HANDLE handle, int64_t size, const WholeFileAllocator& allocate) {
  WholeFileRead outcome;
  outcome.opened = true;
  outcome.size = size;
  uint8_t* buffer = outcome.size >= 0 ? allocate(static_cast<uint64_t>(outcome.size)) : nullptr;
  if (buffer == nullptr) return outcome;
  outcome.allocated = true;
  const auto total = static_cast<uint64_t>(outcome.size);
  while (outcome.got < total) {
    // ReadFile takes a 32-bit count.
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(total - outcome.got, 1u << 30));
    DWORD got = 0;
    if (ReadFile(handle, buffer + outcome.got, want, &got, nullptr) == 0 || got == 0) break;
    outcome.got += got;
  }
  return outcome;
}

std::optional<FileStat> stat_of(const std::wstring& path) {
  // Attributes only: no data access, and directories open too.
  const Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool known = GetFileInformationByHandle(h.get(), &info) != 0;
  const bool has_change_time =
      known && GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) != 0;
  const DWORD type = GetFileType(h.get());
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
  out.links = info.nNumberOfLinks;
  return out;
}

DWORD attributes_of(const std::wstring& path) {
  return GetFileAttributesW(path.c_str());
}

bool entry_there(DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool is_plain_file(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace win32_detail

}  // namespace quindle::platform
