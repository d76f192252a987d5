/*
 * Picks the user's cache directory from environment variables alone; nothing here checks that the
 * directory exists or creates it.
 */
#include "platform/cache_location.h"

namespace quindle::platform {

std::optional<std::string> user_cache_directory(Platform& os) {
#if defined(_WIN32)
  const std::optional<std::string> local = os.environment("LOCALAPPDATA");
  // Set but empty counts as unset.
  if (!local || local->empty()) return std::nullopt;
  return local;
#else
  // A relative XDG_CACHE_HOME is invalid and ignored.
  if (const std::optional<std::string> xdg = os.environment("XDG_CACHE_HOME");
      xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return xdg;
  }
  if (std::optional<std::string> home = os.environment("HOME");
      home && !home->empty() && (*home)[0] == '/') {
    // Adds a separator only where missing: "/home/u" gives "/home/u/.cache", and "/" gives
    // "/.cache", not "//.cache".
    if (home->back() != '/') *home += '/';
    return *home + ".cache";
  }
  return std::nullopt;
#endif
}

}  // namespace quindle::platform
