#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/cli.h"
#include "app/scan.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/version.h"
#include "platform/platform.h"
#include "scan/crc32.h"
#include "scan/process_image.h"

namespace quindle {

namespace {

int run_pass(int argc, const char* const* argv) {
  platform::Platform& os = platform::current();
  const std::optional<std::string> cwd = os.current_directory();
  if (!cwd) {
    std::fprintf(stderr, "Err: cannot determine the current directory: %s\n", std::strerror(errno));
    return 0;
  }
  const std::string base_directory = *cwd + platform::path_separator();

  std::string file_name;
  const RunFlags flags = parse_arguments(argc, argv, file_name);
  if (flags == 0) return 0;

  crc32_init_table();

  int status = -1;  // no database
  if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    status = static_cast<int>(LoadDat());
    if (status == 0) {
      std::fputs("Error getting ingredients.\n", stderr);
      return 0;
    }
  }

  std::fputs("Quindle v1.3g (Release): ", stderr);
  if (status == -1) {
    std::fputs("Dump mode\n", stderr);
    const std::string& version = make_version_line();
    std::fwrite(version.data(), 1, version.size(), stdout);
  } else {
    std::fprintf(stderr, "%u disks.\n", static_cast<unsigned>(status));
  }
  std::fputs("Warning- contents under pressure!\n\n", stderr);

  if ((flags & RUN_SINGLE_FILE) != 0) {
    status = process_image(file_name, nullptr, flags);
  } else {
    os.begin_key_watch();
    std::string pattern;
    while (next_pattern(pattern) != 0) {
      (void)scan_directory(base_directory, &process_image, pattern, flags);
    }
    os.end_key_watch();
  }

  if (status > 0) {
    std::fputs("\nUnloading Data\n", stderr);
    unload_dat();
  }
  return 0;
}

}  // namespace

int run(int argc, const char* const* argv) {
  (void)run_pass(argc, argv);
  std::fputs("\n\nDone.\n", stderr);
  std::fflush(stdout);
  return 0;
}

}  // namespace quindle
