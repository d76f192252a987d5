// The Windows side of the collection: the base directory held open, and every operation below it
// made on a path walked from it one directory at a time. Each directory on the way is opened
// without following a reparse point (a symbolic link or a junction) and held without
// FILE_SHARE_DELETE until the operation is done, so that none of them can be renamed, removed or
// replaced by a link meanwhile; a reparse point among them is followed only to a place below the
// base.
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
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/walk_outcome.h"
#include "platform/win32_detail.h"

namespace quindle::platform {

using win32_detail::attributes_of;
using win32_detail::errno_of;
using win32_detail::error_now;
using win32_detail::Handle;
using win32_detail::is_plain_file;
using win32_detail::narrow;
using win32_detail::SHARE_ALL;
using win32_detail::SHARE_KEEPING;
using win32_detail::Walk;
using win32_detail::walk_below;
using win32_detail::walk_to_entry;
using win32_detail::wide;

BaseDirectory::~BaseDirectory() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

BaseDirectory& BaseDirectory::operator=(BaseDirectory&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

namespace {

constexpr int LINK_HOPS = 40;
// The path the system gives the open file, in its plain form ("C:\dir", "\\server\share\dir").
std::wstring final_path_of(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD got = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got >= path.size()) {
    path.assign(got + 1, L'\0');
    got = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (got == 0 || got >= path.size()) return std::wstring();
  path.resize(got);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring current_final_path() {
  Handle here(CreateFileW(L".", FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!here.valid()) return std::wstring();
  return final_path_of(here.get());
}

std::wstring root_of(const BaseDirectory& base) {
  if (!base.path().empty()) return wide(base.path());
  return current_final_path();
}

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

void split_into(std::wstring_view text, std::deque<std::wstring>& parts, bool at_front) {
  std::vector<std::wstring> pieces;
  size_t begin = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      pieces.emplace_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  if (at_front) {
    parts.insert(parts.begin(), pieces.begin(), pieces.end());
  } else {
    parts.insert(parts.end(), pieces.begin(), pieces.end());
  }
}

// Whether `path` is `root` or lies below it, letters compared as the file system does; the rest
// of it after the root's separator in `rest`.
bool below_root(const std::wstring& path, const std::wstring& root, std::wstring& rest) {
  if (root.empty() || path.size() < root.size()) return false;
  if (CompareStringOrdinal(path.data(), static_cast<int>(root.size()), root.data(),
                           static_cast<int>(root.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  if (path.size() == root.size()) {
    rest.clear();
    return true;
  }
  const bool root_ends = is_separator(root.back());
  if (!root_ends && !is_separator(path[root.size()])) return false;
  rest = path.substr(root.size() + (root_ends ? 0 : 1));
  return true;
}

// Follows the reparse point `name` of the walk's current directory: the place it leads to takes
// its place among the components. False when the walk ends there.
bool follow_reparse_point(Walk& walk, const std::wstring& name, std::deque<std::wstring>& todo,
                          int& hops) {
  if (++hops > LINK_HOPS) {
    walk.error = ELOOP;
    return false;
  }
  const std::wstring candidate = walk.directory() + L"\\" + name;
  Handle target(CreateFileW(candidate.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) {
    walk.error = ENOENT;  // it leads nowhere
    return false;
  }
  const std::wstring leads_to = final_path_of(target.get());
  std::wstring rest;
  if (leads_to.empty()) {
    walk.error = EIO;
    return false;
  }
  if (!below_root(leads_to, walk.root, rest)) {
    walk.error = LEADS_OUT;
    std::wstring where = leads_to;
    for (const std::wstring& part : todo) where += L"\\" + part;
    walk.target = narrow(where);
    return false;
  }
  // From the base again, every directory on the way held and looked at once more.
  walk.held.clear();
  walk.names.clear();
  if (!rest.empty()) split_into(rest, todo, true);
  return true;
}

// Whether both paths name one existing file: same volume and same file index.
bool same_file(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::wstring* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const Handle h(CreateFileW(paths[i]->c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid() || GetFileInformationByHandle(h.get(), &info[i]) == 0) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

int write_all(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (WriteFile(h, bytes.data() + done, want, &wrote, nullptr) == 0 || wrote == 0) {
      return error_now();
    }
    done += wrote;
  }
  return 0;
}

}  // namespace

namespace win32_detail {

std::wstring Walk::directory() const {
  std::wstring out = root;
  for (const std::wstring& name : names) out += L"\\" + name;
  return out;
}

std::wstring Walk::full() const {
  return last.empty() ? directory() : directory() + L"\\" + last;
}

std::string Walk::path() const {
  std::wstring out;
  for (const std::wstring& name : names) out += (out.empty() ? L"" : L"\\") + name;
  if (!last.empty()) out += (out.empty() ? L"" : L"\\") + last;
  return narrow(out);
}

Walk walk_below(const BaseDirectory& base, std::string_view path, bool follow_last) {
  Walk walk;
  walk.root = root_of(base);
  if (walk.root.empty()) {
    walk.error = ENOENT;
    return walk;
  }
  std::deque<std::wstring> todo;
  if (!path.empty()) {
    const std::wstring text = wide(path);
    if (text.empty()) {
      walk.error = EINVAL;
      return walk;
    }
    split_into(text, todo, false);
  }
  for (const std::wstring& part : todo) {
    // An absolute path, a drive or a stream name is no path below the base.
    if (part.empty() || part == L"." || part == L".." || part.find(L':') != std::wstring::npos) {
      walk.error = EINVAL;
      return walk;
    }
  }
  int hops = 0;
  while (!todo.empty()) {
    std::wstring part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (walk.names.empty()) {
        walk.error = LEADS_OUT;
        walk.target = narrow(walk.root + L"\\..");
        return walk;
      }
      walk.held.pop_back();
      walk.names.pop_back();
      continue;
    }
    const bool last = todo.empty();
    const std::wstring candidate = walk.directory() + L"\\" + part;
    Handle h(CreateFileW(candidate.c_str(), FILE_READ_ATTRIBUTES, SHARE_KEEPING, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    const bool seen = h.valid() && GetFileInformationByHandle(h.get(), &info) != 0;
    if (!seen) {
      if (last) {  // a name not made yet
        walk.last = std::move(part);
        return walk;
      }
      walk.error = h.valid() ? EIO : error_now();
      return walk;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (!last || follow_last)) {
      if (!follow_reparse_point(walk, part, todo, hops)) return walk;
      continue;
    }
    if (last) {
      walk.last = std::move(part);
      return walk;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      walk.error = ENOTDIR;
      return walk;
    }
    walk.held.push_back(std::move(h));
    walk.names.push_back(std::move(part));
  }
  return walk;
}

bool walk_to_entry(const BaseDirectory& base, std::string_view path, Walk& walk) {
  walk = walk_below(base, path, false);
  return reached_entry(walk);
}

}  // namespace win32_detail

BaseDirectory Platform::open_base_directory() {
  HANDLE h = CreateFileW(L".", FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, SHARE_KEEPING, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return BaseDirectory();
  const std::wstring path = final_path_of(h);
  if (path.empty()) {
    CloseHandle(h);
    return BaseDirectory();
  }
  return BaseDirectory(reinterpret_cast<intptr_t>(h), narrow(path));
}

Placement Platform::place_in(const BaseDirectory& base, std::string_view path, bool follow_last) {
  return placement_of(walk_below(base, path, follow_last));
}

std::optional<FileStat> Platform::stat_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return std::nullopt;
  return win32_detail::stat_of(walk.full());
}

bool Platform::entry_exists_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  return win32_detail::entry_there(attributes_of(walk.full()));
}

int Platform::writable_in(const BaseDirectory& base, std::string_view path) {
  const Walk walk = walk_below(base, path, true);
  if (!walk.ok()) return walk.error;
  const std::wstring full = walk.full();
  const DWORD attributes = attributes_of(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return error_now();
  // A volume that takes no writes (a CD, a write-protected medium).
  std::wstring volume(MAX_PATH + 1, L'\0');
  DWORD flags = 0;
  if (GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size())) != 0 &&
      GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) !=
          0 &&
      (flags & FILE_READ_ONLY_VOLUME) != 0) {
    return EROFS;
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!directory && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  // Asking for the right to add an entry (or to write) tells without changing anything.
  const Handle h(CreateFileW(
      full.c_str(), directory ? FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY : FILE_WRITE_DATA, SHARE_ALL,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return h.valid() ? 0 : error_now();
}

bool Platform::make_directory_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  if (CreateDirectoryW(walk.full().c_str(), nullptr) != 0) return true;
  errno = error_now();
  return false;
}

RenameResult Platform::rename_in(const BaseDirectory& base, std::string_view from,
                                 std::string_view to) {
  Walk source;
  if (!walk_to_entry(base, from, source)) return {RenameResult::FAILED, source.error};
  Walk target;
  if (!walk_to_entry(base, to, target)) return {RenameResult::FAILED, target.error};
  const std::wstring a = source.full();
  const std::wstring b = target.full();
  // MoveFileW succeeds without doing anything when both name the same file; the file is there,
  // so it is an existing target as on POSIX. A change of letter case alone is a rename.
  if (source.last == target.last && same_file(a, b)) return RenameResult::TARGET_EXISTS;
  // Without MOVEFILE_REPLACE_EXISTING it never replaces an existing file.
  if (MoveFileExW(a.c_str(), b.c_str(), 0) != 0) return RenameResult::OK;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return {RenameResult::TARGET_EXISTS, EEXIST};
  }
  return {RenameResult::FAILED, errno_of(error)};
}

bool Platform::remove_file_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  return DeleteFileW(walk.full().c_str()) != 0;
}

bool Platform::remove_directory_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  return RemoveDirectoryW(walk.full().c_str()) != 0;
}

CreateOutcome Platform::create_file_in(const BaseDirectory& base, std::string_view path,
                                       std::string_view content, bool text) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return CreateOutcome{false, walk.error};
  Handle h(CreateFileW(walk.full().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return CreateOutcome{false, error_now()};
  std::string lines;
  if (text) {  // the platform's line ends, as a text file has them here
    for (const char c : content) {
      if (c == '\n') lines.push_back('\r');
      lines.push_back(c);
    }
    content = lines;
  }
  int error = write_all(h.get(), content);
  if (CloseHandle(h.release()) == 0 && error == 0) error = error_now();
  return CreateOutcome{true, error};
}

bool Platform::replace_file_in(const BaseDirectory& base, std::string_view from,
                               std::string_view to) {
  Walk source;
  if (!walk_to_entry(base, from, source)) return false;
  Walk target;
  if (!walk_to_entry(base, to, target)) return false;
  const std::wstring a = source.full();
  const std::wstring b = target.full();
  // The new content reaches the disk before it takes the old file's name, and the name before
  // this returns, so a crash leaves either the old file or the whole new one.
  {
    const Handle h(CreateFileW(a.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid() || GetFileType(h.get()) != FILE_TYPE_DISK || FlushFileBuffers(h.get()) == 0) {
      errno = EINVAL;
      return false;
    }
  }
  // Only a regular file is replaced, as it stands just before the move: a device, a directory
  // or a reparse point put there meanwhile stays.
  if (const DWORD attributes = attributes_of(b);
      attributes != INVALID_FILE_ATTRIBUTES && !is_plain_file(attributes)) {
    errno = EINVAL;
    return false;
  }
  if (MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    return true;
  }
  errno = error_now();
  return false;
}

int Platform::append_line_in(const BaseDirectory& base, std::string_view path,
                             std::string_view content) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return walk.error;
  const std::wstring full = walk.full();
  // Only a file on a disk is written: a directory, a reparse point, a device name (NUL, CON,
  // COM1) or a pipe is refused.
  const DWORD attributes = attributes_of(full);
  if (attributes != INVALID_FILE_ATTRIBUTES && !is_plain_file(attributes)) {
    return NOT_A_REGULAR_FILE;
  }
  Handle h(CreateFileW(full.c_str(), FILE_APPEND_DATA | FILE_READ_DATA, SHARE_KEEPING, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  bool readable = true;
  if (!h.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    readable = false;  // a journal that may only be written: its last byte cannot be told
    h = Handle(CreateFileW(full.c_str(), FILE_APPEND_DATA, SHARE_KEEPING, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  }
  if (!h.valid()) return error_now();
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return NOT_A_REGULAR_FILE;
  std::string line;
  LARGE_INTEGER size{};
  if (readable && GetFileSizeEx(h.get(), &size) != 0 && size.QuadPart > 0) {
    OVERLAPPED at{};
    const auto last = static_cast<uint64_t>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(last & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = '\n';
    DWORD got = 0;
    if (ReadFile(h.get(), &byte, 1, &got, &at) != 0 && got == 1 && byte != '\n') {
      line.push_back('\n');
    }
  }
  line.append(content);
  int error = write_all(h.get(), line);
  if (error == 0 && FlushFileBuffers(h.get()) == 0) error = EIO;
  if (CloseHandle(h.release()) == 0 && error == 0) error = EIO;
  return error;
}

namespace {

// The plain disk file a walk's last component names, opened for reading (a reparse point there
// is not followed), and its size; an invalid handle, with errno telling why, when there is none.
Handle open_disk_file_at(const Walk& walk, int64_t& size) {
  const std::wstring full = walk.full();
  const DWORD attributes = attributes_of(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = error_now();
    return Handle();
  }
  if (!is_plain_file(attributes)) {
    errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EINVAL;
    return Handle();
  }
  Handle h(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (!h.valid()) {
    errno = error_now();
    return h;
  }
  LARGE_INTEGER length{};
  if (GetFileType(h.get()) != FILE_TYPE_DISK || GetFileSizeEx(h.get(), &length) == 0) {
    errno = EINVAL;
    return Handle();
  }
  size = static_cast<int64_t>(length.QuadPart);
  return h;
}

}  // namespace

std::unique_ptr<ByteSource> Platform::open_file_source_in(const BaseDirectory& base,
                                                          std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return nullptr;
  int64_t size = 0;
  Handle h = open_disk_file_at(walk, size);
  if (!h.valid()) return nullptr;
  return win32_detail::handle_source(h.release(), size);
}

WholeFileRead Platform::read_whole_file_in(const BaseDirectory& base, std::string_view path,
                                           const WholeFileAllocator& allocate) {
  WholeFileRead outcome;
  Walk walk;
  if (!walk_to_entry(base, path, walk)) {
    outcome.open_error = walk.error;
    return outcome;
  }
  int64_t size = 0;
  const Handle h = open_disk_file_at(walk, size);
  if (!h.valid()) {
    outcome.open_error = errno;
    return outcome;
  }
  return win32_detail::read_whole(h.get(), size, allocate);
}

}  // namespace quindle::platform
