#include "app/directory_walk.h"

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "platform/platform.h"

namespace quindle {

int pattern_index = 0;
bool scan_cancelled = false;

int next_pattern(std::string& pattern) {
  ++pattern_index;
  const char* const* table = system_profile.extensions;
  const char* text = table != nullptr ? table[pattern_index] : "";
  if (text[0] == '\0') {
    pattern_index = 0;
    pattern.clear();
    return 0;
  }
  pattern = std::string("*") + text;
  return pattern_index;
}

namespace {

// The key stays pending once pressed, so every later check sees it too; so does a stop signal
// or a closed output.
bool cancel_on_key() {
  if (!platform::stop_requested()) return false;
  console().write(Stream::ERR, "\nUser cancelled\n");
  scan_cancelled = true;
  return true;
}

}  // namespace

int scan_directory(const std::string& directory, PerFileOperation operation,
                   const std::string& pattern, RunFlags flags) {
  platform::Platform& os = platform::current();
  if (!scan_cancelled && (flags & RUN_SUBDIRS) != 0) {
    flags &= ~RUN_SUBDIRS;  // only one level below the base directory
    if (auto entries = os.list_directory(directory, "*.*")) {
      for (const platform::DirEntry& entry : *entries) {
        if (entry.name[0] != '.' && entry.is_directory) {
          // A subdirectory without an accepted entry does not end the pass.
          (void)scan_directory(directory + entry.name + platform::path_separator(), operation,
                               pattern, flags);
        }
        if (cancel_on_key()) break;
      }
    }
  }

  console().print(Stream::ERR, "Dir: %s\n", directory.c_str());

  // A cancelled scan leaves each call only its "Dir:" line. The listing is taken once, when
  // the pass starts, so an entry renamed during the pass is not met again.
  int count = 0;
  if (scan_cancelled) return count;
  if (auto entries = os.list_directory(directory, pattern)) {
    for (const platform::DirEntry& entry : *entries) {
      if (entry.name[0] != '.') {
        if (operation(entry.name, &directory, flags) == 0) {
          scan_cancelled = true;
          break;
        }
        ++count;
      }
      if (cancel_on_key()) break;
    }
  }
  return count;
}

}  // namespace quindle
