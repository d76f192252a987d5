// Paths as quindle prints them on POSIX: the directory as getcwd gives it, '/' between names.
#include <stdlib.h>
#include <unistd.h>

#include "support/e2e.h"

namespace quindle::test {

std::string dir_prefix(const TempDir& dir) {
  return dir.path().string() + separator();
}

char separator() {
  return '/';
}

Bytes text_file(const std::string& text) {
  return to_bytes(text);
}

bool on_posix() {
  return true;
}

bool permissions_lock_out() {
  return geteuid() != 0;  // permissions do not lock the superuser out
}

void set_environment(const char* name, const char* value) {
  if (value == nullptr) {
    (void)unsetenv(name);
  } else {
    (void)setenv(name, value, 1);
  }
}

}  // namespace quindle::test
