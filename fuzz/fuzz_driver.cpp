// The whole per-file driver over a file on disk: the first byte picks the file's extension
// (archives included), the rest is the file.
#include <string>

#include "app/cli.h"
#include "fuzz_common.h"
#include "scan/crc32.h"
#include "scan/process_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  if (size < 1) return 0;
  static const bool init = (crc32_init_table(), select_system("c"), true);
  (void)init;
  static const char* const names[] = {"f.d64", "f.t64", "f.prg", "f.p00", "f.crt",
                                      "f.g64", "f.tap", "f.zip", "noext", "f."};
  const std::string name = names[data[0] % 10];
  const std::string& dir = fuzz::scratch_directory();
  if (!fuzz::write_file(dir + name, data + 1, size - 1)) return 0;
  (void)process_image(name, &dir, RUN_DUMP);
  return 0;
}
