// Builds ZIP archives in memory with control over every field of every local header, central
// directory header and end-of-central-directory record, so tests can write sound archives as
// well as every kind of damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quindle::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

struct ZipMemberSpec {
  std::string name;
  Bytes content;              // the member's bytes before compression
  uint16_t method = kStored;  // 8 compresses `content` with zlib's raw deflate
  // The bytes written as the member's data; by default `content` (stored) or its raw deflate
  // stream (deflated). Set it to write anything else.
  std::optional<Bytes> data;

  // Central directory fields; unset sizes, CRC, lengths and offset take the true values.
  uint8_t version_made = 20;
  uint8_t host_os = 0;
  uint8_t version_needed = 20;
  uint8_t os_needed = 0;
  uint16_t flags = 0;
  uint16_t mod_time = 0x6000;
  uint16_t mod_date = 0x5A21;
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressed_size;
  std::optional<uint32_t> uncompressed_size;
  std::optional<uint16_t> name_length;
  Bytes extra;
  std::optional<uint16_t> extra_length;
  Bytes comment;
  std::optional<uint16_t> comment_length;
  uint16_t disk_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  std::optional<uint32_t> local_header_offset;

  // Local header: its own name and extra field (the central directory's name by default).
  std::optional<std::string> local_name;
  Bytes local_extra;
  // False: only the central directory entry is written, no local header and no data; point
  // local_header_offset at another member's header and state the sizes and CRC.
  bool local = true;
};

struct ZipSpec {
  std::vector<ZipMemberSpec> members;
  Bytes before_cd;  // stray bytes between the last member's data and the directory
  Bytes cd_tail;    // stray bytes at the end of the directory, counted in cd_size
  // ECD fields; unset ones take the true values.
  uint16_t disk_number = 0;
  uint16_t cd_start_disk = 0;
  std::optional<uint16_t> disk_entries;
  std::optional<uint16_t> total_entries;
  std::optional<uint32_t> cd_size;
  std::optional<uint32_t> cd_offset;
  Bytes comment;
  std::optional<uint16_t> comment_length;
  Bytes after_ecd;  // bytes behind the comment
};

// The raw deflate stream (no zlib header) of `content`, from zlib's deflate.
Bytes deflate_raw(const Bytes& content, int level = 9);
// A raw deflate stream made of stored blocks of at most `block` bytes each: every stored
// byte lies at a known place (5 bytes of block header in front of each block).
Bytes deflate_stored_blocks(const Bytes& content, size_t block = 65535);
// A raw deflate stream of `size` zero bytes, about 1000 times smaller, made in little time
// however large: one compressed block of zeros repeated, each closed by a full flush.
Bytes deflate_zeros(uint64_t size);
// The 22-byte ECD record with these fields.
Bytes ecd_record(uint16_t disk_number, uint16_t cd_start_disk, uint16_t disk_entries,
                 uint16_t total_entries, uint32_t cd_size, uint32_t cd_offset,
                 uint16_t comment_length);
// The whole archive.
Bytes build_zip(const ZipSpec& layout);
// A member `name` holding `content`, stored or compressed by `method`, every other field as a
// sound archive has it.
ZipMemberSpec member(const std::string& name, const Bytes& content, uint16_t method = kStored);
// The archive of `members`, laid out as a sound archive is.
Bytes zip_of(std::vector<ZipMemberSpec> members);
// An archive holding `member` once, with `entries` central directory entries that all point
// at its one local header (the first with the member's own name, the others numbered).
Bytes overlapping_zip(const ZipMemberSpec& member, size_t entries);
// A ZIP64 extended information extra field (id 0x0001): `values` as 64-bit numbers in order,
// then `disk` as a 32-bit one when given.
Bytes zip64_field(const std::vector<uint64_t>& values, std::optional<uint32_t> disk = std::nullopt);
// `member` with 64-bit sizes, as ZIP64 writers store them: both size fields 0xFFFFFFFF and the
// true sizes (uncompressed, then compressed) in a ZIP64 field behind the extra bytes it had.
ZipMemberSpec with_zip64_sizes(ZipMemberSpec member);
// An archive of stored members, each named and holding the given bytes.
Bytes simple_zip(const std::vector<std::pair<std::string, Bytes>>& members,
                 uint16_t method = kStored);

}  // namespace quindle::test
