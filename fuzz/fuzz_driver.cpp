// The whole per-file driver, fingerprint and emit step, over bytes in memory standing in for a
// file: the first byte picks the file's extension (archives included), the rest is the file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "base/byte_source.h"
#include "fuzz_common.h"
#include "run/run_context.h"
#include "scan/crc32.h"
#include "walk/emit.h"

namespace {

// The file the target stands in for, served from memory.
class OneFile final : public quindle::platform::Platform {
 public:
  // Both are replaced for every input; a request for any other path finds nothing.
  std::string path;
  quindle::ByteView bytes;

  // Each open gets a new source over the same bytes, and the path must match exactly, character
  // for character.
  std::unique_ptr<quindle::ByteSource> open_file_source(const std::string& p) override {
    if (p != path) return nullptr;
    return std::make_unique<quindle::MemorySource>(bytes);
  }
  // Fills the result in stages, so an early return shows how far it came: not opened for a foreign
  // path, opened and sized but not allocated when `allocate` gives null.
  quindle::platform::WholeFileRead read_whole_file(
      const std::string& p, const quindle::platform::WholeFileAllocator& allocate) override {
    quindle::platform::WholeFileRead read;
    if (p != path) return read;
    read.opened = true;
    read.size = static_cast<int64_t>(bytes.size());
    uint8_t* buffer = allocate(bytes.size());
    if (buffer == nullptr) return read;
    read.allocated = true;
    read.got = quindle::MemorySource(bytes).read_at(0, buffer, bytes.size());
    return read;
  }
  // From here on each call reports nothing found or nothing done, so the driver reaches no real
  // directory or file through this platform.
  std::optional<std::string> current_directory() override { return std::nullopt; }
  std::optional<std::vector<quindle::platform::DirEntry>> list_directory(
      const std::string&, std::string_view) override {
    return std::nullopt;
  }
  bool make_directory(const std::string&) override { return false; }
  bool replace_file(const std::string&, const std::string&) override { return false; }
  quindle::platform::CreateOutcome create_file(const std::string&, std::string_view,
                                               bool) override {
    return quindle::platform::CreateOutcome{};
  }
  bool remove_file(const std::string&) override { return false; }
  bool entry_exists(const std::string&) override { return false; }
  bool key_pending() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  // Without a first byte there is no name to pick, and size - 1 below would wrap.
  if (size < 1) return 0;
  // The comma expression runs both set-ups once, on the first input that is not empty.
  static const bool init = (crc32_init_table(), fuzz::quiet_console(), true);
  (void)init;
  static const char* const names[] = {"f.d64", "f.t64", "f.prg", "f.p00", "f.crt",
                                      "f.g64", "f.tap", "f.zip", "noext", "f."};
  // The modulo matches the ten names: 7 and 17 both pick "f.zip", 255 picks "f.g64".
  const std::string name = names[data[0] % 10];
  const std::string directory = "fuzz/";
  static OneFile os;
  // Directory and entry name are joined here just as they are handed to process_image; if they
  // differed, the open would fail and the input would go unread.
  os.path = directory + name;
  os.bytes = ByteView(data + 1, size - 1);
  Run run(c64_profile(), RUN_SYSTEM | RUN_DUMP, console(), os);
  platform::DirEntry entry;
  entry.name = name;
  (void)process_image(run, entry, &directory, run.flags);
  return 0;
}
