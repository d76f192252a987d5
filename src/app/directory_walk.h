// The directory scan: every image of a directory, one extension pattern at a time, with an
// optional pass over the subdirectories one level down; a key press stops it.
#pragma once

#include <string>

#include "app/run_context.h"
#include "base/run_flags.h"
#include "platform/platform.h"

namespace quindle {

class ParallelScan;

// Called for each accepted entry with the entry, the directory path (ending in the separator)
// and the run flags of this call; 0 asks the scan to stop.
using PerFileOperation = int (*)(Run& run, const platform::DirEntry& entry,
                                 const std::string* directory, RunFlags flags);

// Writes "*" and the next extension of `profile`'s table into `pattern` and returns its slot,
// or empties it and returns 0 when the table is exhausted. `pattern_index` is the slot of the
// pattern handed out last (0 at the start, and again once the table is exhausted).
int next_pattern(const SystemProfile& profile, int& pattern_index, std::string& pattern);

// Whether the scan hands an entry over at all: names beginning with '.' never are.
[[nodiscard]] bool accepted_entry(const platform::DirEntry& entry);

// Hands every accepted entry of `directory` matching `pattern` to `operation`; with RUN_SUBDIRS
// the subdirectories one level down come first. Returns the number of entries of this directory
// that the operation accepted. A key press or a 0 from the operation sets run.scan_cancelled.
int scan_directory(Run& run, const std::string& directory, PerFileOperation operation,
                   const std::string& pattern, RunFlags flags);

// The same scan, with each listing fingerprinted ahead by `workers`; every image is then
// emitted here, in listing order, exactly where process_image would have run.
int scan_directory(Run& run, const std::string& directory, ParallelScan& workers,
                   const std::string& pattern, RunFlags flags);

// Whether the subdirectory pass skips the subdirectory `name`: in a run that renames, the
// directories the rename itself fills ("ren", "dupes") hold images already renamed.
[[nodiscard]] bool skipped_subdirectory(const std::string& name, RunFlags flags);

}  // namespace quindle
