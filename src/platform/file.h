// Files through C stdio, owned by RAII handles (the datfile and the have file, read as text).
#pragma once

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

}  // namespace quindle::platform
