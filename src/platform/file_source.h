// Files as byte sources: read at explicit offsets (positional reads), so that no two readers
// ever share a file position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/byte_source.h"

namespace quindle::platform {

// The regular file at `path`, open for reading until the source is released; nullptr when it
// cannot be opened or is no regular file (a directory, FIFO or device named like an image).
[[nodiscard]] std::unique_ptr<ByteSource> open_file_source(const std::string& path);

// How read_whole_file went. Each field is set only when the step before it succeeded.
struct WholeFileRead {
  bool opened = false;     // a regular file was opened
  int64_t size = -1;       // its length in bytes, negative when it cannot be told
  bool allocated = false;  // the caller gave a buffer for it
  uint64_t got = 0;        // bytes read into that buffer; fewer than size after a read error
};

// Reads the regular file at `path` whole, the lean way a scan wants it: open, take its size,
// ask `allocate` for a buffer of that many bytes (nullptr refuses; the file is then not
// read), read it with one read (more only after a short one), close. No stream, no seek.
[[nodiscard]] WholeFileRead read_whole_file(const std::string& path,
                                            const std::function<uint8_t*(uint64_t size)>& allocate);

}  // namespace quindle::platform
