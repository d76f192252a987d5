/*
 * Takes the cache directory from LOCALAPPDATA, treating an empty value like an unset one: nullopt.
 */
#include <cstdlib>

#include "platform/cache_location.h"

namespace quindle::platform {

std::optional<std::string> user_cache_directory() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || local[0] == '\0') return std::nullopt;
  return std::string(local);
}

}  // namespace quindle::platform
