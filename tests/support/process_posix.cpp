/*
 * Starts a program with fork and execv and waits for it to end, with its output going to temporary
 * files that are read back afterwards. Files rather than pipes mean that the parent need not drain
 * anything while the child runs, however much it writes. The three public functions differ only in
 * the Output value they pass to run, which decides where descriptors 1 and 2 of the child point.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "support/process.h"

namespace quindle::test {

namespace {
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
enum class Output : uint8_t { SEPARATE, CLOSED, MERGED };

ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_directory, Output output) {
  const bool closed_output = output == Output::CLOSED;
  ProcessResult result;
  // The captures go where TMPDIR says (temp_directory_path reads it), like the test trees.
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return result;
  std::string out_template = (temp / "quindle-out-XXXXXX").string();
  std::string err_template = (temp / "quindle-err-XXXXXX").string();
  // mkstemp replaces the X characters in place, so from here on the templates hold the real file
  // names that slurp and remove use.
  int out_fd = mkstemp(out_template.data());
  const int err_fd = mkstemp(err_template.data());
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) {
      close(out_fd);
      std::remove(out_template.c_str());
    }
    if (err_fd >= 0) {
      close(err_fd);
      std::remove(err_template.c_str());
    }
    return result;
  }
  if (closed_output) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    // Closed before the fork, so no process holds a reading end and the child's writes fail from
    // the first one. The temporary file for standard output stays empty.
    close(pipe_fds[0]);
    close(out_fd);
    out_fd = pipe_fds[1];
  }

  std::vector<std::string> argv_storage;
  argv_storage.push_back(program.string());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into `argv_storage`, which must not grow or change from here until execv.
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // As a shell starts it: a broken pipe ends the program unless it says otherwise.
    signal(SIGPIPE, SIG_DFL);
    const int null_fd = open("/dev/null", O_RDONLY);
    // Merged, both are one open file with one offset, as a shell's 2>&1 makes them.
    const int err_target = output == Output::MERGED ? out_fd : err_fd;
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_target, 2) < 0 ||
        chdir(working_directory.c_str()) != 0) {
      // _exit ends the child without running the exit handlers and stdio flushes inherited from
      // the parent.
      _exit(127);
    }
    // Runs after chdir, so a relative program path is resolved against the working directory of
    // the child.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // A failed fork or a death by signal, such as SIGPIPE, leaves the exit code at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  close(out_fd);
  close(err_fd);
  result.out = slurp(out_template);
  result.err = slurp(err_template);
  std::remove(out_template.c_str());
  std::remove(err_template.c_str());
  return result;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& working_directory) {
  return run(program, args, working_directory, Output::SEPARATE);
}

ProcessResult run_process_with_closed_output(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             const std::filesystem::path& working_directory) {
  return run(program, args, working_directory, Output::CLOSED);
}

ProcessResult run_process_merged(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& working_directory) {
  return run(program, args, working_directory, Output::MERGED);
}

}  // namespace quindle::test
