#include "app/directory_walk.h"

#include <vector>

#include "app/parallel_scan.h"
#include "base/ascii.h"
#include "base/message_sink.h"
#include "base/system_profile.h"
#include "platform/platform.h"
#include "scan/process_image.h"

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

// Names compare as the file system compares them: Windows folds ASCII letter case.
bool same_name(const std::string& a, const char* b) {
  if (platform::path_separator() != '\\') return a == b;
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Entries whose names begin with '.' are never handed over.
bool accepted(const platform::DirEntry& entry) {
  return entry.name[0] != '.';
}

// What the file pass does with the entries it accepts: one call per entry, in listing order.
class FileStep {
 public:
  virtual ~FileStep() = default;
  // The pass is about to hand over the accepted of `entries`, in this order (until cancelled).
  virtual void begin(const std::string& /*directory*/,
                     const std::vector<platform::DirEntry>& /*entries*/) {}
  virtual int handle(const std::string& name, const std::string& directory, RunFlags flags) = 0;
  // The pass is over, whether or not every name was handed over.
  virtual void end() {}
};

class OperationStep final : public FileStep {
 public:
  explicit OperationStep(PerFileOperation operation) : operation_(operation) {}
  int handle(const std::string& name, const std::string& directory, RunFlags flags) override {
    return operation_(name, &directory, flags);
  }

 private:
  PerFileOperation operation_;
};

// The images come from the workers already fingerprinted; only the emit step runs here.
class PipelineStep final : public FileStep {
 public:
  explicit PipelineStep(ParallelScan& workers) : workers_(workers) {}
  void begin(const std::string& directory,
             const std::vector<platform::DirEntry>& entries) override {
    std::vector<std::string> names;
    for (const platform::DirEntry& entry : entries) {
      if (accepted(entry)) names.push_back(entry.name);
    }
    workers_.begin_pass(directory, std::move(names));
  }
  int handle(const std::string&, const std::string&, RunFlags flags) override {
    ImageFingerprint image = workers_.take_next();
    return emit_image(image, flags);
  }
  void end() override { workers_.end_pass(); }

 private:
  ParallelScan& workers_;
};

int scan_with(const std::string& directory, FileStep& step, const std::string& pattern,
              RunFlags flags) {
  platform::Platform& os = platform::current();
  if (!scan_cancelled && (flags & RUN_SUBDIRS) != 0) {
    const RunFlags own_flags = flags;
    flags &= ~RUN_SUBDIRS;  // only one level below the base directory
    if (auto entries = os.list_directory(directory, "*.*")) {
      for (const platform::DirEntry& entry : *entries) {
        if (entry.name[0] != '.' && entry.is_directory &&
            !skipped_subdirectory(entry.name, own_flags)) {
          // A subdirectory without an accepted entry does not end the pass.
          (void)scan_with(directory + entry.name + platform::path_separator(), step, pattern,
                          flags);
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
    step.begin(directory, *entries);
    for (const platform::DirEntry& entry : *entries) {
      if (accepted(entry)) {
        if (step.handle(entry.name, directory, flags) == 0) {
          scan_cancelled = true;
          break;
        }
        ++count;
      }
      if (cancel_on_key()) break;
    }
    step.end();
  }
  return count;
}

}  // namespace

bool skipped_subdirectory(const std::string& name, RunFlags flags) {
  const bool renames = (flags & RUN_RENAME) != 0 && (flags & (RUN_INFO | RUN_DUMP)) == 0;
  return renames && (same_name(name, "ren") || same_name(name, "dupes"));
}

int scan_directory(const std::string& directory, PerFileOperation operation,
                   const std::string& pattern, RunFlags flags) {
  OperationStep step(operation);
  return scan_with(directory, step, pattern, flags);
}

int scan_directory(const std::string& directory, ParallelScan& workers, const std::string& pattern,
                   RunFlags flags) {
  PipelineStep step(workers);
  return scan_with(directory, step, pattern, flags);
}

}  // namespace quindle
