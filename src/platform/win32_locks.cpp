// The Windows platform's locks: the lock file (a locked byte of a file made beside the have file,
// its directory reached as every operation below the base reaches it) and the lock on a file
// itself (a named semaphore made from the file's identity).
// Before windows.h, which defines OUT as a macro.
#include "base/message_sink.h"
// clang-format off
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win32_detail.h"

namespace quindle::platform {

using win32_detail::Walk;

namespace {

// The byte the lock holds; what the holder writes lies behind it, where another run may read it.
constexpr DWORD LOCKED_BYTES = 1;

// Takes the lock file `name` (made when missing); once locked, `holder` is written into it behind
// the locked byte; when it is held elsewhere, `held_by` receives what is written there. `handle`
// receives the lock's handle when LOCKED.
LockOutcome lock_file(const std::wstring& name, std::string_view holder, std::string& held_by,
                      HANDLE& handle) {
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
    handle = h;
    return LockOutcome::LOCKED;
  }
  return LockOutcome::UNAVAILABLE;
}

// A lock file held: deleted, while still locked, when the lock goes, so that nobody locks a file
// that is about to go.
class HeldLockFile final : public Lock {
 public:
  HeldLockFile(HANDLE handle, std::wstring name) : handle_(handle), name_(std::move(name)) {}
  ~HeldLockFile() override {
    DeleteFileW(name_.c_str());
    CloseHandle(handle_);
  }
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;

 private:
  HANDLE handle_;
  std::wstring name_;
};

// The semaphore of a file taken: given back when the lock goes.
class HeldSemaphore final : public Lock {
 public:
  explicit HeldSemaphore(HANDLE handle) : handle_(handle) {}
  ~HeldSemaphore() override {
    ReleaseSemaphore(handle_, 1, nullptr);
    CloseHandle(handle_);
  }
  HeldSemaphore(const HeldSemaphore&) = delete;
  HeldSemaphore& operator=(const HeldSemaphore&) = delete;

 private:
  HANDLE handle_;
};

TakenLock take_lock_file(const Walk& walk, std::string_view holder) {
  TakenLock taken;
  const std::wstring name = walk.full();
  HANDLE handle = INVALID_HANDLE_VALUE;
  taken.outcome = lock_file(name, holder, taken.held_by, handle);
  if (taken.outcome == LockOutcome::LOCKED)
    taken.lock = std::make_unique<HeldLockFile>(handle, name);
  return taken;
}

// A semaphore of one count named by the file's identity: every run reaches the same one
// whichever name or link leads it to the file, and the file itself is never held open (an open
// file could not be replaced). The object goes with the last handle on it, so a holder that dies
// leaves nothing behind; a run that finds it taken closes its handle at once. It is not owned by
// a thread, so one handle cannot take it twice.
TakenLock take_file_itself(const Walk& walk) {
  TakenLock taken;
  const std::wstring full = walk.full();
  const DWORD attributes = win32_detail::attributes_of(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || !win32_detail::is_plain_file(attributes)) {
    return taken;
  }
  const std::optional<FileStat> stat = win32_detail::stat_of(full);
  if (!stat || stat->kind != EntryKind::FILE) return taken;
  char name[64];
  std::snprintf(name, sizeof name, "Global\\quindle-%08llx-%016llx",
                static_cast<unsigned long long>(stat->device),
                static_cast<unsigned long long>(stat->file_id));
  HANDLE h = CreateSemaphoreA(nullptr, 1, 1, name);
  if (h == nullptr) {
    // Made by another user's run, which holds it.
    if (GetLastError() == ERROR_ACCESS_DENIED) taken.outcome = LockOutcome::HELD_ELSEWHERE;
    return taken;
  }
  const DWORD waited = WaitForSingleObject(h, 0);
  if (waited == WAIT_OBJECT_0) {
    taken.outcome = LockOutcome::LOCKED;
    taken.lock = std::make_unique<HeldSemaphore>(h);
    return taken;
  }
  CloseHandle(h);
  if (waited == WAIT_TIMEOUT) taken.outcome = LockOutcome::HELD_ELSEWHERE;
  return taken;
}

}  // namespace

TakenLock Platform::lock_in(const BaseDirectory& base, std::string_view path, LockKind kind,
                            std::string_view holder) {
  Walk walk;
  if (!win32_detail::walk_to_entry(base, path, walk)) return TakenLock{};
  return kind == LockKind::LOCK_FILE ? take_lock_file(walk, holder) : take_file_itself(walk);
}

}  // namespace quindle::platform
