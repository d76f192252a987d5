/*
 * Sets up what the fuzz targets share, each part once per process, and aborts when a file or
 * directory cannot be made.
 */
#include "fuzz_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/message_sink.h"

namespace quindle::fuzz {

const std::string& scratch_directory() {
  static const std::string dir = [] {
    std::error_code error;
    const std::filesystem::path p =
        std::filesystem::temp_directory_path(error) / ("quindle-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(p, error);
    // Checks the directory itself, because create_directories also returns false for one that
    // already exists.
    if (!std::filesystem::is_directory(p, error)) setup_failed("cannot make a scratch directory");
    return p.string() + "/";
  }();
  return dir;
}

void write_file_or_die(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) setup_failed("cannot create an input file");
  // An empty input skips fwrite, as its data pointer may be null.
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok) setup_failed("cannot write an input file");
}

void setup_failed(const char* what) {
  std::fprintf(stderr, "fuzz target setup failed: %s\n", what);
  std::abort();
}

void quiet_console() {
  static DiscardSink quiet;
  // The static initializer runs the install on the first call only.
  static const bool installed = (install_console(&quiet), true);
  (void)installed;
}

}  // namespace quindle::fuzz
