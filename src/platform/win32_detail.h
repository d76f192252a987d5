// What the Windows platform's sources share: names between the ANSI code page and the wide calls,
// errno values for Windows errors, an owned handle, a byte source over one, the stat of a file,
// and the walk of a path below the collection's base. Only the Windows implementation includes
// this, after windows.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_source.h"
#include "platform/platform.h"

namespace quindle::platform::win32_detail {

inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held this way, a directory can be neither renamed nor removed while an operation needs it.
inline constexpr DWORD SHARE_KEEPING = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A name of the ANSI code page (UTF-8 under the manifest) for the wide calls, and back; empty
// when it cannot be converted.
[[nodiscard]] std::wstring wide(std::string_view name);
[[nodiscard]] std::string narrow(std::wstring_view name);

// The errno value that says why a move, a directory or a write failed, for messages.
[[nodiscard]] int errno_of(unsigned long windows_error);
// errno_of the last error.
[[nodiscard]] int error_now();
// Why a file could not be opened for reading, as an errno value: ENOENT only when nothing of
// that name is there.
[[nodiscard]] int open_error_of_last_call();

// A handle, closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (valid()) CloseHandle(h_);
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  [[nodiscard]] HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A byte source over the open disk file `handle` of `size` bytes, which it closes; nullptr (and
// the handle closed) when no memory is left.
[[nodiscard]] std::unique_ptr<ByteSource> handle_source(void* handle, int64_t size);

// Reads the open disk file `handle` of `size` bytes whole into the buffer `allocate` gives, as
// read_whole_file does; the handle stays open.
[[nodiscard]] WholeFileRead read_whole(HANDLE handle, int64_t size,
                                       const WholeFileAllocator& allocate);

// What one look at the file `path` leads to says; nullopt when it cannot be looked at (nothing
// there, or a device, which tells nothing of itself).
[[nodiscard]] std::optional<FileStat> stat_of(const std::wstring& path);

// The entry's attributes as it is, a reparse point not followed; INVALID_FILE_ATTRIBUTES when it
// is not there.
[[nodiscard]] DWORD attributes_of(const std::wstring& path);
// Whether attributes are those of a plain file: no directory, reparse point or device.
[[nodiscard]] bool is_plain_file(DWORD attributes);
// Whether an entry is there, by the attributes just asked for it: also when it is one that we
// may not look at (a locked or protected entry).
[[nodiscard]] bool entry_there(DWORD attributes);

// A path walked below the base: the directories on the way held open, the last component named
// in the last of them.
struct Walk {
  int error = 0;       // 0, an errno value, or LEADS_OUT
  std::string target;  // LEADS_OUT: where the walk would have gone
  std::wstring root;   // the base's path
  std::vector<Handle> held;
  std::vector<std::wstring> names;  // free of links
  std::wstring last;

  [[nodiscard]] bool ok() const { return error == 0; }
  [[nodiscard]] std::wstring directory() const;
  [[nodiscard]] std::wstring full() const;
  [[nodiscard]] std::string path() const;  // below the base
};

// Walks `path` below `base`: every directory on the way held without following a reparse point,
// one among them followed only while it stays below the base; the last component followed too
// when `follow_last`.
[[nodiscard]] Walk walk_below(const BaseDirectory& base, std::string_view path, bool follow_last);
// The walk to a path's last component, which must be named: the base itself is no entry the
// operations may change. False, with errno set, when it cannot be made.
[[nodiscard]] bool walk_to_entry(const BaseDirectory& base, std::string_view path, Walk& walk);

}  // namespace quindle::platform::win32_detail
