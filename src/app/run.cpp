#include "app/run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/directory_walk.h"
#include "app/emit.h"
#include "app/journal_actions.h"
#include "app/parallel_scan.h"
#include "app/run_context.h"
#include "app/scan_cache.h"
#include "app/undo.h"
#include "base/message_sink.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/journal.h"
#include "db/version.h"
#include "platform/platform.h"
#include "scan/crc32.h"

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
bool have_file_locked_elsewhere(Run& run, platform::FileIdentityLock& have_lock) {
  const std::string have = where_in_collection(run.os, run.base, run.profile.have_file_name);
  const std::optional<platform::FileStat> stat = run.os.stat_in(run.base, have);
  const std::optional<platform::FileStatus> status =
      stat && stat->kind == platform::EntryKind::FILE ? platform::file_status(have) : std::nullopt;
  if (!status || status->links < 2) return false;
  return have_lock.acquire_in(run.base, have) == platform::LockOutcome::HELD_ELSEWHERE;
}

bool lock_collection(Run& run, platform::FileLock& lock, platform::FileIdentityLock& have_lock) {
  const std::string name = collection_lock_file_name(run.os, run.base, run.profile);
  std::string holder;
  const std::string here = run.base_directory.substr(0, run.base_directory.size() - 1);
  switch (lock.acquire_in(run.base, name, here, holder)) {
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
// fingerprinting ahead.
void scan_all(Run& run, const std::string& base_directory, unsigned threads) {
  platform::tune_allocator_for_scan();
  std::optional<ParallelScan> workers;
  if (threads > 1) workers.emplace(threads, run.scan);
  if (workers && workers->workers() == 0) workers.reset();  // no thread could be started
  if (workers) {
    scan_collection(run, base_directory, *workers, run.flags);
  } else {
    scan_collection(run, base_directory, &process_image, run.flags);
  }
}

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// 0 when the run did its job (also when it was stopped), 1 when it could not.
int exit_status(const RunState& state) {
  return state.failed() ? EXIT_FAILED : EXIT_DONE;
}

// The run's last line before "Done.": what it dumped, or what it identified and moved. A plain
// fingerprinting run does neither and has none. On a line of its own after the marks.
void print_summary(Run& run, const HeldCount& held, bool after_unload) {
  const char* lead = after_unload ? "" : "\n";
  if ((run.flags & RUN_DUMP) != 0) {
    run.out.print(Stream::ERR, "%sSummary: %u images dumped\n", lead, run.counts.dumped);
  } else if ((run.flags & (RUN_RENAME | RUN_INFO)) != 0) {
    const MoveCounts& moved = run.actions->moved;
    if (plans_moves(run.flags)) {  // a dry run made none of its moves
      run.out.print(Stream::ERR,
                    "%sSummary: %u images, %u identified, would move %u to ren/, %u to dupes/, "
                    "would rename %u in place, %u not in the datfile; %u of %u records held\n",
                    lead, run.counts.images, run.counts.identified, moved.ren, moved.dupes,
                    moved.here, run.counts.not_in_datfile, held.held, held.records);
      return;
    }
    run.out.print(Stream::ERR,
                  "%sSummary: %u images, %u identified, %u moved to ren/, %u to dupes/, %u "
                  "renamed in place, %u not in the datfile; %u of %u records held\n",
                  lead, run.counts.images, run.counts.identified, moved.ren, moved.dupes,
                  moved.here, run.counts.not_in_datfile, held.held, held.records);
  }
}

// The journal's id of this run: its start time (UTC) and process id.
std::string this_run_id() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return make_run_id(std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                     platform::process_id());
}

int run_pass(int argc, const char* const* argv) {
  MessageSink& out = console();
  platform::Platform& os = platform::current();
  const std::optional<std::string> cwd = os.current_directory();
  if (!cwd) {
    out.print(Stream::ERR, "Err: cannot determine the current directory: %s\n",
              std::strerror(errno));
    return EXIT_FAILED;
  }
  const std::string base_directory = *cwd + platform::path_separator();

  std::string file_name;
  SystemProfile profile;
  const RunFlags flags = parse_arguments(argc, argv, file_name, profile, out);
  if (flags == 0) return EXIT_USAGE;
  Run run(profile, flags, out, os);
  // Every change the run makes lies below the directory it starts in, held open from now on.
  run.base = os.open_base_directory();
  run.base_directory = base_directory;

  crc32_init_table();

  // Undo reads the journal and the have file only: no datfile, no scan.
  if ((flags & RUN_UNDO) != 0) {
    platform::FileLock collection_lock;
    platform::FileIdentityLock have_file_lock;
    if (!files_stay_inside(run)) return EXIT_FAILED;
    if (!lock_collection(run, collection_lock, have_file_lock)) return EXIT_FAILED;
    out.write(Stream::ERR, "Quindle v1.3g (Release): Undo\n");
    out.write(Stream::ERR, "Warning- contents under pressure!\n\n");
    // Every move taken back is journaled first; a dry run only plans.
    std::optional<JournalActions> journal;
    std::optional<PlanActions> plan;
    if ((flags & RUN_DRY_RUN) != 0) {
      run.actions = &plan.emplace(run, base_directory);
    } else {
      run.actions = &journal.emplace(run, base_directory, this_run_id());
    }
    undo_last_run(run);
    out.flush();
    (void)output_failed(run);
    return exit_status(run.state);
  }

  // The number of records loaded, in the identifying modes only. Those hold the collection's
  // lock until the end of the run, so that two runs never write one have file in turn.
  std::optional<unsigned> disks;
  platform::FileLock collection_lock;
  platform::FileIdentityLock have_file_lock;
  if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    if (!files_stay_inside(run)) return EXIT_FAILED;
    if (!lock_collection(run, collection_lock, have_file_lock)) return EXIT_FAILED;
    disks = LoadDat(run.db);
    if (*disks == 0) {
      out.write(Stream::ERR, "Error getting ingredients.\n");
      return EXIT_FAILED;
    }
    // A datfile with records past the table's end: the run works with those loaded, and tells.
    if (run.db.records_left_out) run.state.fail();
    // Moves the have file missed (the run that made them was killed) hold their records.
    replay_journal(run.db);
  }

  // A rename run records every move in the journal first; a dry run only plans.
  std::optional<JournalActions> journal;
  std::optional<PlanActions> plan;
  if (renames(flags)) {
    if (plans_only(flags)) {
      run.actions = &plan.emplace(run, base_directory);
    } else {
      run.actions = &journal.emplace(run, base_directory, this_run_id());
    }
  }

  // Only a directory scan runs on more than one thread, and uses the cache.
  ThreadSetting threads;
  CacheLocation cache_location;
  if ((flags & RUN_SINGLE_FILE) == 0) {
    const char* value = std::getenv("QUINDLE_THREADS");
    threads = thread_setting(value, platform::usable_cpu_count());
    if (!threads.valid) {
      out.print(Stream::ERR, "Warning: QUINDLE_THREADS=%s is not a positive number, using %u %s\n",
                value, threads.threads, threads.threads == 1 ? "thread" : "threads");
    }
    const char* setting = std::getenv("QUINDLE_CACHE");
    cache_location = ScanCache::locate(base_directory, setting);
    if (cache_location.setting_inside) {
      out.print(Stream::ERR, "Warning: QUINDLE_CACHE=%s lies inside this collection, using %s\n",
                setting, cache_location.directory ? cache_location.directory->c_str() : "no cache");
    }
  }

  out.write(Stream::ERR, "Quindle v1.3g (Release): ");
  if (!disks) {
    out.write(Stream::ERR, "Dump mode\n");
    out.write(Stream::OUT, make_version_line(run.db));
  } else {
    out.print(Stream::ERR, "%u disks.\n", *disks);
  }
  out.write(Stream::ERR, "Warning- contents under pressure!\n\n");

  // A single file always ends with the unload, a scan only when a database was loaded.
  const bool unload = disks.has_value() || (flags & RUN_SINGLE_FILE) != 0;
  std::unique_ptr<ScanCache> cache;
  bool scan_complete = false;
  const KeyWatch watch(os);
  if ((flags & RUN_SINGLE_FILE) != 0) {
    platform::DirEntry entry;
    entry.name = file_name;
    (void)process_image(run, entry, nullptr, flags);
  } else {
    const int error = platform::directory_error(base_directory);
    if (error != 0) {
      out.print(Stream::ERR, "Err: cannot list the current directory (%s); nothing is scanned\n",
                std::strerror(error));
      run.state.fail();
    }
    // Only a directory scan uses the cache; the workers copy run.scan, and with it the lookup.
    cache = ScanCache::open(os, base_directory, cache_location);
    if (cache) {
      run.cache = cache.get();
      run.scan.cache = &cache->loaded();
    }
    scan_all(run, base_directory, threads.threads);
    scan_complete = !run.state.stopped() && error == 0;
  }

  // What is left of standard output goes out now: a failure is told before the end.
  out.flush();
  (void)output_failed(run);

  HeldCount held;
  if (unload) {
    out.write(Stream::ERR, "\nUnloading Data\n");
    if (!run.actions->save() || run.db.have_state.have_write_failed ||
        run.db.have_state.miss_write_failed) {
      run.state.fail();
    }
    held = count_held(run.db);
    release_dat(run.db);
  }
  if (cache) cache->finish(scan_complete);
  print_summary(run, held, unload);
  // Just before "Done.", on a line of its own; it changes nothing else, not the exit status.
  if (cache) {
    const bool line_ended = unload || (flags & (RUN_DUMP | RUN_RENAME | RUN_INFO)) != 0;
    cache->report(out, line_ended);
  }
  return exit_status(run.state);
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
  if (error == 0 || platform::standard_output_gone()) return EXIT_DONE;
  out.print(Stream::ERR, "\nErr: cannot write standard output (%s); the output is incomplete\n",
            std::strerror(error));
  return EXIT_FAILED;
}

}  // namespace

int run(int argc, const char* const* argv) {
  platform::prepare_standard_streams();
  if (const InfoRequest request = info_request(argc, argv); request != InfoRequest::NONE) {
    return print_info(request);
  }
  const int status = run_pass(argc, argv);
  console().write(Stream::ERR, "\n\nDone.\n");
  console().flush();
  return status;
}

}  // namespace quindle
