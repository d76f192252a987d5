// The information block of an identified image, and renaming it into ren/ or dupes/.
#pragma once

#include <string>

#include "db/datfile.h"

namespace quindle {

void print_info(const std::string& path, const DatRecord& record);
void rename_image(const std::string& path, DatRecord& record);

}  // namespace quindle
