/*
 * Assembles ZIP archives in memory, field by field, from a description of their members and end
 * record. build_zip does the layout: it writes local headers and data to one buffer, gathers the
 * directory in a second, then joins them and adds the end record. The functions that return other
 * archives fill in a ZipSpec and hand it over. Member data comes from zlib or from hand-made
 * deflate blocks. Values the caller sets are written unchecked, so an archive may contradict
 * itself.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>

namespace quindle::test {

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;    // "PK\3\4"
constexpr uint32_t kCentralSignature = 0x02014B50;  // "PK\1\2"
constexpr uint32_t kEcdSignature = 0x06054B50;      // "PK\5\6"
constexpr int kRawDeflateWindowBits = -15;          // no zlib header, 32 KiB window

// Low byte first, and bits above the sixteenth are dropped. Through put32, 0x04034B50 becomes 50
// 4B 03 04.
void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}
void append(Bytes& out, const std::string& more) {
  out.insert(out.end(), more.begin(), more.end());
}

uint32_t crc_of(const Bytes& b) {
  return static_cast<uint32_t>(::crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

}  // namespace

Bytes deflate_raw(const Bytes& content, int level) {
  // Zeroed allocator fields make zlib use its own allocation functions.
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, kRawDeflateWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // The bound leaves room for the whole stream, so one call with Z_FINISH completes it and no loop
  // is needed.
  Bytes out(deflateBound(&z, static_cast<uLong>(content.size())) + 16);
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END ? out : Bytes{};  // an empty stream fails every test using it
}

// `block` must lie in 1 to 65535: zero would never advance through non-empty content, and a larger
// length does not fit its 16-bit field. Five bytes in blocks of 2 give blocks of 2, 2 and 1, 20
// bytes in all. Empty content still yields one final block, because the loop tests at its end.
Bytes deflate_stored_blocks(const Bytes& content, size_t block) {
  Bytes out;
  size_t pos = 0;
  do {
    const size_t n = std::min(block, content.size() - pos);
    const bool last = pos + n == content.size();
    out.push_back(last ? 0x01 : 0x00);  // BFINAL, BTYPE 00 (stored), padded to the byte
    put16(out, static_cast<uint32_t>(n));
    // The complement of the length, which inflaters check: a length of 3 is written 03 00 FC FF.
    put16(out, static_cast<uint32_t>(~n & 0xFFFF));
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(pos),
               content.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < content.size());
  return out;
}

// For 2.5 MiB the 1 MiB block is appended twice, then a flushed stream of 524288 zeros, then the
// end block. Size 0 gives the end block alone, which is a valid empty stream.
Bytes deflate_zeros(uint64_t size) {
  constexpr uint64_t kBlock = 1 << 20;
  // The bytes that deflate `n` zeros and end in a full flush: byte-aligned, with nothing to
  // refer back to, so the same bytes can follow themselves.
  const auto flushed = [](uint64_t n) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, kRawDeflateWindowBits, 9, Z_RLE) != Z_OK) return Bytes{};
    const Bytes zeros(static_cast<size_t>(n), 0);
    // The flush adds a marker of its own, and the spare bytes keep it from running out of output
    // space.
    Bytes out(deflateBound(&z, static_cast<uLong>(n)) + 64);
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Unlike Z_FINISH, a flush leaves the final-block bit clear, so more blocks may follow.
    // Success is therefore Z_OK, not Z_STREAM_END.
    const int result = deflate(&z, Z_FULL_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return result == Z_OK && z.avail_in == 0 ? out : Bytes{};
  };
  const Bytes block = flushed(kBlock);
  Bytes out;
  for (uint64_t n = 0; n + kBlock <= size; n += kBlock) append(out, block);
  if (size % kBlock != 0) append(out, flushed(size % kBlock));
  // A final fixed-Huffman block holding only its end code.
  out.push_back(0x03);
  // The end block takes ten bits: the final bit, two type bits and a seven-bit zero code, whose
  // last two bits fall in this byte.
  out.push_back(0x00);
  return out;
}

// Writes the comment's length but not the comment, which build_zip appends afterwards.
Bytes ecd_record(uint16_t disk_number, uint16_t cd_start_disk, uint16_t disk_entries,
                 uint16_t total_entries, uint32_t cd_size, uint32_t cd_offset,
                 uint16_t comment_length) {
  Bytes out;
  put32(out, kEcdSignature);
  put16(out, disk_number);
  put16(out, cd_start_disk);
  put16(out, disk_entries);
  put16(out, total_entries);
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, comment_length);
  return out;
}

Bytes build_zip(const ZipSpec& layout) {
  Bytes file;
  Bytes cd;
  for (const ZipMemberSpec& m : layout.members) {
    // Explicit data wins. An entry without a local header is not compressed, as its data is never
    // written, so its default compressed size is the plain length.
    const Bytes data =
        m.data ? *m.data : (!m.local || m.method != kDeflated ? m.content : deflate_raw(m.content));
    // Taken over the uncompressed content, even where `data` replaces the bytes written.
    const uint32_t crc = m.crc.value_or(crc_of(m.content));
    const uint32_t csize = m.compressed_size.value_or(static_cast<uint32_t>(data.size()));
    const uint32_t usize = m.uncompressed_size.value_or(static_cast<uint32_t>(m.content.size()));
    // Read before the header is appended, so it is where this member starts. After a first member
    // named "a" with 3 stored bytes and no extra field, the next offset is 30 + 1 + 3 = 34.
    const uint32_t offset = m.local_header_offset.value_or(static_cast<uint32_t>(file.size()));
    const std::string local_name = m.local_name.value_or(m.name);

    if (m.local) {
      put32(file, kLocalSignature);
      put16(file, m.version_needed | m.os_needed << 8);
      put16(file, m.flags);
      put16(file, m.method);
      put16(file, m.mod_time);
      put16(file, m.mod_date);
      put32(file, crc);
      put32(file, csize);
      put32(file, usize);
      put16(file, static_cast<uint32_t>(local_name.size()));
      put16(file, static_cast<uint32_t>(m.local_extra.size()));
      append(file, local_name);
      append(file, m.local_extra);
      append(file, data);
    }

    put32(cd, kCentralSignature);
    put16(cd, m.version_made | m.host_os << 8);
    put16(cd, m.version_needed | m.os_needed << 8);
    put16(cd, m.flags);
    put16(cd, m.method);
    put16(cd, m.mod_time);
    put16(cd, m.mod_date);
    put32(cd, crc);
    put32(cd, csize);
    put32(cd, usize);
    // An override changes only the stated length; the name, extra field and comment below are
    // written whole.
    put16(cd, m.name_length.value_or(static_cast<uint16_t>(m.name.size())));
    put16(cd, m.extra_length.value_or(static_cast<uint16_t>(m.extra.size())));
    put16(cd, m.comment_length.value_or(static_cast<uint16_t>(m.comment.size())));
    put16(cd, m.disk_start);
    put16(cd, m.internal_attributes);
    put32(cd, m.external_attributes);
    put32(cd, offset);
    append(cd, m.name);
    append(cd, m.extra);
    append(cd, m.comment);
  }
  append(file, layout.before_cd);
  append(cd, layout.cd_tail);
  // Measured after the stray bytes and before the directory is appended, so by default it points
  // at the first directory entry.
  const uint32_t cd_offset = layout.cd_offset.value_or(static_cast<uint32_t>(file.size()));
  append(file, cd);
  const uint16_t count = static_cast<uint16_t>(layout.members.size());
  append(file,
         ecd_record(layout.disk_number, layout.cd_start_disk, layout.disk_entries.value_or(count),
                    layout.total_entries.value_or(count),
                    layout.cd_size.value_or(static_cast<uint32_t>(cd.size())), cd_offset,
                    layout.comment_length.value_or(static_cast<uint16_t>(layout.comment.size()))));
  append(file, layout.comment);
  append(file, layout.after_ecd);
  return file;
}

Bytes overlapping_zip(const ZipMemberSpec& member, size_t entries) {
  ZipSpec layout;
  ZipMemberSpec first = member;
  // Compressed once here, since the copies need the compressed size; build_zip then reuses the
  // result.
  if (!first.data && first.method == kDeflated) first.data = deflate_raw(first.content);
  const Bytes& data = first.data ? *first.data : first.content;
  ZipMemberSpec copy = first;
  copy.local = false;
  // The copies drop their bytes, so many entries stay cheap; the sizes and CRC must then be stated
  // explicitly below.
  copy.data.reset();
  copy.content.clear();
  // Zero by default, because the first member's header opens the archive.
  copy.local_header_offset = first.local_header_offset.value_or(0);
  copy.compressed_size = first.compressed_size.value_or(static_cast<uint32_t>(data.size()));
  copy.uncompressed_size =
      first.uncompressed_size.value_or(static_cast<uint32_t>(member.content.size()));
  copy.crc = first.crc.value_or(crc_of(member.content));
  // The move comes after the last use of `data`, which refers into `first`.
  layout.members.push_back(std::move(first));
  // Three entries for "a" are named "a", "1.a" and "2.a"; a count of 0 or 1 gives just the first.
  for (size_t i = 1; i < entries; ++i) {
    copy.name = std::to_string(i) + "." + member.name;
    layout.members.push_back(copy);
  }
  return build_zip(layout);
}

Bytes zip64_field(const std::vector<uint64_t>& values, std::optional<uint32_t> disk) {
  Bytes field;
  put16(field, 0x0001);
  // The length leaves out the four bytes of id and length: two values give 16, or 20 with a disk
  // number.
  put16(field, static_cast<uint32_t>(values.size() * 8 + (disk ? 4 : 0)));
  for (const uint64_t value : values) {
    put32(field, static_cast<uint32_t>(value));
    put32(field, static_cast<uint32_t>(value >> 32));
  }
  if (disk) put32(field, *disk);
  return field;
}

ZipMemberSpec with_zip64_sizes(ZipMemberSpec member) {
  if (!member.data) {
    // Fixing the data now makes its compressed length known for the field, and build_zip writes
    // these same bytes.
    member.data = member.method == kDeflated ? deflate_raw(member.content) : member.content;
  }
  append(member.extra, zip64_field({member.content.size(), member.data->size()}));
  // All ones tells a reader to take the size from the ZIP64 field.
  member.compressed_size = 0xFFFFFFFF;
  member.uncompressed_size = 0xFFFFFFFF;
  return member;
}

Bytes simple_zip(const std::vector<std::pair<std::string, Bytes>>& members, uint16_t method) {
  ZipSpec layout;
  for (const auto& [name, content] : members) {
    ZipMemberSpec m;
    m.name = name;
    m.content = content;
    m.method = method;
    layout.members.push_back(m);
  }
  return build_zip(layout);
}

// Optional fields stay unset, which leaves build_zip to work out the true values.
ZipMemberSpec member(const std::string& name, const Bytes& content, uint16_t method) {
  ZipMemberSpec m;
  m.name = name;
  m.content = content;
  m.method = method;
  return m;
}

Bytes zip_of(std::vector<ZipMemberSpec> members) {
  ZipSpec layout;
  layout.members = std::move(members);
  return build_zip(layout);
}

}  // namespace quindle::test
