#include "cache/fingerprint_cache.h"

#include <bit>
#include <cstring>
#include <limits>

#include "image/formats.h"
#include "scan/crc32.h"

namespace quindle {

namespace {

constexpr char MAGIC[8] = {'Q', 'U', 'I', 'N', 'D', 'L', 'C', '2'};

// Bounds-checked little-endian reads over the cache file; once a read fails every later one
// fails too, so a parse checks `ok` once at the end of a step.
class Reader {
 public:
  Reader(std::string_view bytes, size_t at) : bytes_(bytes), at_(at) {}
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] size_t at() const { return at_; }
  [[nodiscard]] uint64_t number(size_t width) {
    if (!ok_ || bytes_.size() - at_ < width) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += width;
    return value;
  }
  [[nodiscard]] uint32_t u32() { return static_cast<uint32_t>(number(4)); }
  // A LEB128 number of at most 64 bits (ten bytes, the last holding one bit).
  [[nodiscard]] uint64_t varint() {
    uint64_t value = 0;
    for (unsigned shift = 0; ok_; shift += 7) {
      if (at_ == bytes_.size() || shift > 63) break;
      const auto byte = static_cast<uint8_t>(bytes_[at_++]);
      if (shift == 63 && byte > 1) break;
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    ok_ = false;
    return 0;
  }
  // A varint that must not exceed `limit`.
  [[nodiscard]] uint64_t varint(uint64_t limit) {
    const uint64_t value = varint();
    if (value > limit) ok_ = false;
    return ok_ ? value : 0;
  }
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
  [[nodiscard]] std::string_view varint_text() { return text(varint()); }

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
void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}
void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}
void put_varint_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
}

// A signed difference as an unsigned number that is small when the difference is.
uint64_t zigzag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ (value < 0 ? ~uint64_t{0} : 0);
}
int64_t unzigzag(uint64_t value) {
  return static_cast<int64_t>((value >> 1) ^ (~(value & 1) + 1));
}

uint32_t crc_of(std::string_view bytes) {
  return crc32_update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, 0);
}

// The version a cache is stored under: that of the results, and the set of formats they were
// read with (a format added turns archive members and undetected files into images).
uint32_t stored_version() {
  return FINGERPRINT_FORMAT_VERSION ^ image_formats_digest();
}

// The header up to the entry count.
std::string header(const CacheIdentity& identity, size_t count) {
  std::string out(MAGIC, sizeof MAGIC);
  put_u32(out, stored_version());
  put_text(out, identity.tool_version);
  put_text(out, identity.base);
  put_u32(out, static_cast<uint32_t>(count));
  return out;
}

// The bits of an entry's flags byte.
constexpr uint8_t FLAG_OPENED = 1;     // the file or archive could be opened
constexpr uint8_t FLAG_NO_READER = 2;  // some buffer of it got no reader
constexpr uint8_t FLAG_DAMAGED = 4;    // a reader reported damage

// The stat fields of a key, as they are stored.
struct StoredKey {
  uint64_t device = 0;
  uint64_t file_id = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool matches(const platform::FileStat& stat) const {
    return device == stat.device && file_id == stat.file_id && size == stat.size &&
           modified_ns == stat.modified_ns && changed_ns == stat.changed_ns;
  }
};

// One entry after its length field, checked field by field; false when it is malformed.
struct DecodedEntry {
  std::string_view path;
  StoredKey key;
  bool opened = false;
  bool damaged = false;
  int status = IMAGE_HANDLED;
  unsigned file_count = 0;
};

// The `count` CRC values held by `bytes` (exactly count * 4 of them).
void read_values(std::string_view bytes, uint64_t count, Fingerprint& out) {
  out.resize(static_cast<size_t>(count));
  Reader in(bytes, 0);
  for (uint32_t& value : out) value = in.u32();
}

bool decode_entry(std::string_view body, DecodedEntry& entry, ImageFingerprint* image) {
  Reader in(body, 0);
  entry.path = in.varint_text();
  entry.key.device = in.varint();
  entry.key.file_id = in.varint();
  entry.key.size = static_cast<int64_t>(in.varint(std::numeric_limits<int64_t>::max()));
  entry.key.modified_ns = static_cast<int64_t>(in.number(8));
  // Wrapping arithmetic, as it was stored: any two times give back the change time exactly.
  entry.key.changed_ns = static_cast<int64_t>(static_cast<uint64_t>(entry.key.modified_ns) +
                                              static_cast<uint64_t>(unzigzag(in.varint())));
  const uint64_t flags = in.number(1);
  entry.file_count = static_cast<unsigned>(in.varint(std::numeric_limits<uint32_t>::max()));
  // Each value takes four bytes of the entry: a count beyond them is damage.
  const uint64_t crcs = in.varint(body.size() / 4);
  const std::string_view values = in.text(crcs * 4);
  const uint64_t unextracted_crcs = in.varint(body.size() / 4);
  const std::string_view unextracted_values = in.text(unextracted_crcs * 4);
  if (!in.ok() || (flags & ~uint64_t{FLAG_OPENED | FLAG_NO_READER | FLAG_DAMAGED}) != 0)
    return false;
  entry.opened = (flags & FLAG_OPENED) != 0;
  entry.damaged = (flags & FLAG_DAMAGED) != 0;
  entry.status = (flags & FLAG_NO_READER) != 0 ? IMAGE_NO_READER : IMAGE_HANDLED;
  if (image != nullptr) {
    read_values(values, crcs, image->fingerprint);
    read_values(unextracted_values, unextracted_crcs, image->unextracted_fingerprint);
  }
  // Each message takes two bytes at least.
  const uint64_t messages = in.varint(body.size() / 2);
  if (!in.ok()) return false;
  if (image != nullptr) image->messages.reserve(static_cast<size_t>(messages));
  for (uint64_t i = 0; i < messages; ++i) {
    const uint64_t stream = in.number(1);
    const std::string_view bytes = in.varint_text();
    if (!in.ok() || stream > 1) return false;
    if (image != nullptr) {
      image->messages.push_back(
          Message{stream == 0 ? Stream::OUT : Stream::ERR, std::string(bytes)});
    }
  }
  return in.at() == body.size();
}

// Appends the entry (its length field first) to `out`; `body` is scratch space.
void encode_entry(std::string_view relative, const platform::FileStat& stat,
                  const ImageFingerprint& image, std::string& body, std::string& out) {
  body.clear();
  put_varint_text(body, relative);
  put_varint(body, stat.device);
  put_varint(body, stat.file_id);
  put_varint(body, static_cast<uint64_t>(stat.size));
  put_number(body, static_cast<uint64_t>(stat.modified_ns), 8);
  put_varint(body, zigzag(static_cast<int64_t>(static_cast<uint64_t>(stat.changed_ns) -
                                               static_cast<uint64_t>(stat.modified_ns))));
  uint8_t flags = image.opened ? FLAG_OPENED : 0;
  if (image.status == IMAGE_NO_READER) flags |= FLAG_NO_READER;
  if (image.damaged) flags |= FLAG_DAMAGED;
  put_number(body, flags, 1);
  put_varint(body, image.file_count);
  put_varint(body, image.fingerprint.size());
  for (uint32_t value : image.fingerprint) put_u32(body, value);
  put_varint(body, image.unextracted_fingerprint.size());
  for (uint32_t value : image.unextracted_fingerprint) put_u32(body, value);
  put_varint(body, image.messages.size());
  for (const Message& m : image.messages) {
    put_number(body, m.stream == Stream::OUT ? 0 : 1, 1);
    put_varint_text(body, m.bytes);
  }
  put_varint(out, body.size());
  out += body;
}

// The path below `base` of `path`, or nullopt when it does not lie below it.
std::optional<std::string_view> below(std::string_view base, std::string_view path) {
  if (base.empty() || path.size() <= base.size() || path.substr(0, base.size()) != base) {
    return std::nullopt;
  }
  return path.substr(base.size());
}

// The path of the entry at `offset` of a cache file (one already checked).
std::string_view path_in(std::string_view file, size_t offset) {
  Reader in(file, offset);
  Reader body(in.varint_text(), 0);
  return body.varint_text();
}

// A table with room for `count` entries at three quarters full at most.
size_t table_size_for(size_t count) {
  return count + count / 3 + 1;
}

// The first slot to probe for a path of hash `hash` in a table of `size` slots.
size_t home_slot(uint64_t hash, size_t size) {
  return static_cast<size_t>(((hash >> 32) * static_cast<uint64_t>(size)) >> 32);
}

}  // namespace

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
  // An entry takes more than 16 bytes: a count beyond the file is damage.
  if (!in.ok() || version != stored_version() || tool != identity.tool_version ||
      base != identity.base || count > checked.size() / 16) {
    return cache;
  }

  const size_t first_entry = in.at();
  // A slot's bits above the offset's hold some of its path's hash: a probe looks only at the
  // entry whose hash matches there, not at every entry it passes.
  const unsigned offset_bits = static_cast<unsigned>(std::bit_width(checked.size()));
  const uint32_t offset_mask = offset_bits >= 32 ? UINT32_MAX : (uint32_t{1} << offset_bits) - 1;
  std::vector<uint32_t> table(table_size_for(count), 0);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = in.at();
    const std::string_view body = in.varint_text();
    DecodedEntry entry;
    if (!in.ok() || !decode_entry(body, entry, nullptr) || entry.path.empty()) return cache;
    const uint64_t hash = cache_name_hash(entry.path);
    const uint32_t tag = static_cast<uint32_t>(hash) & ~offset_mask;
    size_t slot = home_slot(hash, table.size());
    while (table[slot] != 0) {
      // A path stored twice: the file is not one this tool wrote.
      if ((table[slot] & ~offset_mask) == tag &&
          path_in(checked, table[slot] & offset_mask) == entry.path) {
        return cache;
      }
      if (++slot == table.size()) slot = 0;
    }
    table[slot] = static_cast<uint32_t>(at) | tag;
  }
  if (in.at() != checked.size()) return cache;

  cache.valid_ = true;
  cache.count_ = count;
  cache.first_entry_ = first_entry;
  cache.base_ = std::string(base);  // a view into `bytes`: copied before they move
  cache.bytes_ = std::move(bytes);
  cache.table_ = std::move(table);
  cache.offset_mask_ = offset_mask;
  return cache;
}

std::string_view FingerprintCache::entry_at(size_t offset) const {
  Reader in(bytes_, offset);
  (void)in.varint_text();
  return std::string_view(bytes_).substr(offset, in.at() - offset);
}

std::string_view FingerprintCache::path_at(size_t offset) const {
  return path_in(bytes_, offset);
}

std::optional<size_t> FingerprintCache::slot_of(std::string_view relative) const {
  if (count_ == 0) return std::nullopt;
  const uint64_t hash = cache_name_hash(relative);
  const uint32_t tag = static_cast<uint32_t>(hash) & ~offset_mask_;
  for (size_t slot = home_slot(hash, table_.size()); table_[slot] != 0;) {
    if ((table_[slot] & ~offset_mask_) == tag && path_at(table_[slot] & offset_mask_) == relative) {
      return slot;
    }
    if (++slot == table_.size()) slot = 0;
  }
  return std::nullopt;
}

void FingerprintCache::prefetch(std::string_view path) const {
#if defined(__GNUC__)
  const std::optional<std::string_view> relative = below(base_, path);
  if (!relative || count_ == 0) return;
  __builtin_prefetch(&table_[home_slot(cache_name_hash(*relative), table_.size())]);
#else
  (void)path;
#endif
}

bool FingerprintCache::slot_holds(size_t slot, std::string_view relative) const {
  return slot < table_.size() && table_[slot] != 0 &&
         path_at(table_[slot] & offset_mask_) == relative;
}

bool FingerprintCache::find(std::string_view path, const platform::FileStat& stat,
                            ImageFingerprint& image) const {
  const std::optional<std::string_view> relative = below(base_, path);
  if (!relative) return false;
  const std::optional<size_t> slot = slot_of(*relative);
  if (!slot) return false;
  image.cache_slot = static_cast<uint32_t>(*slot);
  Reader in(bytes_, table_[*slot] & offset_mask_);
  const std::string_view body = in.varint_text();
  DecodedEntry decoded;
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
  // The lookup's slot, when it was this cache's (checked: the image may come from elsewhere).
  const std::optional<size_t> old_slot = image.cache_slot != ImageFingerprint::NO_CACHE_SLOT &&
                                                 old_.slot_holds(image.cache_slot, *relative)
                                             ? std::optional<size_t>(image.cache_slot)
                                             : old_.slot_of(*relative);
  if (old_slot) met_[*old_slot] = true;
  const platform::FileStat& stat = *image.stat;
  const int64_t settled = image.started_ns - CACHE_RACY_WINDOW_NS;
  const bool stored = image.cacheable && stat.kind == platform::EntryKind::FILE &&
                      stat.modified_ns < settled && stat.changed_ns < settled;
  if (image.from_cache) {
    ++hits_;
  } else {
    ++misses_;
  }
  if (!stored) return;
  if (image.from_cache && old_slot) {
    if (!kept_[*old_slot]) ++kept_count_;
    kept_[*old_slot] = true;
  } else {
    encode_entry(*relative, stat, image, scratch_, fresh_);
    ++fresh_count_;
  }
}

bool CacheBuilder::same_as_old(bool keep_unmet) const {
  return misses_ == 0 && (keep_unmet || hits_ == old_.size());
}

std::string CacheBuilder::serialize(bool keep_unmet) const {
  const auto wanted = [&](size_t slot) { return kept_[slot] || (keep_unmet && !met_[slot]); };
  size_t count = fresh_count_;
  size_t length = fresh_.size();
  old_.for_each_entry([&](size_t slot, std::string_view entry) {
    if (!wanted(slot)) return;
    ++count;
    length += entry.size();
  });
  std::string out = header(identity_, count);
  out.reserve(out.size() + length + 4);
  old_.for_each_entry([&](size_t slot, std::string_view entry) {
    if (wanted(slot)) out += entry;
  });
  out += fresh_;
  put_u32(out, crc_of(out));
  return out;
}

}  // namespace quindle
