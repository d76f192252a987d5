// The command line: the run flags, binding the system profile, the usage text.
#pragma once

#include <cstdint>
#include <string>

#include "base/message_sink.h"
#include "base/run_flags.h"
#include "base/system_profile.h"

namespace quindle {

// The C64 system's profile: its file names, the reader factory and the extension table.
[[nodiscard]] const SystemProfile& c64_profile();

// The flags of the run, or 0 after printing the usage text on `out`. Arguments are taken from
// the last to the first; `file_name` receives the leftmost plain argument (or a "*." argument),
// `profile` the system the leftmost "-c" option selected.
[[nodiscard]] RunFlags parse_arguments(int count, const char* const* arguments,
                                       std::string& file_name, SystemProfile& profile,
                                       MessageSink& out);
// Binds into `profile` the system named by the first letter of `letters`; 1 when one was.
int select_system(const char* letters, SystemProfile& profile);
// The usage text on standard error (`stream`: where --help asked for it).
void print_usage(MessageSink& out, Stream stream = Stream::ERR);

// What a "--help" or "--version" argument, as a whole argument anywhere on the line, asks for
// instead of a run; the leftmost of them counts.
enum class InfoRequest : uint8_t { NONE, HELP, VERSION };
[[nodiscard]] InfoRequest info_request(int count, const char* const* arguments);
// The one line --version prints: the package's version and the banner's.
[[nodiscard]] std::string version_text();

}  // namespace quindle
