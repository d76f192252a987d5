/*
 * Serves file reads and the fingerprint step from byte vectors in a map, so images can be scanned
 * without a disk. Lookups take the path as an exact string, and an unknown one is reported as
 * ENOENT or as no stat. fingerprint_bytes puts a single file into such a map and runs the scan
 * step over it.
 */
#include "support/forwarding.h"

#include <cerrno>
#include <cstring>

namespace quindle::test {

namespace {

// Refers to the map's vector without copying it, so that entry must outlive the source; inserting
// other paths is harmless because map nodes do not move.
class HeldSource final : public ByteSource {
 public:
  explicit HeldSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  [[nodiscard]] int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  [[nodiscard]] size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const override {
    return MemorySource(ByteView(bytes_.data(), bytes_.size())).read_at(offset, buffer, n);
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

}  // namespace

std::unique_ptr<ByteSource> MemoryFiles::open_file_source(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) {
    errno = ENOENT;
    return nullptr;
  }
  return std::make_unique<HeldSource>(it->second);
}

platform::WholeFileRead MemoryFiles::read_whole_file(const std::string& path,
                                                     const platform::WholeFileAllocator& allocate) {
  platform::WholeFileRead read;
  const auto it = files.find(path);
  if (it == files.end()) {
    read.open_error = ENOENT;
    return read;
  }
  read.opened = true;
  read.size = static_cast<int64_t>(it->second.size());
  // A null buffer leaves opened and size set but allocated false, which tells a refused allocation
  // from a missing file.
  uint8_t* buffer = allocate(it->second.size());
  if (buffer == nullptr) return read;
  read.allocated = true;
  if (!it->second.empty()) std::memcpy(buffer, it->second.data(), it->second.size());
  read.got = it->second.size();
  return read;
}

std::optional<platform::FileStat> MemoryFiles::stat_entry(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  platform::FileStat stat;
  stat.kind = platform::EntryKind::FILE;
  stat.size = static_cast<int64_t>(it->second.size());
  return stat;
}

ImageFingerprint fingerprint_bytes(const SystemProfile& profile, const std::string& name,
                                   const std::vector<uint8_t>& content,
                                   const std::string* directory) {
  MemoryFiles files;
  // The directory is joined as it stands, so it must bring its own trailing separator: "d/" and
  // "x.d64" give "d/x.d64".
  files.files[directory != nullptr ? *directory + name : name] = content;
  ScanContext context(profile, files);
  platform::DirEntry entry;
  entry.name = name;
  return fingerprint_image(entry, directory, context);
}

}  // namespace quindle::test
