// A whole journal's text read as the tool reads its journal: line by line through its reader,
// each line through its parser.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "db/journal.h"

namespace quindle::test {

// The entries of `text` in order; lines that are not taken are counted in `skipped`.
[[nodiscard]] std::vector<JournalEntry> parse_journal(std::string_view text, size_t& skipped);

}  // namespace quindle::test
