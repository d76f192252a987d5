// Runs a program with a given working directory, stdin from the null device, and its
// standard output and error captured byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quindle::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& working_directory);

// The same with standard output on a pipe whose reading end is closed before the program
// starts (as in `program | head -c0`): every write of it fails. `out` stays empty.
ProcessResult run_process_with_closed_output(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             const std::filesystem::path& working_directory);

// The same with standard output and standard error on one file (as in `program >file 2>&1`):
// `out` holds both streams as they reached it, `err` stays empty.
ProcessResult run_process_merged(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& working_directory);

}  // namespace quindle::test
