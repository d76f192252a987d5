// The entry: one run from the command line to "Done.".
#pragma once

namespace quindle {

// Runs the tool on the command line; always returns the exit code 0.
int run(int argc, const char* const* argv);

}  // namespace quindle
