// Files as byte sources and whole-file reads, as the native file system gives them: read at
// explicit offsets (positional reads), so that no two readers ever share a file position. The
// scan reaches them through the Platform interface (platform.h), where tests can stand in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "platform/platform.h"

namespace quindle::platform {

// The native implementations behind Platform::open_file_source, read_whole_file and
// stat_entry.
[[nodiscard]] std::unique_ptr<ByteSource> open_file_source(const std::string& path);
[[nodiscard]] WholeFileRead read_whole_file(const std::string& path,
                                            const WholeFileAllocator& allocate);
[[nodiscard]] std::optional<FileStat> stat_file(const std::string& path);

}  // namespace quindle::platform
