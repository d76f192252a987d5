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

// The flags of the run, or 0 after printing the usage text on `out` (after "quindle: unknown
// option '<argument>'" when an unknown option hid the system). Arguments are taken from the last
// to the first; `file_name` receives the leftmost plain argument (or a "*." argument), `profile`
// the system the leftmost "-c" option selected. A -h ends the parse as an unknown option does,
// without a word: info_request() has asked for the help by then.
[[nodiscard]] RunFlags parse_arguments(int count, const char* const* arguments,
                                       std::string& file_name, SystemProfile& profile,
                                       MessageSink& out);
// Binds into `profile` the system named by the first letter of `letters`; 1 when one was.
int select_system(const char* letters, SystemProfile& profile);
// The usage text, on standard error: the command line selected no system.
void print_usage(MessageSink& out);
// The help that --help and -h print on standard output.
[[nodiscard]] const char* help_text();

// What the command line asks for instead of a run: "--help" or "--version" as a whole argument
// anywhere on the line (the leftmost of them counts), else a -h that the parse, from the last
// argument to the first, reaches before any unknown option.
enum class InfoRequest : uint8_t { NONE, HELP, VERSION };
[[nodiscard]] InfoRequest info_request(int count, const char* const* arguments);
// The one line --version prints: the package's version and the banner's.
[[nodiscard]] std::string version_text();

}  // namespace quindle
