#include "fuzz_common.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace quindle::fuzz {

const std::string& scratch_directory() {
  static const std::string dir = [] {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("quindle-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p.string() + "/";
  }();
  return dir;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace quindle::fuzz
