#include "app/directory_walk.h"

#include <vector>

#include "app/emit.h"
#include "app/parallel_scan.h"
#include "base/ascii.h"
#include "base/message_sink.h"
#include "platform/platform.h"

namespace quindle {

int next_pattern(const SystemProfile& profile, int& pattern_index, std::string& pattern) {
  ++pattern_index;
  const char* const* table = profile.extensions;
  const char* text = table != nullptr ? table[pattern_index] : "";
  if (text[0] == '\0') {
    pattern_index = 0;
    pattern.clear();
    return 0;
  }
  pattern = std::string("*") + text;
  return pattern_index;
}

bool accepted_entry(const platform::DirEntry& entry) {
  return !entry.name.empty() && entry.name[0] != '.';
}

namespace {

// The key stays pending once pressed, so every later check sees it too; so does a stop signal
// or a closed output. Standard output that fails otherwise stops the scan the same way, with
// its own message: the run could not do its job.
bool cancel_on_key(Run& run) {
  if (run.scan_stopped) return true;  // the emit step stopped the scan and said why
  if (platform::stop_requested(run.os)) {
    run.out.write(Stream::ERR, "\nUser cancelled\n");
  } else if (!output_failed(run)) {
    return false;
  }
  run.scan_cancelled = true;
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

// What the file pass does with the entries it accepts: one call per entry, in listing order.
class FileStep {
 public:
  virtual ~FileStep() = default;
  // The pass is about to hand over `accepted`, in this order (until cancelled).
  virtual void begin(const std::string& /*directory*/,
                     const std::vector<platform::DirEntry>& /*accepted*/) {}
  // The accepted entry number `index` of the pass.
  virtual int handle(Run& run, const std::vector<platform::DirEntry>& accepted, size_t index,
                     const std::string& directory, RunFlags flags) = 0;
  // The pass is over, whether or not every entry was handed over.
  virtual void end() {}
};

class OperationStep final : public FileStep {
 public:
  explicit OperationStep(PerFileOperation operation) : operation_(operation) {}
  int handle(Run& run, const std::vector<platform::DirEntry>& accepted, size_t index,
             const std::string& directory, RunFlags flags) override {
    return operation_(run, accepted[index], &directory, flags);
  }

 private:
  PerFileOperation operation_;
};

// The images come from the workers already fingerprinted, in the order begin() gave them; only
// the emit step runs here.
class PipelineStep final : public FileStep {
 public:
  explicit PipelineStep(ParallelScan& workers) : workers_(workers) {}
  void begin(const std::string& directory,
             const std::vector<platform::DirEntry>& accepted) override {
    workers_.begin_pass(directory, accepted);
  }
  int handle(Run& run, const std::vector<platform::DirEntry>& /*accepted*/, size_t /*index*/,
             const std::string& /*directory*/, RunFlags flags) override {
    ImageFingerprint image = workers_.take_next();
    return emit_image(run, image, flags);
  }
  void end() override { workers_.end_pass(); }

 private:
  ParallelScan& workers_;
};

int scan_with(Run& run, const std::string& directory, FileStep& step, const std::string& pattern,
              RunFlags flags) {
  platform::Platform& os = run.os;
  if (!run.scan_cancelled && (flags & RUN_SUBDIRS) != 0) {
    const RunFlags own_flags = flags;
    flags &= ~RUN_SUBDIRS;  // only one level below the base directory
    if (auto entries = os.list_directory(directory, "*.*")) {
      for (const platform::DirEntry& entry : *entries) {
        if (accepted_entry(entry) && entry.is_directory &&
            !skipped_subdirectory(entry.name, own_flags)) {
          // A subdirectory without an accepted entry does not end the pass.
          (void)scan_with(run, directory + entry.name + platform::path_separator(), step, pattern,
                          flags);
        }
        if (cancel_on_key(run)) break;
      }
    }
  }

  run.out.print(Stream::ERR, "Dir: %s\n", directory.c_str());

  // A cancelled scan leaves each call only its "Dir:" line. The listing is taken once, when
  // the pass starts, so an entry renamed during the pass is not met again.
  int count = 0;
  if (run.scan_cancelled) return count;
  if (auto entries = os.list_directory(directory, pattern)) {
    // The entries handed over, decided once: the step and the loop below see the same list.
    std::vector<platform::DirEntry> accepted;
    std::vector<bool> is_accepted(entries->size());
    for (size_t i = 0; i < entries->size(); ++i) {
      is_accepted[i] = accepted_entry((*entries)[i]);
      if (is_accepted[i]) accepted.push_back((*entries)[i]);
    }
    step.begin(directory, accepted);
    size_t next = 0;
    for (size_t i = 0; i < entries->size(); ++i) {
      if (is_accepted[i]) {
        if (step.handle(run, accepted, next++, directory, flags) == 0) {
          run.scan_cancelled = true;
          break;
        }
        ++count;
      }
      // Every entry of the listing gets its key check, those not handed over too.
      if (cancel_on_key(run)) break;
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

int scan_directory(Run& run, const std::string& directory, PerFileOperation operation,
                   const std::string& pattern, RunFlags flags) {
  OperationStep step(operation);
  return scan_with(run, directory, step, pattern, flags);
}

int scan_directory(Run& run, const std::string& directory, ParallelScan& workers,
                   const std::string& pattern, RunFlags flags) {
  PipelineStep step(workers);
  return scan_with(run, directory, step, pattern, flags);
}

}  // namespace quindle
