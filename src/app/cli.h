// The command line: the run flags, binding the system profile, the usage text.
#pragma once

#include <string>

#include "base/run_flags.h"
#include "base/system_profile.h"

namespace quindle {

// The flags of the run, or 0 after printing the usage text. Arguments are taken from the last
// to the first; `file_name` receives the leftmost plain argument (or a "*." argument).
[[nodiscard]] RunFlags parse_arguments(int count, const char* const* arguments,
                                       std::string& file_name);
// Binds the profile of the system named by the first letter of `letters`; 1 when one was.
int select_system(const char* letters);
void print_usage();

}  // namespace quindle
