// The fingerprint cache: the results of the fingerprint step for the files of one base
// directory, keyed by each file's path and identity (device, file id, size, modification and
// change time), so that a later scan replays a file's result instead of reading it again.
//
// The file: the magic "QUINDLEC", then, little-endian, the fingerprint format version (u32),
// the tool version and the base directory (each a u32 length and its bytes), the entry count
// (u32), the entries, and a CRC-32 of everything before it (u32). An entry: its length (u32,
// the bytes after it), the path below the base directory (u32 length, bytes), device and file
// id (u64 each), size, modification and change time in nanoseconds (i64 each), flags (u8: 1
// opened, 2 damaged), status (u32), file count (u32), the CRC values (u32 count, u32 each), the
// values of the unextracted-member fingerprint (the same way; count 0 for none) and the
// messages (u32 count; each a stream byte, u32 length and its bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "scan/fingerprint.h"

namespace quindle {

// A result is stored only when the file's modification and change times are at least this long
// before its fingerprinting began: a file changed again within its times' resolution keeps
// them, and would otherwise give a stale hit.
inline constexpr int64_t CACHE_RACY_WINDOW_NS = 2'000'000'000;

// A cache file larger than this is taken for damage and ignored.
inline constexpr uint64_t CACHE_FILE_LIMIT = uint64_t{1} << 30;

// What a cache file was made for: only a file written for the same base directory, tool
// version and fingerprint format is read.
struct CacheIdentity {
  std::string base;  // the base directory as the scan names it, ending in the separator
  std::string tool_version;
};

// A loaded cache, read-only: the scan's threads look results up in it side by side.
class FingerprintCache {
 public:
  FingerprintCache() = default;

  // The cache held by `bytes` (a whole cache file); an empty cache when they are not one of
  // `identity`'s or are damaged in any way.
  [[nodiscard]] static FingerprintCache parse(std::string bytes, const CacheIdentity& identity);

  // The stored result for the file at `path` whose stat is `stat`, written into `image`'s
  // fingerprints, file count, opened, damaged, status and messages; false (nothing written) when no
  // entry of that path has exactly that key.
  [[nodiscard]] bool find(std::string_view path, const platform::FileStat& stat,
                          ImageFingerprint& image) const;

  [[nodiscard]] size_t size() const { return offsets_.size(); }
  // Whether it came from a sound file of its identity (else it is empty).
  [[nodiscard]] bool valid() const { return valid_; }
  [[nodiscard]] const std::string& base() const { return base_; }

  // The encoded entry number `i` (in file order) and its path below the base directory.
  [[nodiscard]] std::string_view entry(size_t i) const;
  [[nodiscard]] std::string_view entry_path(size_t i) const;
  // The number of the entry of `relative` (a path below the base directory), or nullopt.
  [[nodiscard]] std::optional<size_t> index_of(std::string_view relative) const;

 private:
  bool valid_ = false;
  std::string bytes_;  // the whole file
  std::string base_;
  std::vector<uint32_t> offsets_;  // of each entry's length field, in file order
  // Open addressing over the entries' paths: entry number + 1, 0 for a free slot.
  std::vector<uint32_t> slots_;
};

// The cache a run writes: every result the scan met, in the order it met them, beside the cache
// loaded at its start.
class CacheBuilder {
 public:
  // `old` must outlive the builder.
  CacheBuilder(CacheIdentity identity, const FingerprintCache& old)
      : identity_(std::move(identity)), old_(old), met_old_(old.size(), false) {}

  // Gathers `image` (fingerprinted in a directory scan with a cache): stored when its result
  // depends on nothing but the file and its times lie outside the racy window; its path is met
  // in either case.
  void add(const ImageFingerprint& image);

  // The whole cache file: the entries gathered and, with `keep_unmet`, those of the old cache
  // whose paths were not met.
  [[nodiscard]] std::string serialize(bool keep_unmet) const;

  // Whether the file serialize() makes holds what the old cache holds already: every path met
  // was a hit and, unless `keep_unmet`, every entry of the old cache was met again.
  [[nodiscard]] bool same_as_old(bool keep_unmet) const;

  [[nodiscard]] size_t stored() const { return entries_.size(); }

 private:
  static constexpr size_t FRESH = static_cast<size_t>(-1);
  struct Entry {
    size_t old_index = FRESH;  // a hit: the old cache's entry, copied as it is
    std::string bytes;         // else the encoded entry
  };
  CacheIdentity identity_;
  const FingerprintCache& old_;
  std::vector<Entry> entries_;
  std::vector<bool> met_old_;  // per entry of the old cache
  size_t hits_ = 0;            // paths met whose result came from the cache
  size_t misses_ = 0;          // paths met whose result did not
};

// The 64-bit FNV-1a hash of `text`, which names a base directory's cache file.
[[nodiscard]] uint64_t cache_name_hash(std::string_view text);

}  // namespace quindle
