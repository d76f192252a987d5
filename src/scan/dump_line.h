// The dump line of an image, one record of a datfile skeleton.
#pragma once

#include <string>

#include "scan/fingerprint.h"

namespace quindle {

// "name;;;;;NNN;XXXXXXXX;...\n", with each ';', line feed and carriage return of the name
// written as '_'.
std::string format_dump_line(const std::string& name, const Fingerprint& fingerprint);
// Whether format_dump_line changes the name (the driver warns about it).
[[nodiscard]] bool dump_name_needs_replacing(const std::string& name);

}  // namespace quindle
