// The index behind find_match: every record that can match, keyed by a hash of its sorted CRC
// list, so that a lookup compares a handful of records instead of all of them.
#pragma once

#include <cstdint>
#include <vector>

#include "db/database.h"

namespace quindle {

// Builds the index over records 1 .. count - 1 of `db`; LoadDat calls it once the records are
// read, release_dat clears it.
void build_match_index(Database& db);
void clear_match_index(Database& db);

// The lowest-numbered record whose CRC list equals `sorted` (ascending), through the index.
// The index must have been built over the records as they stand.
[[nodiscard]] DatRecord* find_indexed(Database& db, const std::vector<uint32_t>& sorted);

// The same by looking at every record in number order: the reference the index is held to.
[[nodiscard]] DatRecord* find_linear(Database& db, const std::vector<uint32_t>& sorted);

}  // namespace quindle
