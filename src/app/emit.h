// The emit step: what became of an image, shown and done on the run's own thread, in the order
// the scan visits the images: its messages, the progress mark, "Empty", the dump line, or its
// identification with the information block or the rename.
#pragma once

#include <string>

#include "app/run_context.h"
#include "base/run_flags.h"
#include "platform/platform.h"
#include "scan/fingerprint.h"

namespace quindle {

// Replays the image's messages and does what `flags` ask for. Marks a record held when it
// renames; sorts the fingerprint when it identifies. STOP_SCAN when the journal could not take
// a move (run.state says so).
[[nodiscard]] StepResult emit_image(Run& run, ImageFingerprint& image, RunFlags flags);

// Whether standard output has failed other than by a closed pipe (which only stops the scan):
// the first call that finds it says so, and every one stops and fails the run.
[[nodiscard]] bool output_failed(Run& run);

// What asks the run to stop now, if anything: a stop signal, standard output nobody reads, a
// key press, looked at in that order (at most one system call).
[[nodiscard]] Stop pending_stop(platform::Platform& os);

// The per-file driver: the fingerprint step on the run's own thread, then the emit step.
// `directory` is nullptr for a file named on the command line.
[[nodiscard]] StepResult process_image(Run& run, const platform::DirEntry& entry,
                                       const std::string* directory, RunFlags flags);

}  // namespace quindle
