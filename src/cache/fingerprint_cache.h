// The fingerprint cache: the results of the fingerprint step for the files of one base
// directory, keyed by each file's path and identity (device, file id, size, modification and
// change time), so that a later scan replays a file's result instead of reading it again.
//
// The file: the magic "QUINDLC2", then, little-endian, the fingerprint format version (u32),
// the tool version and the base directory (each a u32 length and its bytes), the entry count
// (u32), the entries, and a CRC-32 of everything before it (u32). Numbers inside an entry are
// variable-length (LEB128: seven bits a byte, low first, the high bit set on every byte but the
// last), so that a small program's entry takes about 40 bytes. An entry: the length of what
// follows (varint), the path below the base directory (varint length, bytes), device, file id
// and size (varints), the modification time in nanoseconds (i64), the change time's difference
// from it (varint, zigzag), the flags (u8: 1 opened, 2 no reader, 4
// damaged), the file count (varint), the
// CRC values (varint count, u32 each), the values of the unextracted-member fingerprint (the
// same way; count 0 for none) and the messages (varint count; each a stream byte, a varint
// length and its bytes).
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

// A loaded cache, read-only: the scan's threads look results up in it side by side. It holds the
// file's bytes and a table of the entries' offsets, open addressing over their paths.
class FingerprintCache final : public FingerprintLookup {
 public:
  FingerprintCache() = default;

  // The cache held by `bytes` (a whole cache file); an empty cache when they are not one of
  // `identity`'s or are damaged in any way.
  [[nodiscard]] static FingerprintCache parse(std::string bytes, const CacheIdentity& identity);

  // The stored result for the file at `path` whose stat is `stat`, written into `image`'s
  // fingerprints, file count, opened, damaged, status and messages; false (nothing written) when no
  // entry of that path has exactly that key.
  [[nodiscard]] bool find(std::string_view path, const platform::FileStat& stat,
                          ImageFingerprint& image) const override;

  // Starts bringing the part of the table that find(`path`) looks at first into the CPU's
  // cache (a miss there costs as much as the rest of the lookup): for a lookup soon after.
  void prefetch(std::string_view path) const override;

  [[nodiscard]] size_t size() const { return count_; }
  // Whether it came from a sound file of its identity (else it is empty).
  [[nodiscard]] bool valid() const { return valid_; }
  [[nodiscard]] const std::string& base() const { return base_; }
  // The bytes it holds: the file's and its table's.
  [[nodiscard]] size_t held_bytes() const { return bytes_.capacity() + table_.size() * 4; }

  // The table's slots, and the slot of the entry of `relative` (a path below the base
  // directory), or nullopt.
  [[nodiscard]] size_t slots() const { return table_.size(); }
  [[nodiscard]] std::optional<size_t> slot_of(std::string_view relative) const;
  // Whether `slot` holds the entry of `relative`.
  [[nodiscard]] bool slot_holds(size_t slot, std::string_view relative) const;
  // Calls `each(slot, encoded entry)` for every entry, in file order.
  template <typename Each>
  void for_each_entry(Each each) const;

 private:
  // The encoded entry at `offset` (its length field included), and its path.
  [[nodiscard]] std::string_view entry_at(size_t offset) const;
  [[nodiscard]] std::string_view path_at(size_t offset) const;
  bool valid_ = false;
  size_t count_ = 0;
  size_t first_entry_ = 0;  // the offset of the first entry
  std::string bytes_;       // the whole file
  std::string base_;
  // Per slot the offset of an entry's length field (the bits of offset_mask_, the others some
  // of its path's hash); 0 (inside the magic) for a free one.
  std::vector<uint32_t> table_;
  uint32_t offset_mask_ = UINT32_MAX;
};

// The cache a run writes: the entries of the loaded cache that the scan met again as hits or did
// not meet (kept only when the scan was cut short), in the loaded file's order, then every fresh
// result the scan stored, in the order it met them.
class CacheBuilder {
 public:
  // `old` must outlive the builder.
  CacheBuilder(CacheIdentity identity, const FingerprintCache& old)
      : identity_(std::move(identity)),
        old_(old),
        met_(old.slots(), false),
        kept_(old.slots(), false) {}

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

  [[nodiscard]] size_t stored() const { return kept_count_ + fresh_count_; }

 private:
  CacheIdentity identity_;
  const FingerprintCache& old_;
  // Per slot of the old cache's table: its entry's path was met; its entry goes into the new
  // file as it is (a hit, stored again).
  std::vector<bool> met_;
  std::vector<bool> kept_;
  size_t kept_count_ = 0;
  std::string fresh_;  // the fresh entries, encoded, one after the other
  size_t fresh_count_ = 0;
  std::string scratch_;  // an entry's body while it is encoded
  size_t hits_ = 0;      // paths met whose result came from the cache
  size_t misses_ = 0;    // paths met whose result did not
};

template <typename Each>
void FingerprintCache::for_each_entry(Each each) const {
  size_t offset = first_entry_;
  for (size_t i = 0; i < count_; ++i) {
    const std::string_view entry = entry_at(offset);
    each(*slot_of(path_at(offset)), entry);
    offset += entry.size();
  }
}

// The 64-bit FNV-1a hash of `text`, which names a base directory's cache file.
[[nodiscard]] uint64_t cache_name_hash(std::string_view text);

}  // namespace quindle
