// The command line: the run flags, binding the system profile, the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The collection report the command line asks for: "--report=PATH", or "--report" with PATH as
// the next argument, found as whole arguments anywhere before the rest is parsed, so that the
// parse never sees the option or its path.
struct ReportRequest {
  enum class Problem : uint8_t {
    NONE,
    NO_PATH,         // "--report" as the last argument, or "--report=" with nothing after it
    TWICE,           // a second --report
    UNKNOWN_FORMAT,  // the path does not end in .html, .htm, .csv or .json
  };
  bool asked = false;
  std::string path;  // as written
  Problem problem = Problem::NONE;
  // The arguments without the option and its path, the program's name first: what the rest of
  // the command line's parse reads.
  std::vector<const char*> rest;
};
[[nodiscard]] ReportRequest report_request(int count, const char* const* arguments);
// What is wrong with the request, as the line said before the usage text; empty when nothing
// is.
[[nodiscard]] std::string report_problem(const ReportRequest& request);
// Whether a run of `flags` makes a report: one that dumps or identifies.
[[nodiscard]] bool reportable(RunFlags flags);
// The line said before the usage text when --report comes with a run that makes no report.
[[nodiscard]] std::string report_needs_a_mode();

}  // namespace quindle
