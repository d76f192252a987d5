// Identification of images by fingerprint, and the have and miss files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/datfile.h"

namespace quindle {

// Sorts `fingerprint` in place and returns the lowest-numbered record holding exactly its
// values, or nullptr.
[[nodiscard]] DatRecord* find_match(std::vector<uint32_t>& fingerprint);

// Restores the have flags from the have file; called by LoadDat as its last step.
void load_have();
// Writes the have file (and the miss file when the version text ends in 't'), each through a
// temporary file in the same directory that then replaces the old one; a file that cannot be
// written is reported on stderr and the old one stays as it was.
void save_have_and_miss();
// Saves, then releases the database.
void unload_dat();

}  // namespace quindle
