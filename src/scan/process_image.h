// The per-file driver: loads one image (or every member of a ZIP archive), computes its
// fingerprint, and dumps, reports or renames it by the run flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli.h"

namespace quindle {

// CRC-32 values of the files inside one image, in the order the reader yields them.
using Fingerprint = std::vector<uint32_t>;

inline constexpr int IMAGE_HANDLED = 1;
inline constexpr int IMAGE_NO_READER = 32;

// `directory` is nullptr for a file named on the command line. Returns IMAGE_HANDLED, or
// IMAGE_NO_READER when the factory made no reader for the file or one of its members; never 0.
[[nodiscard]] int process_image(const std::string& name, const std::string* directory,
                                RunFlags flags);

// The dump line of an image: "name;;;;;NNN;XXXXXXXX;...\n".
std::string format_dump_line(const std::string& name, const Fingerprint& fingerprint);

}  // namespace quindle
