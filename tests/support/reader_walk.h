// Walks one image buffer with the reader the factory makes for it, as the fingerprint step
// does, and keeps everything the walk showed: each file's bytes (copied at once, since the
// next call may overwrite them), the error bits and the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/message_sink.h"
#include "image/image.h"

namespace quindle::test {

using Bytes = std::vector<uint8_t>;

struct YieldedFile {
  const uint8_t* pointer = nullptr;  // where the reader handed it out
  Bytes bytes;
};

struct ReaderWalk {
  bool made = false;        // the factory made a reader
  uint32_t first_size = 0;  // next_file_size right after construction
  std::vector<YieldedFile> files;
  uint32_t error_flags = 0;
  std::string out;  // what the reader wrote to standard output
  std::string err;  // and to standard error
};

// Walks `buffer` in place (the caller keeps it at its exact size, so that the sanitizer sees a
// one-byte over-read) and stops after `max_files`, so that a walk that never ends fails
// instead of hanging.
ReaderWalk walk_reader(ImageType type, Bytes& buffer, size_t max_files = 1000);

}  // namespace quindle::test
