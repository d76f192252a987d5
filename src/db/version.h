// The version text: the datfile's first line, also the header of the have file.
#pragma once

#include <string>

#include "db/database.h"

namespace quindle {

// The version text of a new datfile skeleton: the datfile's name up to its last '.', a blank,
// "d.dd" from a random number and a line feed, kept as the database's version text. Returns the
// existing text when already made.
const std::string& make_version_line(Database& db);

// The same text for a given random number r (0 to 32767) and datfile name.
std::string format_version_line(const char* dat_file_name, unsigned r);

}  // namespace quindle
