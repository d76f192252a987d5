#include "walk/directory_walk.h"

#include <cstring>
#include <vector>

#include "base/message_sink.h"
#include "platform/platform.h"
#include "walk/emit.h"
#include "walk/parallel_scan.h"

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
  return accepted_name(entry.name);
}

std::vector<std::string> scan_patterns(const SystemProfile& profile) {
  std::vector<std::string> patterns;
  std::string pattern;
  int pattern_index = 0;
  while (next_pattern(profile, pattern_index, pattern) != 0) patterns.push_back(pattern);
  return patterns;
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

// The file pass of pattern `pattern` over one directory: its "Dir:" line, then each entry of
// the pattern in name order, handed over unless hidden, each followed by a key check. A Visit
// provides
//   bool cancelled(); void dir_line(const std::string& path); void cancel();
//   StepResult handle(const PlannedDirectory&, uint32_t entry, RunFlags); bool key_check();
//   const PlannedDirectory& directory(size_t index)  (waits for its listing).
template <typename Visit>
int walk_files(Visit& visit, const PlannedDirectory& directory, size_t pattern, RunFlags flags) {
  visit.dir_line(directory.path());
  // A cancelled scan leaves each call only its "Dir:" line.
  int count = 0;
  if (visit.cancelled() || !directory.readable()) return count;
  const uint32_t* hidden = directory.hidden_begin(pattern);
  const uint32_t* const hidden_end = directory.hidden_end(pattern);
  const uint32_t first = directory.group_begin(pattern);
  const uint32_t end = directory.group_end(pattern);
  for (uint32_t entry = first;; ++entry) {
    // Every entry of the pattern gets its key check, those not handed over too.
    for (; hidden != hidden_end && *hidden == entry - first; ++hidden) {
      if (visit.key_check()) return count;
    }
    if (entry == end) return count;
    if (visit.handle(directory, entry, flags) == StepResult::STOP_SCAN) {
      visit.cancel();
      return count;
    }
    ++count;
    if (visit.key_check()) return count;
  }
}

// One pattern over the base directory, with RUN_SUBDIRS first over the subdirectories that its
// pass visits; the subdirectory pass checks for a key after every entry of the base directory.
template <typename Visit>
int walk(Visit& visit, const ScanPlan& plan, size_t pattern, RunFlags flags) {
  const PlannedDirectory& base = visit.directory(0);
  if (!visit.cancelled() && (flags & RUN_SUBDIRS) != 0 && plan.subdirectory_pass()) {
    flags &= ~RUN_SUBDIRS;  // only one level below the base directory
    if (base.readable()) {
      const std::vector<uint32_t>& places = base.subdirectory_places();
      size_t next = 0;
      for (uint32_t at = 0; at < base.entry_count(); ++at) {
        if (next < places.size() && places[next] == at) {
          ++next;
          // A subdirectory without an accepted entry does not end the pass.
          (void)walk_files(visit, visit.directory(next), pattern, flags);
        }
        if (visit.key_check()) break;
      }
    }
  }
  return walk_files(visit, base, pattern, flags);
}

// The scan as it runs: every entry handed over goes to `handle` on this thread, which returns
// STOP_SCAN to stop the scan; `directory` gives a listed directory.
template <typename Handle, typename Directory>
class Scan {
 public:
  Scan(Run& run, Handle handle, Directory directory)
      : run_(run), handle_(handle), directory_(directory) {}
  [[nodiscard]] bool cancelled() const { return run_.state.stopped(); }
  void dir_line(const std::string& path) { run_.reports.directory_entered(path); }
  // The step that asked for it has stopped the run.
  static void cancel() {}
  StepResult handle(const PlannedDirectory& directory, uint32_t entry, RunFlags flags) {
    return handle_(directory, entry, flags);
  }
  bool key_check() { return cancel_on_key(run_); }
  const PlannedDirectory& directory(size_t index) { return directory_(index); }

 private:
  Run& run_;
  Handle handle_;
  Directory directory_;
};

template <typename Visit>
void walk_every_pattern(Visit& visit, const ScanPlan& plan, RunFlags flags) {
  for (size_t pattern = 0; pattern < plan.pattern_count(); ++pattern) {
    (void)walk(visit, plan, pattern, flags);
  }
}

// The operation on the entries of a plan listed whole beforehand, on this thread.
auto serial_handle(Run& run, PerFileOperation operation) {
  return [&run, operation](const PlannedDirectory& directory, uint32_t entry, RunFlags flags) {
    return operation(run, directory.dir_entry(entry), &directory.path(), flags);
  };
}

// Tells the reports the number of images of the whole scan, once every listing is in; whether
// it could.
bool announce_total(Run& run, const ScanPlan& plan) {
  const std::optional<size_t> total = plan.total();
  if (!total) return false;
  run.reports.scan_planned(ScanPlanned{static_cast<uint64_t>(*total), 0, true});
  return true;
}

// The base directory's listing, once taken: why it failed is said before anything of the scan.
int say_unlistable_base(Run& run, const PlannedDirectory& base) {
  const int error = base.error();
  if (error != 0) {
    run.out.print(Stream::ERR, "Err: cannot list the current directory (%s); nothing is scanned\n",
                  std::strerror(error));
    run.state.fail();
  }
  return error;
}

auto listed_directory(const ScanPlan& plan) {
  return [&plan](size_t index) -> const PlannedDirectory& { return plan.directory(index); };
}

}  // namespace

int scan_collection(Run& run, const std::string& base_directory, PerFileOperation operation,
                    RunFlags flags) {
  ScanPlan plan(run.os, base_directory, scan_patterns(run.profile), flags);
  plan.list_all();
  const int error = say_unlistable_base(run, plan.directory(0));
  announce_total(run, plan);
  Scan scan(run, serial_handle(run, operation), listed_directory(plan));
  walk_every_pattern(scan, plan, flags);
  return error;
}

int scan_collection(Run& run, const std::string& base_directory, ParallelScan& workers,
                    RunFlags flags) {
  ScanPlan plan(run.os, base_directory, scan_patterns(run.profile), flags);
  // The workers list the directories and fingerprint the images in the plan's order, across
  // directories and patterns; only the emit step runs here.
  workers.begin(plan);
  workers.await_listing(0);
  const int error = say_unlistable_base(run, plan.directory(0));
  if (renames(flags)) workers.await_listings();
  // The run's total is told once the last listing is in, a few milliseconds into the scan.
  bool announced = false;
  auto handle = [&run, &workers, &plan, &announced](const PlannedDirectory& /*directory*/,
                                                    uint32_t /*entry*/, RunFlags entry_flags) {
    if (!announced && plan.complete()) announced = announce_total(run, plan);
    std::optional<ImageFingerprint> image = workers.take_next();
    // A stop signal while waiting: the image is not shown, and the key check that follows
    // tells the scan to stop.
    if (!image) return StepResult::HANDLED;
    return emit_image(run, *image, entry_flags);
  };
  auto directory = [&workers, &plan](size_t index) -> const PlannedDirectory& {
    workers.await_listing(index);
    return plan.directory(index);
  };
  Scan scan(run, handle, directory);
  walk_every_pattern(scan, plan, flags);
  // A scan stopped early still tells what it left (a listing is never cut short).
  if (!announced) {
    workers.await_listings();
    (void)announce_total(run, plan);
  }
  workers.end();
  return error;
}

}  // namespace quindle
