// The entry: one run from the command line to "Done.".
#pragma once

namespace quindle {

// Runs the tool on the command line; returns the exit status: 0 when the run did its job (also
// when a closed pipe stopped it), 1 when it could not, 2 after the usage text, 3 when a key
// stopped it before its end, 128 + the signal's number when a stop signal did.
int run(int argc, const char* const* argv);

}  // namespace quindle
