// The per-file driver: the fingerprint step, then the emit step, which shows what became of
// the image: its messages, the progress mark, "Empty", the dump line, or its identification
// with the information block or the rename.
#pragma once

#include <string>

#include "base/run_flags.h"
#include "scan/fingerprint.h"

namespace quindle {

// `directory` is nullptr for a file named on the command line. Returns IMAGE_HANDLED, or
// IMAGE_NO_READER when the factory made no reader for the file or one of its members; never 0.
[[nodiscard]] int process_image(const std::string& name, const std::string* directory,
                                RunFlags flags);

// The emit step for an image already fingerprinted: replays its messages and does what the
// flags ask for. Returns the image's status. Changes the database (a held record) when it
// renames; sorts the fingerprint when it identifies.
[[nodiscard]] int emit_image(ImageFingerprint& image, RunFlags flags);

// The dump line of an image: "name;;;;;NNN;XXXXXXXX;...\n", with each ';', line feed and
// carriage return of the name written as '_'.
std::string format_dump_line(const std::string& name, const Fingerprint& fingerprint);
// Whether format_dump_line changes the name (the driver warns about it).
[[nodiscard]] bool dump_name_needs_replacing(const std::string& name);

}  // namespace quindle
