// Shared bits of the fuzz targets: a private scratch directory for inputs that must be files.
// (The tool's own output is closed by libFuzzer's -close_fd_mask, which keeps its reports.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quindle::fuzz {

// A scratch directory of this process, created on first use.
const std::string& scratch_directory();

// Writes `size` bytes to `path`; false on failure.
bool write_file(const std::string& path, const uint8_t* data, size_t size);

}  // namespace quindle::fuzz
