// The tool's own version: its banner, its usage text and --version name it, and a fingerprint
// cache written by another release is not read.
#pragma once

namespace quindle {

inline constexpr char TOOL_VERSION[] = "1.3g";

}  // namespace quindle
