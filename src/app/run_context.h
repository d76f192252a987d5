// The state of one run, owned by run control from the command line to "Done.": the bound
// profile, the flags, where messages go, the platform, the database, what the run does to files,
// and the scan's own state. Everything below run control gets what it needs from here.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "app/actions.h"
#include "app/run_state.h"
#include "base/message_sink.h"
#include "base/run_flags.h"
#include "base/system_profile.h"
#include "db/database.h"
#include "platform/platform.h"
#include "scan/fingerprint.h"

namespace quindle {

class ScanCache;

// What the run did, for its summary line (the moves are counted by the Actions).
struct RunCounts {
  unsigned images = 0;          // images handled: one progress mark each
  unsigned dumped = 0;          // dump lines written
  unsigned identified = 0;      // images a record matched
  unsigned not_in_datfile = 0;  // images with a fingerprint that no record matched
};

struct Run {
  Run(const SystemProfile& bound_profile, RunFlags run_flags, MessageSink& sink,
      platform::Platform& platform)
      : profile(bound_profile),
        flags(run_flags),
        out(sink),
        os(platform),
        journal_path(profile.journal_file_name != nullptr ? profile.journal_file_name : ""),
        reports_on_err(sink),
        reports(output_is_datfile(run_flags) || plans_moves(run_flags)
                    ? static_cast<MessageSink&>(reports_on_err)
                    : sink),
        db(profile, reports, os, base),
        apply(db, base_directory),
        scan(profile, os) {
    scan.watch_keys = true;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const SystemProfile profile;
  const RunFlags flags;
  MessageSink& out;
  platform::Platform& os;
  // The collection: its base directory held open, and its path as the run prints paths (the
  // current directory and the separator; empty for the current directory looked up anew).
  platform::BaseDirectory base;
  std::string base_directory;
  // Where the journal's links lead below the base (its name while they are not looked at).
  std::string journal_path;
  ErrorStreamSink reports_on_err;
  // Where the reports of the readers, the ZIP code and the datfile loader go: `out`, but all on
  // standard error when standard output is a datfile in the making, so that it loads, or a dry
  // run's plan, so that it holds the plan alone.
  MessageSink& reports;
  Database db;
  ApplyActions apply;
  Actions* actions = &apply;   // what the emit step's moves and checkpoints go through
  ScanContext scan;            // the run's own thread's, for images it fingerprints itself
  ScanCache* cache = nullptr;  // a directory scan's fingerprint cache, gathering its results
  RunState state;              // whether the run stopped, and why; whether it failed
  // The subdirectories (path, errno value) that a rename could not move an image into or out
  // of and has said so: each cause is reported once.
  std::set<std::pair<std::string, int>> reported_move_errors;
  bool output_failure_reported = false;  // "cannot write standard output" was said
  RunCounts counts;
};

}  // namespace quindle
