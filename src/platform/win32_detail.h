// What the Windows platform's sources share: names between the ANSI code page and the wide calls,
// errno values for Windows errors, a byte source over a handle, the stat of a file, and the lock
// file's steps. Only the Windows implementation includes this, after windows.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "platform/platform.h"

namespace quindle::platform::win32_detail {

// A name of the ANSI code page (UTF-8 under the manifest) for the wide calls, and back; empty
// when it cannot be converted.
[[nodiscard]] std::wstring wide(std::string_view name);
[[nodiscard]] std::string narrow(std::wstring_view name);

// The errno value that says why a move, a directory or a write failed, for messages.
[[nodiscard]] int errno_of(unsigned long windows_error);

// A byte source over the open disk file `handle` of `size` bytes, which it closes; nullptr (and
// the handle closed) when no memory is left.
[[nodiscard]] std::unique_ptr<ByteSource> handle_source(void* handle, int64_t size);

// Takes the lock file at `path` (made when missing); once locked, `holder` is written into it
// behind the locked byte; when it is held elsewhere, `held_by` receives what is written there.
// `handle` receives the lock's handle when LOCKED.
[[nodiscard]] LockOutcome lock_file(const std::string& path, std::string_view holder,
                                    std::string& held_by, intptr_t& handle);

}  // namespace quindle::platform::win32_detail
