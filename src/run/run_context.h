// The state of one run, owned by run control from the command line to "Done.": the bound
// profile, the flags, its reports (where everything it says goes), the platform, the database,
// what the run does to files, and the scan's own state. Everything below run control gets what
// it needs from here.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "base/message_sink.h"
#include "base/run_flags.h"
#include "base/system_profile.h"
#include "db/database.h"
#include "platform/platform.h"
#include "run/actions.h"
#include "run/run_report.h"
#include "run/run_state.h"
#include "run/text_report.h"
#include "scan/fingerprint.h"

namespace quindle {

class ScanCache;

struct Run {
  // `console`: where the run's text report writes.
  Run(const SystemProfile& bound_profile, RunFlags run_flags, MessageSink& console,
      platform::Platform& platform)
      : profile(bound_profile),
        flags(run_flags),
        text(console, run_flags),
        out(reports),
        os(platform),
        journal_path(profile.journal_file_name != nullptr ? profile.journal_file_name : ""),
        db_out_on_err(reports),
        db_out(output_is_datfile(run_flags) || plans_moves(run_flags)
                   ? static_cast<MessageSink&>(db_out_on_err)
                   : reports),
        db(profile, db_out, os, base),
        apply(db, base_directory),
        scan(profile, os) {
    reports.add(text);
    scan.watch_keys = true;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const SystemProfile profile;
  const RunFlags flags;
  // The run's reports, the text report first: every event of the run, and every message.
  TextReport text;
  RunReports reports;
  MessageSink& out;  // the run's messages: `reports`
  platform::Platform& os;
  // The collection: its base directory held open, and its path as the run prints paths (the
  // current directory and the separator; empty for the current directory looked up anew).
  platform::BaseDirectory base;
  std::string base_directory;
  // Where the journal's links lead below the base (its name while they are not looked at).
  std::string journal_path;
  // Where the datfile loader's reports and the database's messages go: `out`, but all on
  // standard error when standard output is a datfile in the making, so that it loads, or a dry
  // run's plan, so that it holds the plan alone.
  ErrorStreamSink db_out_on_err;
  MessageSink& db_out;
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
  Fingerprint lookup;  // the sorted copy of a fingerprint that identification looks up
};

}  // namespace quindle
