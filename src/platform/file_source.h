// Files as byte sources: read at explicit offsets (positional reads), so that no two readers
// ever share a file position.
#pragma once

#include <memory>
#include <string>

#include "base/byte_source.h"

namespace quindle::platform {

// The regular file at `path`, open for reading until the source is released; nullptr when it
// cannot be opened or is no regular file (a directory, FIFO or device named like an image).
[[nodiscard]] std::unique_ptr<ByteSource> open_file_source(const std::string& path);

}  // namespace quindle::platform
