#include "app/run.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/directory_walk.h"
#include "base/message_sink.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/version.h"
#include "platform/platform.h"
#include "scan/crc32.h"
#include "scan/process_image.h"

namespace quindle {

namespace {

// From the first image to the unload, Ctrl-C, SIGTERM, SIGHUP or output nobody reads stop the
// scan after its current file, and the run still unloads (the have file is written).
class KeyWatch {
 public:
  explicit KeyWatch(platform::Platform& os) : os_(os) { os_.begin_key_watch(); }
  ~KeyWatch() { os_.end_key_watch(); }
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

 private:
  platform::Platform& os_;
};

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
  const KeyWatch watch(os);
  if ((flags & RUN_SINGLE_FILE) != 0) {
    const int image_status = process_image(file_name, nullptr, flags);
    unload = image_status > 0;
  } else {
    platform::tune_allocator_for_scan();
    std::string pattern;
    while (next_pattern(pattern) != 0) {
      (void)scan_directory(base_directory, &process_image, pattern, flags);
    }
  }

  if (unload) {
    out.write(Stream::ERR, "\nUnloading Data\n");
    unload_dat();
  }
}

}  // namespace

int run(int argc, const char* const* argv) {
  platform::prepare_standard_streams();
  run_pass(argc, argv);
  console().write(Stream::ERR, "\n\nDone.\n");
  console().flush();
  return 0;
}

}  // namespace quindle
