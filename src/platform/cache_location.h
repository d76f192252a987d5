// Where the tool keeps what it caches for a user, outside every collection.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace quindle::platform {

// The user's cache directory as the environment of `os` tells it, without a trailing
// separator: POSIX $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; Windows
// %LOCALAPPDATA%. nullopt when the environment does not tell.
[[nodiscard]] std::optional<std::string> user_cache_directory(Platform& os);

}  // namespace quindle::platform
