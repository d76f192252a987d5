// The information block of an identified image, and renaming it into ren/ or dupes/.
#pragma once

#include <string>

#include "db/datfile.h"

namespace quindle {

void print_info(const std::string& path, const DatRecord& record);
void rename_image(const std::string& path, DatRecord& record);

// Moves `source_path` into `subdirectory` (nullptr: its own directory) of its directory under
// `new_name` plus the source's extension, never replacing a file. With `retry`, after a failed
// first attempt the destination's last character becomes '0'..'9' in turn. Returns 0 when the
// first attempt succeeded, non-zero otherwise (whatever the retries did).
[[nodiscard]] int move_file(const std::string& source_path, const char* subdirectory,
                            const std::string& new_name, bool retry);

// Non-zero when `directory` + `name` exists (as anything) or could be created as a directory.
[[nodiscard]] int ensure_subdir(const std::string& directory, const char* name);

}  // namespace quindle
