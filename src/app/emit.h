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

// Replays the image's messages and does what `flags` ask for. Returns the image's status. Marks
// a record held when it renames; sorts the fingerprint when it identifies.
[[nodiscard]] int emit_image(Run& run, ImageFingerprint& image, RunFlags flags);

// Whether standard output has failed other than by a closed pipe (which only stops the scan):
// the first call that finds it says so, and every one marks the run failed.
[[nodiscard]] bool output_failed(Run& run);

// The per-file driver: the fingerprint step on the run's own thread, then the emit step.
// `directory` is nullptr for a file named on the command line. Returns IMAGE_HANDLED, or
// IMAGE_NO_READER when the factory made no reader for the file or one of its members; never 0.
[[nodiscard]] int process_image(Run& run, const platform::DirEntry& entry,
                                const std::string* directory, RunFlags flags);

}  // namespace quindle
