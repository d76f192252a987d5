// The directory scan: every image of a directory, one extension pattern at a time, with an
// optional pass over the subdirectories one level down; a key press stops it.
#pragma once

#include <string>

#include "base/run_flags.h"

namespace quindle {

class ParallelScan;

// Called for each matching entry with its name, the directory path (ending in the separator)
// and the run flags; 0 asks the scan to stop.
using PerFileOperation = int (*)(const std::string& name, const std::string* directory,
                                 RunFlags flags);

extern int pattern_index;    // table slot of the pattern handed out last
extern bool scan_cancelled;  // set by a key press or a 0 from the per-file operation

// Writes "*" and the next extension of the bound table into `pattern` and returns its slot,
// or empties it and returns 0 when the table is exhausted.
int next_pattern(std::string& pattern);

// Hands every entry of `directory` matching `pattern` to `operation`; with RUN_SUBDIRS the
// subdirectories one level down come first. Returns the number of entries of this directory
// that the operation accepted.
int scan_directory(const std::string& directory, PerFileOperation operation,
                   const std::string& pattern, RunFlags flags);

// The same scan, with each listing fingerprinted ahead by `workers`; every image is then
// emitted here, in listing order, exactly where `process_image` would have run.
int scan_directory(const std::string& directory, ParallelScan& workers, const std::string& pattern,
                   RunFlags flags);

// Whether the subdirectory pass skips the subdirectory `name`: in a run that renames, the
// directories the rename itself fills ("ren", "dupes") hold images already renamed.
[[nodiscard]] bool skipped_subdirectory(const std::string& name, RunFlags flags);

}  // namespace quindle
