// The index behind find_match: every record that can match, keyed by a hash of its sorted CRC
// list, so that a lookup compares a handful of records instead of all of them.
#pragma once

#include <cstdint>
#include <vector>

#include "db/datfile.h"

namespace quindle {

// Builds the index over records 1 .. dat_count - 1 of dat_records; LoadDat calls it once the
// records are read, unload_dat clears it.
void build_match_index();
void clear_match_index();

// The lowest-numbered record whose CRC list equals `sorted` (ascending), through the index.
// The index must have been built over the records as they stand.
[[nodiscard]] DatRecord* find_indexed(const std::vector<uint32_t>& sorted);

// The same by looking at every record in number order: the reference the index is held to.
[[nodiscard]] DatRecord* find_linear(const std::vector<uint32_t>& sorted);

}  // namespace quindle
