// The emit step: what becomes of an image, decided and done on the run's own thread, in the
// order the scan visits the images: dumped, identified, renamed. It prints nothing: the image's
// outcome goes to the run's reports (run_report.h), which show it.
#pragma once

#include <string>

#include "base/run_flags.h"
#include "platform/platform.h"
#include "run/run_context.h"
#include "scan/fingerprint.h"

namespace quindle {

// Does what `flags` ask for with the image and hands its outcome to the run's reports. Marks a
// record held when it renames. STOP_SCAN when the journal could not take a move (run.state
// says so).
[[nodiscard]] StepResult emit_image(Run& run, const ImageFingerprint& image, RunFlags flags);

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
