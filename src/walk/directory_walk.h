// The directory scan: every image of a directory, one extension pattern at a time, with an
// optional pass over the subdirectories one level down; a key press stops it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/run_flags.h"
#include "platform/platform.h"
#include "run/run_context.h"
#include "walk/scan_plan.h"

namespace quindle {

class ParallelScan;

// Called for each accepted entry with the entry, the directory path (ending in the separator)
// and the run flags of this call; STOP_SCAN (after stopping the run) asks the scan to stop.
using PerFileOperation = StepResult (*)(Run& run, const platform::DirEntry& entry,
                                        const std::string* directory, RunFlags flags);

// Writes "*" and the next extension of `profile`'s table into `pattern` and returns its slot,
// or empties it and returns 0 when the table is exhausted. `pattern_index` is the slot of the
// pattern handed out last (0 at the start, and again once the table is exhausted).
int next_pattern(const SystemProfile& profile, int& pattern_index, std::string& pattern);

// Whether the scan hands an entry over at all: names beginning with '.' never are.
[[nodiscard]] bool accepted_entry(const platform::DirEntry& entry);

// The patterns of `profile`'s table, in the order next_pattern hands them out.
[[nodiscard]] std::vector<std::string> scan_patterns(const SystemProfile& profile);

// The whole scan: every pattern of the profile's table in turn over the base directory (with
// RUN_SUBDIRS first over the subdirectories one level down), each directory listed once for
// all patterns. Each accepted entry goes to `operation`, in order; a key press or a STOP_SCAN
// from it stops the run (run.state), and the later patterns then only print their "Dir:" lines.
// A base directory that cannot be listed is said (from its listing) before anything of the
// scan, and fails the run; returns the errno value of why, or 0.
int scan_collection(Run& run, const std::string& base_directory, PerFileOperation operation,
                    RunFlags flags);

// The same scan, with every image of it fingerprinted ahead by `workers`; each is then emitted
// here, in order, exactly where the operation process_image would have run.
int scan_collection(Run& run, const std::string& base_directory, ParallelScan& workers,
                    RunFlags flags);

}  // namespace quindle
