#include "db/identify.h"

namespace quindle {

DatRecord* find_match(std::vector<uint32_t>& /*fingerprint*/) { return nullptr; }

void load_have() {}

void save_have_and_miss() {}

void unload_dat() {}

}  // namespace quindle
