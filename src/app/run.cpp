#include "app/run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/directory_walk.h"
#include "app/emit.h"
#include "app/parallel_scan.h"
#include "app/run_context.h"
#include "base/message_sink.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/version.h"
#include "platform/platform.h"
#include "scan/crc32.h"

namespace quindle {

namespace {

void say_locked(MessageSink& out, const std::string& lock) {
  out.print(Stream::ERR,
            "Err: another quindle run is working in this directory (%s is locked); "
            "this run ends without changing anything\n",
            lock.c_str());
}

// Takes the collection's lock; false, after saying so, when another run holds it. Where no lock
// file can be made (a read-only directory) the run goes on without one: it cannot write there.
// The have file itself is locked too: a run in another directory whose have file is a hard
// link to this one works on the same file.
bool lock_collection(Run& run, platform::FileLock& lock, platform::FileIdentityLock& have_lock) {
  const std::string name = collection_lock_file_name(run.profile);
  switch (lock.acquire(name)) {
    case platform::LockOutcome::LOCKED:
      if (have_lock.acquire(run.profile.have_file_name) == platform::LockOutcome::HELD_ELSEWHERE) {
        say_locked(run.out, run.profile.have_file_name);
        return false;
      }
      remove_leftover_temporaries(run.profile, run.os);
      return true;
    case platform::LockOutcome::HELD_ELSEWHERE:
      say_locked(run.out, name);
      return false;
    case platform::LockOutcome::UNAVAILABLE:
      return true;
  }
  return true;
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
  SystemProfile profile;
  const RunFlags flags = parse_arguments(argc, argv, file_name, profile, out);
  if (flags == 0) return;
  Run run(profile, flags, out, os);

  crc32_init_table();

  // The number of records loaded, in the identifying modes only. Those hold the collection's
  // lock until the end of the run, so that two runs never write one have file in turn.
  std::optional<unsigned> disks;
  platform::FileLock collection_lock;
  platform::FileIdentityLock have_file_lock;
  if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    if (!lock_collection(run, collection_lock, have_file_lock)) return;
    disks = LoadDat(run.db);
    if (*disks == 0) {
      out.write(Stream::ERR, "Error getting ingredients.\n");
      return;
    }
  }

  // Only a directory scan runs on more than one thread.
  ThreadSetting threads;
  if ((flags & RUN_SINGLE_FILE) == 0) {
    const char* value = std::getenv("QUINDLE_THREADS");
    threads = thread_setting(value, platform::usable_cpu_count());
    if (!threads.valid) {
      out.print(Stream::ERR, "Warning: QUINDLE_THREADS=%s is not a positive number, using %u %s\n",
                value, threads.threads, threads.threads == 1 ? "thread" : "threads");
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

  // A single file always ends with the unload (its driver result is never 0), a scan only when
  // a database was loaded.
  bool unload = disks.has_value();
  const KeyWatch watch(os);
  if ((flags & RUN_SINGLE_FILE) != 0) {
    platform::DirEntry entry;
    entry.name = file_name;
    const int image_status = process_image(run, entry, nullptr, flags);
    unload = image_status > 0;
  } else {
    if (const int error = platform::directory_error(base_directory); error != 0) {
      out.print(Stream::ERR, "Err: cannot list the current directory (%s); nothing is scanned\n",
                std::strerror(error));
    }
    scan_all(run, base_directory, threads.threads);
  }

  if (unload) {
    out.write(Stream::ERR, "\nUnloading Data\n");
    run.actions->save();
    release_dat(run.db);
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
