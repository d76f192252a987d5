// Paths as quindle prints them on POSIX: the directory as getcwd gives it, '/' between names.
#include "support/e2e.h"

namespace quindle::test {

std::string dir_prefix(const TempDir& dir) {
  return dir.path().string() + separator();
}

char separator() {
  return '/';
}

}  // namespace quindle::test
