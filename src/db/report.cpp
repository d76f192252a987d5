#include "db/report.h"

namespace quindle {

void print_info(const std::string& /*path*/, const DatRecord& /*record*/) {}

void rename_image(const std::string& /*path*/, DatRecord& /*record*/) {}

}  // namespace quindle
