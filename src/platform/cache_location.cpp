/*
 * Derives the user's cache directory from environment variables alone, without checking that it
 * exists or creating it.
 */
#include "platform/cache_location.h"

#include <cstdlib>

namespace quindle::platform {

std::optional<std::string> user_cache_directory() {
#if defined(_WIN32)
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || local[0] == '\0') return std::nullopt;
  return std::string(local);
#else
  // A relative XDG_CACHE_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    std::string path(home);
    // Adds the slash only where it is missing: "/" gives "/.cache", "/home/u" gives
    // "/home/u/.cache".
    if (path.back() != '/') path += '/';
    return path + ".cache";
  }
  return std::nullopt;
#endif
}

}  // namespace quindle::platform
