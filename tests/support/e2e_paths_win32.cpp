// Paths as quindle prints them on Windows: the directory as GetCurrentDirectoryA gives it in a
// process started there, '\' between names.
#include <windows.h>

#include <stdlib.h>

#include <string>

#include "support/e2e.h"

namespace quindle::test {

std::string dir_prefix(const TempDir& dir) {
  // A process started in the directory reports its full path, normalised as this gives it.
  const std::string path = dir.path().string();
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD got =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (got == 0) return path + separator();
    if (got < full.size()) {
      full.resize(got);
      break;
    }
    full.assign(got, '\0');
  }
  if (!full.empty() && full.back() == '\\') full.pop_back();
  return full + separator();
}

char separator() {
  return '\\';
}

Bytes text_file(const std::string& text) {
  Bytes bytes;
  for (char c : text) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

bool on_posix() {
  return false;
}

bool permissions_lock_out() {
  return false;  // the permission bits only set the read-only attribute
}

void set_environment(const char* name, const char* value) {
  // An empty value removes the variable, which is what the tests mean by unset.
  (void)_putenv_s(name, value == nullptr ? "" : value);
}

}  // namespace quindle::test
