// The state of one run, owned by run control from the command line to "Done.": the bound
// profile, the flags, where messages go, the platform, the database, what the run does to files,
// and the scan's own state. Everything below run control gets what it needs from here.
#pragma once

#include "app/actions.h"
#include "base/message_sink.h"
#include "base/run_flags.h"
#include "base/system_profile.h"
#include "db/database.h"
#include "platform/platform.h"
#include "scan/fingerprint.h"

namespace quindle {

class ScanCache;

struct Run {
  Run(const SystemProfile& bound_profile, RunFlags run_flags, MessageSink& sink,
      platform::Platform& platform)
      : profile(bound_profile),
        flags(run_flags),
        out(sink),
        os(platform),
        db(profile, out, os),
        apply(db),
        scan(profile, os) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const SystemProfile profile;
  const RunFlags flags;
  MessageSink& out;
  platform::Platform& os;
  Database db;
  ApplyActions apply;
  Actions* actions = &apply;    // what the emit step's moves and checkpoints go through
  ScanContext scan;             // the run's own thread's, for images it fingerprints itself
  ScanCache* cache = nullptr;   // a directory scan's fingerprint cache, gathering its results
  bool scan_cancelled = false;  // set by a key press or a 0 from the per-file operation
  // The run could not do its job (a file of the collection could not be written, the output
  // failed, ...): it still ends normally, and its exit status tells.
  bool failed = false;
};

}  // namespace quindle
