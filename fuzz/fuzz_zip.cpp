// The ZIP directory walk and member extraction over an archive in memory.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "zip/zip_archive.h"
#include "zip/zip_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  DiscardSink sink;
  std::unique_ptr<ZipArchive> archive =
      zip_open(std::make_unique<MemorySource>(ByteView(data, size)), "a.zip", sink);
  if (!archive) return 0;
  for (int members = 0; members < 10000; ++members) {
    const ZipEntry* entry = zip_next_entry(*archive);
    if (entry == nullptr) break;
    // Members the input cannot fill are not worth a large buffer here; the driver's own
    // handling of huge sizes is covered by the driver target.
    if (entry->uncompressed_size > (64u << 20)) continue;
    // Entries pointing at one member again and again stop where the driver stops them.
    if (!zip_may_extract(*archive, entry->uncompressed_size, 64u << 20)) continue;
    std::vector<uint8_t> buffer(entry->uncompressed_size);
    uint32_t written = 0;
    (void)zip_extract(*archive, *entry, buffer.data(), written);
    if (written > buffer.size()) std::abort();
  }
  zip_close(std::move(archive));
  return 0;
}
