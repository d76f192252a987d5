/*
 * Keeps the fingerprint results of earlier runs in one checksummed byte string and replays them
 * for files whose stat has not changed. Parsing accepts the string as a whole or not at all: it
 * checks the checksum, the header and the layout of the entries, then builds a hash table from
 * relative path to entry offset. Lookups decode an entry straight from the kept bytes, so the
 * encoder and the decoder have to agree on field order. The builder takes the results of a new
 * scan, refers to old entries by index where they were replayed, encodes the others, and joins
 * both into the next string.
 */
#include "scan/fingerprint_cache.h"

#include <cstring>
#include <limits>

#include "image/formats.h"
#include "scan/crc32.h"

namespace quindle {

namespace {

constexpr char MAGIC[8] = {'Q', 'U', 'I', 'N', 'D', 'L', 'E', 'C'};

// Bounds-checked little-endian reads over the cache file; once a read fails every later one
// fails too, so a parse checks `ok` once at the end of a step.
class Reader {
 public:
  Reader(std::string_view bytes, size_t at) : bytes_(bytes), at_(at) {}
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] size_t at() const { return at_; }
  [[nodiscard]] uint64_t number(size_t width) {
    // The subtraction cannot wrap while at_ starts within the bytes, since at_ moves only by
    // amounts checked here. Testing at_ + length instead could overflow for the 64-bit lengths
    // that text() takes.
    if (!ok_ || bytes_.size() - at_ < width) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      // The cast through uint8_t keeps a byte above 0x7F from sign-extending over the higher ones.
      // The bytes 2C 01 00 00 give 0x2C + (1 << 8) = 300.
      value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += width;
    return value;
  }
  [[nodiscard]] uint32_t u32() { return static_cast<uint32_t>(number(4)); }
  [[nodiscard]] uint64_t u64() { return number(8); }
  [[nodiscard]] int64_t i64() { return static_cast<int64_t>(number(8)); }
  [[nodiscard]] std::string_view text(uint64_t length) {
    if (!ok_ || bytes_.size() - at_ < length) {
      ok_ = false;
      return {};
    }
    std::string_view out = bytes_.substr(at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return out;
  }
  [[nodiscard]] std::string_view sized_text() { return text(u32()); }

 private:
  std::string_view bytes_;
  size_t at_;
  bool ok_ = true;
};

void put_number(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_u32(std::string& out, uint32_t value) {
  put_number(out, value, 4);
}
void put_u64(std::string& out, uint64_t value) {
  put_number(out, value, 8);
}
void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

uint32_t crc_of(std::string_view bytes) {
  return crc32_update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, 0);
}

// The version a cache is stored under: that of the results, and the set of formats they were
// read with (a format added turns archive members and undetected files into images).
uint32_t stored_version() {
  // A change in just one of the two values always changes the XOR, and parse() then ignores the
  // older file.
  return FINGERPRINT_FORMAT_VERSION ^ image_formats_digest();
}

// The header up to the entry count.
std::string header(const CacheIdentity& identity, size_t count) {
  // MAGIC has no terminating zero, so its length must be passed explicitly.
  std::string out(MAGIC, sizeof MAGIC);
  put_u32(out, stored_version());
  put_text(out, identity.tool_version);
  put_text(out, identity.base);
  put_u32(out, static_cast<uint32_t>(count));
  return out;
}

// The bits of an entry's flags byte.
constexpr uint64_t FLAG_OPENED = 1;   // the file or archive could be opened
constexpr uint64_t FLAG_DAMAGED = 2;  // a reader reported damage

// The stat fields of a key, as they are stored.
struct StoredKey {
  uint64_t device = 0;
  uint64_t file_id = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  // Times are compared for equality, not order, so a file replaced by an older copy misses too.
  bool matches(const platform::FileStat& stat) const {
    return device == stat.device && file_id == stat.file_id && size == stat.size &&
           modified_ns == stat.modified_ns && changed_ns == stat.changed_ns;
  }
};

// One entry after its length field, checked field by field; false when it is malformed.
struct DecodedEntry {
  // A view into the decoded body, usable only while those bytes stay in place.
  std::string_view path;
  StoredKey key;
  bool opened = false;
  bool damaged = false;
  int status = IMAGE_HANDLED;
  unsigned file_count = 0;
};

// The `count` CRC values held by `bytes` (exactly count * 4 of them).
void read_values(std::string_view bytes, uint32_t count, Fingerprint& out) {
  out.resize(count);
  Reader in(bytes, 0);
  for (uint32_t& value : out) value = in.u32();
}

// Without an image this only validates, as parse() needs; find() passes one to receive the values.
// Fields are read in the order encode_entry() writes them, so the two must change together, along
// with the stored version.
bool decode_entry(std::string_view body, DecodedEntry& entry, ImageFingerprint* image) {
  Reader in(body, 0);
  entry.path = in.sized_text();
  entry.key.device = in.u64();
  entry.key.file_id = in.u64();
  entry.key.size = in.i64();
  entry.key.modified_ns = in.i64();
  entry.key.changed_ns = in.i64();
  const uint64_t flags = in.number(1);
  const uint32_t status = in.u32();
  entry.file_count = in.u32();
  const uint32_t crcs = in.u32();
  // Unknown flag bits reject the entry: 3 means opened and damaged, 4 is malformed.
  if (!in.ok() || (flags & ~uint64_t{FLAG_OPENED | FLAG_DAMAGED}) != 0 ||
      (status != IMAGE_HANDLED && status != IMAGE_NO_READER)) {
    return false;
  }
  entry.opened = (flags & FLAG_OPENED) != 0;
  entry.damaged = (flags & FLAG_DAMAGED) != 0;
  entry.status = static_cast<int>(status);
  // The product is taken in 64 bits so that a huge count fails the bounds check: 0x40000000 * 4
  // would wrap to 0 in 32 bits.
  const std::string_view values = in.text(uint64_t{crcs} * 4);
  const uint32_t unextracted_crcs = in.u32();
  const std::string_view unextracted_values = in.text(uint64_t{unextracted_crcs} * 4);
  if (!in.ok()) return false;
  // Both lengths have been checked against the body by now, so a corrupt count cannot cause a huge
  // allocation.
  if (image != nullptr) {
    read_values(values, crcs, image->fingerprint);
    read_values(unextracted_values, unextracted_crcs, image->unextracted_fingerprint);
  }
  const uint32_t messages = in.u32();
  // A message takes at least five bytes (stream and length), so a count above the body size is
  // impossible; the test also bounds the reserve below.
  if (!in.ok() || messages > body.size()) return false;
  if (image != nullptr) image->messages.reserve(messages);
  for (uint32_t i = 0; i < messages; ++i) {
    const uint64_t stream = in.number(1);
    const std::string_view bytes = in.sized_text();
    if (!in.ok() || stream > 1) return false;
    if (image != nullptr) {
      image->messages.push_back(
          Message{stream == 0 ? Stream::OUT : Stream::ERR, std::string(bytes)});
    }
  }
  // Bytes left over after the last message make the entry malformed.
  return in.at() == body.size();
}

std::string encode_entry(std::string_view relative, const platform::FileStat& stat,
                         const ImageFingerprint& image) {
  std::string body;
  put_text(body, relative);
  put_u64(body, stat.device);
  put_u64(body, stat.file_id);
  put_u64(body, static_cast<uint64_t>(stat.size));
  put_u64(body, static_cast<uint64_t>(stat.modified_ns));
  put_u64(body, static_cast<uint64_t>(stat.changed_ns));
  put_number(body, (image.opened ? FLAG_OPENED : 0) | (image.damaged ? FLAG_DAMAGED : 0), 1);
  put_u32(body, static_cast<uint32_t>(image.status));
  put_u32(body, image.file_count);
  put_u32(body, static_cast<uint32_t>(image.fingerprint.size()));
  for (uint32_t value : image.fingerprint) put_u32(body, value);
  put_u32(body, static_cast<uint32_t>(image.unextracted_fingerprint.size()));
  for (uint32_t value : image.unextracted_fingerprint) put_u32(body, value);
  put_u32(body, static_cast<uint32_t>(image.messages.size()));
  for (const Message& m : image.messages) {
    put_number(body, m.stream == Stream::OUT ? 0 : 1, 1);
    put_text(body, m.bytes);
  }
  std::string out;
  out.reserve(body.size() + 4);
  // The length does not count its own four bytes. With it in front, an entry can be copied into a
  // new file unchanged.
  put_u32(out, static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

// The path below `base` of `path`, or nullopt when it does not lie below it.
std::optional<std::string_view> below(std::string_view base, std::string_view path) {
  // A plain byte comparison: for base "/a/" the path "/a/x.zip" gives "x.zip", while "/a/" itself
  // gives nullopt, so the result is never empty.
  if (base.empty() || path.size() <= base.size() || path.substr(0, base.size()) != base) {
    return std::nullopt;
  }
  return path.substr(base.size());
}

size_t table_size_for(size_t count) {
  // A power of two, so that size - 1 works as a mask, and at least twice the count, so that
  // probing always reaches an empty slot. 8 entries get 16 slots, 9 get 32.
  size_t size = 16;
  while (size < count * 2) size *= 2;
  return size;
}

}  // namespace

// 64-bit FNV-1a. The file holds no hashes, as parse() rebuilds the table each time.
uint64_t cache_name_hash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

FingerprintCache FingerprintCache::parse(std::string bytes, const CacheIdentity& identity) {
  FingerprintCache cache;
  // The minimum of 12 bytes keeps the subtraction and the MAGIC comparison below in range. Offsets
  // are kept in 32 bits, so the limit must stay under 4 GiB.
  if (bytes.size() < sizeof MAGIC + 4 || bytes.size() > CACHE_FILE_LIMIT) return cache;
  const std::string_view all(bytes);
  const std::string_view checked = all.substr(0, all.size() - 4);
  if (Reader(all, checked.size()).u32() != crc_of(checked)) return cache;
  if (std::memcmp(all.data(), MAGIC, sizeof MAGIC) != 0) return cache;

  Reader in(checked, sizeof MAGIC);
  const uint32_t version = in.u32();
  const std::string_view tool = in.sized_text();
  const std::string_view base = in.sized_text();
  const uint32_t count = in.u32();
  // An entry has at least its four-byte length, which bounds the count before anything is
  // allocated from it.
  if (!in.ok() || version != stored_version() || tool != identity.tool_version ||
      base != identity.base || count > checked.size() / 4) {
    return cache;
  }

  std::vector<uint32_t> offsets;
  offsets.reserve(count);
  // Slots hold the entry index plus one; 0 marks an empty slot.
  std::vector<uint32_t> slots(table_size_for(count), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = in.at();
    const std::string_view body = in.sized_text();
    DecodedEntry entry;
    // Checking each entry here is what lets entry() and entry_path() read later without testing
    // for failure.
    if (!in.ok() || !decode_entry(body, entry, nullptr) || entry.path.empty()) return cache;
    // Equal paths start at the same slot, so probing up to the first empty one meets any
    // duplicate. The mask wraps the probe: with 16 slots, 15 is followed by 0.
    size_t slot = cache_name_hash(entry.path) & mask;
    while (slots[slot] != 0) {
      // A path stored twice: the file is not one this tool wrote.
      const uint32_t other = slots[slot] - 1;
      Reader other_in(checked, offsets[other]);
      (void)other_in.u32();
      if (other_in.sized_text() == entry.path) return cache;
      slot = (slot + 1) & mask;
    }
    slots[slot] = i + 1;
    offsets.push_back(static_cast<uint32_t>(at));
  }
  if (in.at() != checked.size()) return cache;

  cache.valid_ = true;
  cache.bytes_ = std::move(bytes);
  cache.base_ = std::string(base);
  cache.offsets_ = std::move(offsets);
  cache.slots_ = std::move(slots);
  return cache;
}

std::optional<size_t> FingerprintCache::index_of(std::string_view relative) const {
  // A cache that failed to parse has no slots, and the mask would wrap without this return.
  if (offsets_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = cache_name_hash(relative) & mask; slots_[slot] != 0;
       slot = (slot + 1) & mask) {
    const size_t index = slots_[slot] - 1;
    if (entry_path(index) == relative) return index;
  }
  return std::nullopt;
}

// The view includes the length field, which serialize() copies and find() skips.
std::string_view FingerprintCache::entry(size_t i) const {
  Reader in(bytes_, offsets_[i]);
  const uint32_t length = in.u32();
  return std::string_view(bytes_).substr(offsets_[i], size_t{length} + 4);
}

std::string_view FingerprintCache::entry_path(size_t i) const {
  Reader in(bytes_, offsets_[i]);
  (void)in.u32();
  return in.sized_text();
}

bool FingerprintCache::find(std::string_view path, const platform::FileStat& stat,
                            ImageFingerprint& image) const {
  const std::optional<std::string_view> relative = below(base_, path);
  if (!relative) return false;
  const std::optional<size_t> index = index_of(*relative);
  if (!index) return false;
  const std::string_view body = entry(*index).substr(4);
  DecodedEntry decoded;
  // Decoded into a local first, so that a stale key leaves the caller's image untouched.
  ImageFingerprint replayed;
  if (!decode_entry(body, decoded, &replayed) || !decoded.key.matches(stat)) return false;
  image.fingerprint = std::move(replayed.fingerprint);
  image.unextracted_fingerprint = std::move(replayed.unextracted_fingerprint);
  image.messages = std::move(replayed.messages);
  image.file_count = decoded.file_count;
  image.opened = decoded.opened;
  image.damaged = decoded.damaged;
  image.status = decoded.status;
  return true;
}

void CacheBuilder::add(const ImageFingerprint& image) {
  if (!image.stat) return;
  const std::optional<std::string_view> relative = below(identity_.base, image.path);
  if (!relative) return;
  const std::optional<size_t> old_index = old_.index_of(*relative);
  // Marked before the result is known to be storable: if it is not, serialize() still drops the
  // outdated entry instead of keeping it as unmet.
  if (old_index) met_old_[*old_index] = true;
  const platform::FileStat& stat = *image.stat;
  // A file changed shortly before the step began could change again without its times showing it.
  // If the window were 2 s and the start 10 s, only times before 8 s would pass; 8 s itself would
  // not.
  const int64_t settled = image.started_ns - CACHE_RACY_WINDOW_NS;
  const bool stored =
      image.cacheable && stat.kind == platform::EntryKind::FILE && stat.modified_ns < settled &&
      stat.changed_ns < settled &&
      image.fingerprint.size() <= std::numeric_limits<uint32_t>::max() / 8 &&
      image.unextracted_fingerprint.size() <= std::numeric_limits<uint32_t>::max() / 8;
  // Counted before the return below, so a fresh result that cannot be stored still makes
  // same_as_old() false.
  if (image.from_cache) {
    ++hits_;
  } else {
    ++misses_;
  }
  if (!stored) return;
  if (image.from_cache && old_index) {
    // Only the index is kept; serialize() copies the bytes from old_, which must stay unchanged
    // until then.
    entries_.push_back(Entry{*old_index, {}});
  } else {
    entries_.push_back(Entry{FRESH, encode_entry(*relative, stat, image)});
  }
}

bool CacheBuilder::same_as_old(bool keep_unmet) const {
  // With 10 old entries, 7 hits and no misses, this is true when unmet entries are kept and false
  // when they are dropped.
  return misses_ == 0 && (keep_unmet || hits_ == old_.size());
}

std::string CacheBuilder::serialize(bool keep_unmet) const {
  // These views point into entries_ and old_, so neither may change before the parts are joined.
  std::vector<std::string_view> parts;
  parts.reserve(entries_.size());
  size_t length = 0;
  for (const Entry& e : entries_) {
    parts.push_back(e.old_index == FRESH ? std::string_view(e.bytes) : old_.entry(e.old_index));
    length += parts.back().size();
  }
  if (keep_unmet) {
    for (size_t i = 0; i < old_.size(); ++i) {
      if (!met_old_[i]) {
        parts.push_back(old_.entry(i));
        length += parts.back().size();
      }
    }
  }
  // Written only after gathering, because the header holds the final entry count.
  std::string out = header(identity_, parts.size());
  out.reserve(out.size() + length + 4);
  for (std::string_view part : parts) out += part;
  // The checksum is computed before its own bytes are appended, matching the range parse() checks.
  put_u32(out, crc_of(out));
  return out;
}

}  // namespace quindle
