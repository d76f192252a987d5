// Where the tool keeps what it caches for a user, outside every collection.
#pragma once

#include <optional>
#include <string>

namespace quindle::platform {

// The user's cache directory, without a trailing separator: POSIX $XDG_CACHE_HOME when it is an
// absolute path, else $HOME/.cache; Windows %LOCALAPPDATA%. nullopt when the environment does
// not tell.
[[nodiscard]] std::optional<std::string> user_cache_directory();

}  // namespace quindle::platform
