// The datfile loader and the have file: the input is split at the first "\xFF\xFE" into
// C64.dat and C64have.dat, loaded, looked up and unloaded in a scratch directory.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "db/database.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/version.h"
#include "fuzz_common.h"

namespace {

quindle::Database& db() {
  static quindle::DiscardSink sink;
  static quindle::Database database(quindle::c64_profile(), sink, quindle::platform::native());
  return database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  static const bool init = [] {
    fuzz::quiet_console();
    if (chdir(fuzz::scratch_directory().c_str()) != 0) fuzz::setup_failed("cannot enter it");
    return true;
  }();
  (void)init;
  size_t split = size;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xFE) {
      split = i;
      break;
    }
  }
  const uint8_t* have = split < size ? data + split + 2 : data + size;
  fuzz::write_file_or_die("C64.dat", data, split);
  fuzz::write_file_or_die("C64have.dat", have, static_cast<size_t>(data + size - have));
  db().version_text.clear();
  if (LoadDat(db()) != 0) {
    std::vector<uint32_t> fingerprint{0x352441C2u, 0u, 0xFFFFFFFFu};
    (void)find_match(db(), fingerprint);
  }
  (void)save_have_and_miss(db());
  release_dat(db());
  return 0;
}
