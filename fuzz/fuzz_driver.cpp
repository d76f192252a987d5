// The whole per-file driver, fingerprint and emit step, over bytes in memory standing in for a
// file: the first byte picks the file's extension (archives included), the rest is the file.
#include <memory>
#include <string>

#include "app/cli.h"
#include "base/byte_source.h"
#include "fuzz_common.h"
#include "scan/crc32.h"
#include "scan/process_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  if (size < 1) return 0;
  static const bool init = (crc32_init_table(), select_system("c"), fuzz::quiet_console(), true);
  (void)init;
  static const char* const names[] = {"f.d64", "f.t64", "f.prg", "f.p00", "f.crt",
                                      "f.g64", "f.tap", "f.zip", "noext", "f."};
  const std::string name = names[data[0] % 10];
  const std::string directory = "fuzz/";
  const ByteView file(data + 1, size - 1);
  ImageFingerprint image = fingerprint_image(
      name, &directory, system_profile,
      [file](const std::string&) { return std::make_unique<MemorySource>(file); });
  (void)emit_image(image, RUN_DUMP);
  return 0;
}
