// The command line: run flags, the system profile, the usage text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/image.h"

namespace quindle {

using RunFlags = unsigned;
inline constexpr RunFlags RUN_DUMP = 0x001;         // -d
inline constexpr RunFlags RUN_RENAME = 0x002;       // -r
inline constexpr RunFlags RUN_SUBDIRS = 0x010;      // -s
inline constexpr RunFlags RUN_SYSTEM = 0x020;       // a system was selected
inline constexpr RunFlags RUN_SINGLE_FILE = 0x040;  // a file name was given
inline constexpr RunFlags RUN_INFO = 0x100;         // -i, takes precedence over -r

using ImageFactory = std::unique_ptr<CImage> (*)(ImageType type, uint8_t* buffer, uint32_t size);

// What depends on the selected system; bound once per run by select_system.
struct SystemProfile {
  const char* dat_file_name = nullptr;
  const char* have_file_name = nullptr;
  const char* miss_file_name = nullptr;
  ImageFactory factory = nullptr;
  const char* const* extensions = nullptr;
};

extern SystemProfile system_profile;

// The flags of the run, or 0 after printing the usage text. Arguments are taken from the last
// to the first; `file_name` receives the leftmost plain argument (or a "*." argument).
[[nodiscard]] RunFlags parse_arguments(int count, const char* const* arguments,
                                       std::string& file_name);
// Binds the profile of the system named by the first letter of `letters`; 1 when one was.
int select_system(const char* letters);
void print_usage();

}  // namespace quindle
