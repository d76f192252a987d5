// The version text: the datfile's first line, also the header of the have file.
#pragma once

#include <string>

namespace quindle {

// Empty at the start of a run; filled once, by make_version_line (dump mode) or by LoadDat.
extern std::string version_text;

// The version text of a new datfile skeleton: the datfile's name up to its last '.', a blank,
// "d.dd" from a random number and a line feed. Returns the existing text when already made.
const std::string& make_version_line();

// The same text for a given random number r (0 to 32767) and datfile name.
std::string format_version_line(const char* dat_file_name, unsigned r);

}  // namespace quindle
