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
  // The emit step stopped the scan and said why.
  if (run.state.stopped_for(StopReason::HAVE_FILE_FAILED)) return true;
  if (const Stop stop = pending_stop(run.os)) {
    run.reports.notice(RunNotice{RunNotice::CANCELLED, 0});
    run.state.stop(stop);
    return true;
  }
  return output_failed(run);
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

// Whether the subdirectory pass of a call with `flags` descends into `entry`.
bool visited_subdirectory(const platform::DirEntry& entry, RunFlags flags) {
  return accepted_entry(entry) && entry.is_directory && !skipped_subdirectory(entry.name, flags);
}

// The walk of one pattern over listings already taken, written once for both of its uses: the
// scan itself (which prints, checks for keys and can be cancelled) and the plan of the images
// it will hand over, in that order, which feeds the workers. A Visit provides
//   bool cancelled(); void dir_line(const std::string& path); void cancel();
//   int handle(const DirEntry&, const std::string& directory, RunFlags); bool key_check().
template <typename Visit>
int walk(Visit& visit, const DirectoryListing& directory,
         const std::vector<DirectoryListing>* subdirectories, const std::string& pattern,
         RunFlags flags) {
  if (!visit.cancelled() && (flags & RUN_SUBDIRS) != 0 && subdirectories != nullptr) {
    const RunFlags own_flags = flags;
    flags &= ~RUN_SUBDIRS;  // only one level below the base directory
    if (directory.entries) {
      size_t next = 0;
      for (const platform::DirEntry& entry : *directory.entries) {
        if (visited_subdirectory(entry, own_flags) && next < subdirectories->size()) {
          // A subdirectory without an accepted entry does not end the pass.
          (void)walk(visit, (*subdirectories)[next++], nullptr, pattern, flags);
        }
        if (visit.key_check()) break;
      }
    }
  }

  visit.dir_line(directory.path);

  // A cancelled scan leaves each call only its "Dir:" line.
  int count = 0;
  if (visit.cancelled() || !directory.entries) return count;
  for (const platform::DirEntry& entry : *directory.entries) {
    if (!platform::matches_pattern(entry.name, pattern)) continue;
    if (accepted_entry(entry)) {
      if (visit.handle(entry, directory.path, flags) == StepResult::STOP_SCAN) {
        visit.cancel();
        break;
      }
      ++count;
    }
    // Every entry of the pattern gets its key check, those not handed over too.
    if (visit.key_check()) break;
  }
  return count;
}

// The scan as it runs: every entry handed over goes to `handle` on this thread, which returns
// 0 to stop the scan.
template <typename Handle>
class Scan {
 public:
  Scan(Run& run, Handle handle) : run_(run), handle_(handle) {}
  [[nodiscard]] bool cancelled() const { return run_.state.stopped(); }
  void dir_line(const std::string& path) { run_.reports.directory_entered(path); }
  // The step that asked for it has stopped the run.
  static void cancel() {}
  StepResult handle(const platform::DirEntry& entry, const std::string& directory, RunFlags flags) {
    return handle_(entry, directory, flags);
  }
  bool key_check() { return cancel_on_key(run_); }

 private:
  Run& run_;
  Handle handle_;
};

// The images the scan would hand over if nothing stopped it, in its order (kept in `jobs` when
// given), and their count.
class Plan {
 public:
  explicit Plan(std::vector<ScanJob>* jobs) : jobs_(jobs) {}
  [[nodiscard]] static bool cancelled() { return false; }
  static void dir_line(const std::string& /*path*/) {}
  static void cancel() {}
  StepResult handle(const platform::DirEntry& entry, const std::string& directory,
                    RunFlags /*flags*/) {
    if (jobs_ != nullptr) jobs_->push_back(ScanJob{&directory, &entry});
    ++planned_.images;
    if (entry.stat) planned_.bytes += static_cast<uint64_t>(entry.stat->size);
    return StepResult::HANDLED;
  }
  [[nodiscard]] static bool key_check() { return false; }
  [[nodiscard]] const ScanPlanned& planned() const { return planned_; }

 private:
  std::vector<ScanJob>* jobs_;
  ScanPlanned planned_;
};

template <typename Visit>
void walk_every_pattern(Visit& visit, const Run& run, const ScanListings& listings,
                        RunFlags flags) {
  std::string pattern;
  int pattern_index = 0;
  while (next_pattern(run.profile, pattern_index, pattern) != 0) {
    (void)walk(visit, listings.base, &listings.subdirectories, pattern, flags);
  }
}

}  // namespace

bool skipped_subdirectory(const std::string& name, RunFlags flags) {
  const bool renames = (flags & RUN_RENAME) != 0 && (flags & (RUN_INFO | RUN_DUMP)) == 0;
  return renames && (same_name(name, "ren") || same_name(name, "dupes"));
}

ScanListings take_listings(platform::Platform& os, const std::string& base_directory,
                           RunFlags flags) {
  // Every entry is listed: the patterns pick theirs from the one listing, as list_directory
  // would have matched them.
  ScanListings listings{DirectoryListing{base_directory, os.list_directory(base_directory, "*.*")},
                        {}};
  if ((flags & RUN_SUBDIRS) != 0 && listings.base.entries) {
    for (const platform::DirEntry& entry : *listings.base.entries) {
      if (!visited_subdirectory(entry, flags)) continue;
      std::string path = base_directory + entry.name + platform::path_separator();
      std::optional<std::vector<platform::DirEntry>> entries = os.list_directory(path, "*.*");
      listings.subdirectories.push_back(DirectoryListing{std::move(path), std::move(entries)});
    }
  }
  return listings;
}

void scan_collection(Run& run, const std::string& base_directory, PerFileOperation operation,
                     RunFlags flags) {
  const ScanListings listings = take_listings(run.os, base_directory, flags);
  Plan plan(nullptr);
  walk_every_pattern(plan, run, listings, flags);
  run.reports.scan_planned(plan.planned());
  auto handle = [&run, operation](const platform::DirEntry& entry, const std::string& directory,
                                  RunFlags entry_flags) {
    return operation(run, entry, &directory, entry_flags);
  };
  Scan<decltype(handle)> scan(run, handle);
  walk_every_pattern(scan, run, listings, flags);
}

void scan_collection(Run& run, const std::string& base_directory, ParallelScan& workers,
                     RunFlags flags) {
  const ScanListings listings = take_listings(run.os, base_directory, flags);
  std::vector<ScanJob> jobs;
  Plan plan(&jobs);
  walk_every_pattern(plan, run, listings, flags);
  run.reports.scan_planned(plan.planned());
  // The images come from the workers already fingerprinted, in the plan's order, across
  // directories and patterns; only the emit step runs here.
  workers.begin(std::move(jobs));
  auto handle = [&run, &workers](const platform::DirEntry& /*entry*/,
                                 const std::string& /*directory*/, RunFlags entry_flags) {
    std::optional<ImageFingerprint> image = workers.take_next();
    // A stop signal while waiting: the image is not shown, and the key check that follows
    // tells the scan to stop.
    if (!image) return StepResult::HANDLED;
    return emit_image(run, *image, entry_flags);
  };
  Scan<decltype(handle)> scan(run, handle);
  walk_every_pattern(scan, run, listings, flags);
  workers.end();
}

int scan_directory(Run& run, const std::string& directory, PerFileOperation operation,
                   const std::string& pattern, RunFlags flags) {
  const ScanListings listings = take_listings(run.os, directory, flags);
  auto handle = [&run, operation](const platform::DirEntry& entry, const std::string& path,
                                  RunFlags entry_flags) {
    return operation(run, entry, &path, entry_flags);
  };
  Scan<decltype(handle)> scan(run, handle);
  return walk(scan, listings.base, &listings.subdirectories, pattern, flags);
}

}  // namespace quindle
