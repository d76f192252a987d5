#include "app/run.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/collection_report.h"
#include "app/progress_report.h"
#include "base/message_sink.h"
#include "base/status_line.h"
#include "cache/scan_cache.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/journal.h"
#include "db/version.h"
#include "platform/platform.h"
#include "rename/journal_actions.h"
#include "rename/undo.h"
#include "run/run_context.h"
#include "scan/crc32.h"
#include "walk/directory_walk.h"
#include "walk/emit.h"
#include "walk/parallel_scan.h"

namespace quindle {

namespace {

// A dry rename run or a dry undo, which change no file; -n changes nothing else.
bool plans_only(RunFlags flags) {
  return (flags & RUN_DRY_RUN) != 0 && ((flags & RUN_UNDO) != 0 || renames(flags));
}

// Whether a lock file's text names a directory (an absolute path of printable characters), as
// a run writes its own into the lock file it holds.
bool names_a_directory(const std::string& text) {
  if (text.empty() || text.size() >= platform::LOCK_HOLDER_LIMIT) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return platform::is_absolute_path(text);
}

void say_locked(Run& run, const std::string& lock, const std::string& holder) {
  const std::string here = run.base_directory.substr(0, run.base_directory.size() - 1);
  const std::string where =
      names_a_directory(holder) && holder != here && holder != run.base_directory
          ? holder
          : std::string("this directory");
  run.out.print(Stream::ERR,
                "Err: another quindle run is working in %s (%s is locked); "
                "this run ends without changing anything\n",
                where.c_str(), lock.c_str());
}

// Takes the collection's lock; false, after saying so, when another run holds it. Where no lock
// file can be made (a read-only directory) the run goes on without one: it cannot write there.
// A have file with more than one link is locked itself too: a run in another directory whose
// have file is a hard link to this one works on the same file. With one link, every way to the
// file (its name, symbolic links within the collection) meets the lock file beside it, which is
// enough.
bool have_file_locked_elsewhere(Run& run, std::unique_ptr<platform::Lock>& have_lock) {
  const std::string have = where_in_collection(run.os, run.base, run.profile.have_file_name);
  const std::optional<platform::FileStat> stat = run.os.stat_in(run.base, have);
  if (!stat || stat->kind != platform::EntryKind::FILE || stat->links < 2) return false;
  platform::TakenLock taken = run.os.lock_in(run.base, have, platform::LockKind::FILE_ITSELF, {});
  have_lock = std::move(taken.lock);
  return taken.outcome == platform::LockOutcome::HELD_ELSEWHERE;
}

bool lock_collection(Run& run, std::unique_ptr<platform::Lock>& lock,
                     std::unique_ptr<platform::Lock>& have_lock) {
  const std::string name = collection_lock_file_name(run.os, run.base, run.profile);
  const std::string here = run.base_directory.substr(0, run.base_directory.size() - 1);
  platform::TakenLock taken = run.os.lock_in(run.base, name, platform::LockKind::LOCK_FILE, here);
  lock = std::move(taken.lock);
  const std::string& holder = taken.held_by;
  switch (taken.outcome) {
    case platform::LockOutcome::LOCKED:
      if (have_file_locked_elsewhere(run, have_lock)) {
        run.out.print(Stream::ERR,
                      "Err: another quindle run holds %s through another of its names (a hard "
                      "link); this run ends without changing anything\n",
                      run.profile.have_file_name);
        return false;
      }
      // A dry run leaves every file as it is, leftovers too.
      if (!plans_only(run.flags)) remove_leftover_temporaries(run.profile, run.os, run.base);
      return true;
    case platform::LockOutcome::HELD_ELSEWHERE:
      say_locked(run, name, holder);
      return false;
    case platform::LockOutcome::UNAVAILABLE:
      return true;
  }
  return true;
}

// The collection's own files may be links only to places inside it: one that leads out is
// refused before anything is read or written (the lock file, too, would lie beside its target).
// Otherwise the journal's place is noted.
bool files_stay_inside(Run& run) {
  bool inside = true;
  for (const char* name :
       {run.profile.have_file_name, run.profile.miss_file_name, run.profile.journal_file_name}) {
    if (name == nullptr) continue;
    const platform::Placement place = run.os.place_in(run.base, name, true);
    if (place.kind != platform::Placement::OUTSIDE) continue;
    run.out.print(Stream::ERR,
                  "Err: %s leads out of this collection (to %s); nothing is written there\n", name,
                  place.target.c_str());
    inside = false;
  }
  if (inside && run.profile.journal_file_name != nullptr) {
    run.journal_path = where_in_collection(run.os, run.base, run.profile.journal_file_name);
  }
  return inside;
}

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

// The scan of every pattern over the base directory, on the run's thread alone or with workers
// fingerprinting ahead. Returns 0, or the errno value of why the base directory could not be
// listed (said from the scan's own listing, before anything is scanned).
int scan_all(Run& run, const std::string& base_directory, unsigned threads) {
  run.os.tune_allocator_for_scan();
  std::optional<ParallelScan> workers;
  if (threads > 1) workers.emplace(threads, run.scan);
  if (workers && workers->workers() == 0) workers.reset();  // no thread could be started
  if (workers) return scan_collection(run, base_directory, *workers, run.flags);
  return scan_collection(run, base_directory, &process_image, run.flags);
}

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_KEY = 3;
constexpr int EXIT_SIGNAL = 128;  // plus the signal's number

// 1 when the run could not do its job; else, when it stopped before its end, 3 for a key and
// 128 + its number for a signal; else 0 (also after a closed pipe on standard output, which
// nobody reads any more).
int exit_status(const RunTotals& totals) {
  if (totals.state.failed()) return EXIT_FAILED;
  if (!stopped_before_end(totals)) return EXIT_DONE;
  switch (totals.state.reason()) {
    case StopReason::KEY:
    case StopReason::CANCELLED_ARCHIVE:  // only a key comes and goes again
      return EXIT_KEY;
    case StopReason::SIGNAL:
      return totals.state.signal() > 0 ? EXIT_SIGNAL + totals.state.signal() : EXIT_KEY;
    default:
      return EXIT_DONE;
  }
}

// The journal's id of this run: its start time (UTC) and process id.
std::string this_run_id(platform::Platform& os) {
  return make_run_id(os.wall_clock_nanoseconds() / 1'000'000'000, os.process_id());
}

// The run begins: its banner.
void start_run(Run& run, std::optional<unsigned> records) {
  RunStart start;
  start.mode = run_mode(run.flags);
  start.flags = run.flags;
  start.tool_version = TOOL_VERSION;
  start.base_directory = run.base_directory;
  start.records = records;
  const bool loaded = (run.flags & (RUN_RENAME | RUN_INFO)) != 0;
  if ((run.flags & RUN_UNDO) == 0) {
    // Without a datfile, the version line of the skeleton comes first on standard output.
    start.version_text = records ? std::string_view(run.db.version_text)
                                 : std::string_view(make_version_line(run.db));
  }
  start.db = loaded ? &run.db : nullptr;
  run.reports.run_started(start);
}

// The run's end: its totals, once the have file is written; its exit status.
int finish_run(Run& run, bool unloaded, std::optional<HeldCount> held) {
  const bool loaded = (run.flags & (RUN_RENAME | RUN_INFO)) != 0;
  const RunTotals totals{run.counts, run.actions->moved, run.reports.plan(),        unloaded,
                         held,       run.state,          loaded ? &run.db : nullptr};
  run.reports.run_finished(totals);
  return exit_status(totals);
}

// Undo reads the journal and the have file only: no datfile, no scan.
int undo_pass(Run& run) {
  std::unique_ptr<platform::Lock> collection_lock;
  std::unique_ptr<platform::Lock> have_file_lock;
  if (!files_stay_inside(run)) return EXIT_FAILED;
  if (!lock_collection(run, collection_lock, have_file_lock)) return EXIT_FAILED;
  start_run(run, std::nullopt);
  // Every move taken back is journaled first; a dry run only plans.
  std::optional<JournalActions> journal;
  std::optional<PlanActions> plan;
  if ((run.flags & RUN_DRY_RUN) != 0) {
    run.actions = &plan.emplace(run, run.base_directory);
  } else {
    run.actions = &journal.emplace(run, run.base_directory, this_run_id(run.os));
  }
  undo_last_run(run);
  run.out.flush();
  (void)output_failed(run);
  return finish_run(run, false, std::nullopt);
}

// The identifying modes load the datfile, under the collection's lock, which they hold until
// the end of the run, so that two runs never write one have file in turn. The number of records
// stored; 0 after saying why the run ends here.
unsigned load_collection(Run& run, std::unique_ptr<platform::Lock>& collection_lock,
                         std::unique_ptr<platform::Lock>& have_file_lock) {
  if (!files_stay_inside(run)) return 0;
  if (!lock_collection(run, collection_lock, have_file_lock)) return 0;
  const unsigned disks = LoadDat(run.db);
  if (disks == 0) {
    run.out.write(Stream::ERR, "Error getting ingredients.\n");
    return 0;
  }
  // A datfile with records past the table's end: the run works with those loaded, and tells.
  if (run.db.records_left_out) run.state.fail();
  // Moves the have file missed (the run that made them was killed) hold their records.
  replay_journal(run.db);
  return disks;
}

// How a directory scan runs: on how many threads, and with which cache.
struct ScanSettings {
  ThreadSetting threads;
  CacheLocation cache_location;
};

// The settings from the environment; a value that cannot be used is said, and the default
// taken.
ScanSettings scan_settings(Run& run) {
  ScanSettings settings;
  const std::optional<std::string> threads_value = run.os.environment("QUINDLE_THREADS");
  const char* value = threads_value ? threads_value->c_str() : nullptr;
  settings.threads = thread_setting(value, run.os.usable_cpu_count());
  if (!settings.threads.valid) {
    run.out.print(Stream::ERR,
                  "Warning: QUINDLE_THREADS=%s is not a positive number, using %u %s\n", value,
                  settings.threads.threads, settings.threads.threads == 1 ? "thread" : "threads");
  }
  const std::optional<std::string> cache_value = run.os.environment("QUINDLE_CACHE");
  const char* setting = cache_value ? cache_value->c_str() : nullptr;
  settings.cache_location = ScanCache::locate(run.os, run.base_directory, setting);
  if (settings.cache_location.setting_inside) {
    run.out.print(Stream::ERR, "Warning: QUINDLE_CACHE=%s lies inside this collection, using %s\n",
                  setting,
                  settings.cache_location.directory ? settings.cache_location.directory->c_str()
                                                    : "no cache");
  }
  return settings;
}

// How the run shows its progress on standard error, as QUINDLE_PROGRESS chooses for the
// terminals it has; a value that cannot be used is said, and the default taken.
ProgressMode progress_of_run(Run& run, const platform::StandardTerminals& terminals) {
  const std::optional<std::string> setting = run.os.environment("QUINDLE_PROGRESS");
  const ProgressChoice choice =
      choose_progress(setting, run.os.environment("TERM"), terminals.error, terminals.columns);
  if (choice.unknown_setting) {
    run.out.print(Stream::ERR, "Warning: QUINDLE_PROGRESS=%s is neither dots nor off, using %s\n",
                  setting->c_str(), choice.mode == ProgressMode::LINE ? "the status line" : "dots");
  }
  return choice.mode;
}

// The directory scan, with its cache; whether it ran to its end.
bool scan_directory_of_run(Run& run, const ScanSettings& settings,
                           std::unique_ptr<ScanCache>& cache) {
  // Only a directory scan uses the cache; the workers copy run.scan, and with it the lookup.
  cache = ScanCache::open(run.os, run.base_directory, settings.cache_location);
  if (cache) {
    run.cache = cache.get();
    run.scan.cache = &cache->loaded();
    run.scan.cache_loading = &cache->loading();
  }
  const int error = scan_all(run, run.base_directory, settings.threads.threads);
  return !run.state.stopped() && error == 0;
}

// The images, the unload, the summary and the collection report (when one is asked for) of a
// run that has loaded what it needs.
int image_pass(Run& run, const std::string& file_name, std::optional<unsigned> disks,
               const CollectionReport* report) {
  const bool single_file = (run.flags & RUN_SINGLE_FILE) != 0;
  // Only a directory scan runs on more than one thread, and uses the cache.
  const ScanSettings settings = single_file ? ScanSettings{} : scan_settings(run);
  // Only the standard streams' own console can show a line on a terminal (a test's console
  // stands in for it).
  platform::StandardTerminals terminals;
  if (&console() == &standard_streams()) terminals = run.os.standard_terminals();
  const ProgressMode progress = progress_of_run(run, terminals);
  run.text.show_marks(progress == ProgressMode::DOTS);
  // It hears of every event first, and of none after this pass.
  std::optional<ProgressReport> line;
  if (progress == ProgressMode::LINE) {
    line.emplace(run.os, standard_status_line(), terminals.output_too);
    run.reports.add_first(*line);
  }
  start_run(run, disks);

  // A single file always ends with the unload, a scan only when a database was loaded.
  const bool unload = disks.has_value() || single_file;
  std::unique_ptr<ScanCache> cache;
  bool scan_complete = false;
  const KeyWatch watch(run.os);
  if (single_file) {
    platform::DirEntry entry;
    entry.name = file_name;
    run.reports.scan_planned(ScanPlanned{1, 0, true});
    (void)process_image(run, entry, nullptr, run.flags);
  } else {
    scan_complete = scan_directory_of_run(run, settings, cache);
  }

  // What is left of standard output goes out now: a failure is told before the end.
  run.out.flush();
  (void)output_failed(run);

  std::optional<HeldCount> held;
  if (unload) {
    run.out.write(Stream::ERR, "\nUnloading Data\n");
    if (!run.actions->save() || run.db.have_state.have_write_failed ||
        run.db.have_state.miss_write_failed) {
      run.state.fail();
    }
    held = count_held(run.db);
  }
  // The cache is written while the summary is said; the report's file is made after it.
  if (cache) cache->finish(scan_complete);
  int status = finish_run(run, unload, held);
  if (unload) release_dat(run.db);
  if (cache && report != nullptr) cache->wait();
  // After the summary: a report that cannot be written changes nothing the run did.
  if (report != nullptr && !report->write(run.os, run.out)) status = EXIT_FAILED;
  // Just before "Done.", on a line of its own; it changes nothing else, not the exit status.
  if (cache) {
    const bool line_ended = unload || (run.flags & (RUN_DUMP | RUN_RENAME | RUN_INFO)) != 0;
    cache->report(run.out, line_ended);
  }
  return status;
}

int run_pass(int argc, const char* const* argv, const ReportRequest& report) {
  MessageSink& out = console();
  platform::Platform& os = platform::current();
  const std::optional<std::string> cwd = os.current_directory();
  if (!cwd) {
    out.print(Stream::ERR, "Err: cannot determine the current directory: %s\n",
              std::strerror(errno));
    return EXIT_FAILED;
  }
  std::string file_name;
  SystemProfile profile;
  if (const std::string problem = report_problem(report); !problem.empty()) {
    out.write(Stream::ERR, problem);
    print_usage(out);
    return EXIT_USAGE;
  }
  const RunFlags flags = parse_arguments(argc, argv, file_name, profile, out);
  if (flags == 0) return EXIT_USAGE;
  if (report.asked && !reportable(flags)) {
    out.write(Stream::ERR, report_needs_a_mode());
    print_usage(out);
    return EXIT_USAGE;
  }
  // The report outlives the run's list of reports that points at it.
  std::optional<CollectionReport> collection;
  Run run(profile, flags, out, os);
  if (report.asked) run.reports.add(collection.emplace(profile, report.path, version_text()));
  // Every change the run makes lies below the directory it starts in, held open from now on.
  run.base = os.open_base_directory();
  run.base_directory = *cwd + platform::path_separator();

  crc32_init_table();
  if ((flags & RUN_UNDO) != 0) return undo_pass(run);

  std::optional<unsigned> disks;
  std::unique_ptr<platform::Lock> collection_lock;
  std::unique_ptr<platform::Lock> have_file_lock;
  if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    disks = load_collection(run, collection_lock, have_file_lock);
    if (*disks == 0) return EXIT_FAILED;
  }
  // A rename run records every move in the journal first; a dry run only plans.
  std::optional<JournalActions> journal;
  std::optional<PlanActions> plan;
  if (renames(flags)) {
    if (plans_only(flags)) {
      run.actions = &plan.emplace(run, run.base_directory);
    } else {
      run.actions = &journal.emplace(run, run.base_directory, this_run_id(run.os));
    }
  }
  return image_pass(run, file_name, disks, collection ? &*collection : nullptr);
}

// --help (or -h) and --version: their text on standard output, and no run. Output that could
// not be written fails them as it fails a run (a closed pipe does not).
int print_info(InfoRequest request) {
  MessageSink& out = console();
  if (request == InfoRequest::HELP) {
    out.write(Stream::OUT, help_text());
  } else {
    out.write(Stream::OUT, version_text());
  }
  out.flush();
  const int error = console_output_error();
  if (error == 0 || platform::current().standard_output_gone()) return EXIT_DONE;
  out.print(Stream::ERR, "\nErr: cannot write standard output (%s); the output is incomplete\n",
            std::strerror(error));
  return EXIT_FAILED;
}

}  // namespace

int run(int argc, const char* const* argv) {
  platform::current().prepare_standard_streams();
  // --report and its path are taken out first: the rest of the parse never sees them.
  const ReportRequest report = report_request(argc, argv);
  const int count = static_cast<int>(report.rest.size());
  const char* const* arguments = report.rest.data();
  if (const InfoRequest request = info_request(count, arguments); request != InfoRequest::NONE) {
    const int status = print_info(request);
    console().flush();  // what it said of a failure too
    return status;
  }
  const int status = run_pass(count, arguments, report);
  // Everything said before reaches its file before the run says it is done.
  write_console_batches();
  console().write(Stream::ERR, "\n\nDone.\n");
  console().flush();
  return status;
}

}  // namespace quindle
