// Files through C stdio, owned by RAII handles, with 64-bit positions on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quindle::platform {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` with an fopen mode ("rb", "wb"); an empty handle on failure.
File open_file(const std::string& path, const char* mode);

// Seeks with fseek semantics (SEEK_SET, SEEK_END, ...) on 64-bit offsets; false on failure.
bool seek(std::FILE* f, int64_t offset, int origin);
// The current position, or a negative value on failure.
int64_t tell(std::FILE* f);

}  // namespace quindle::platform
