#include "app/run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "app/cli.h"
#include "app/directory_walk.h"
#include "app/parallel_scan.h"
#include "base/message_sink.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/version.h"
#include "platform/platform.h"
#include "scan/crc32.h"
#include "scan/process_image.h"

namespace quindle {

namespace {

void run_pass(int argc, const char* const* argv) {
  MessageSink& out = console();
  platform::Platform& os = platform::current();
  const std::optional<std::string> cwd = os.current_directory();
  if (!cwd) {
    out.print(Stream::ERR, "Err: cannot determine the current directory: %s\n",
              std::strerror(errno));
    return;
  }
  const std::string base_directory = *cwd + platform::path_separator();

  std::string file_name;
  const RunFlags flags = parse_arguments(argc, argv, file_name);
  if (flags == 0) return;

  crc32_init_table();

  // The number of records loaded, in the identifying modes only.
  std::optional<unsigned> disks;
  if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    disks = LoadDat();
    if (*disks == 0) {
      out.write(Stream::ERR, "Error getting ingredients.\n");
      return;
    }
  }

  // Only a directory scan runs on more than one thread.
  ThreadSetting threads;
  if ((flags & RUN_SINGLE_FILE) == 0) {
    const char* value = std::getenv("QUINDLE_THREADS");
    threads = thread_setting(value, std::thread::hardware_concurrency());
    if (!threads.valid) {
      out.print(Stream::ERR, "Warning: QUINDLE_THREADS=%s is not a positive number, using %u %s\n",
                value, threads.threads, threads.threads == 1 ? "thread" : "threads");
    }
  }

  out.write(Stream::ERR, "Quindle v1.3g (Release): ");
  if (!disks) {
    out.write(Stream::ERR, "Dump mode\n");
    out.write(Stream::OUT, make_version_line());
  } else {
    out.print(Stream::ERR, "%u disks.\n", *disks);
  }
  out.write(Stream::ERR, "Warning- contents under pressure!\n\n");

  // A single file always ends with the unload (its driver result is never 0), a scan only when
  // a database was loaded.
  bool unload = disks.has_value();
  if ((flags & RUN_SINGLE_FILE) != 0) {
    const int image_status = process_image(file_name, nullptr, flags);
    unload = image_status > 0;
  } else {
    platform::tune_allocator_for_scan();
    os.begin_key_watch();
    std::string pattern;
    std::optional<ParallelScan> workers;
    if (threads.threads > 1) workers.emplace(threads.threads, system_profile);
    if (workers && workers->workers() == 0) workers.reset();  // no thread could be started
    while (next_pattern(pattern) != 0) {
      if (workers) {
        (void)scan_directory(base_directory, *workers, pattern, flags);
      } else {
        (void)scan_directory(base_directory, &process_image, pattern, flags);
      }
    }
    os.end_key_watch();
  }

  if (unload) {
    out.write(Stream::ERR, "\nUnloading Data\n");
    unload_dat();
  }
}

}  // namespace

int run(int argc, const char* const* argv) {
  run_pass(argc, argv);
  console().write(Stream::ERR, "\n\nDone.\n");
  console().flush();
  return 0;
}

}  // namespace quindle
