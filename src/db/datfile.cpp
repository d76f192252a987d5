#include "db/datfile.h"

namespace quindle {

std::vector<DatRecord> dat_records;
unsigned dat_count = 0;

unsigned LoadDat() { return 0; }

}  // namespace quindle
