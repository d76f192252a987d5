// Shared bits of the fuzz targets: a private scratch directory for inputs that must be files
// (the datfile and the have file), and a quiet console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quindle::fuzz {

// A scratch directory of this process, created on first use.
const std::string& scratch_directory();

// Writes `size` bytes to `path`, or ends the process: an input that could not be set up must
// never pass as tested.
void write_file_or_die(const std::string& path, const uint8_t* data, size_t size);

// Ends the process with `what` on stderr (a target that could not set itself up).
[[noreturn]] void setup_failed(const char* what);

// Puts a sink that drops everything in the console's place, once: the messages of millions of
// inputs are not worth writing.
void quiet_console();

}  // namespace quindle::fuzz
