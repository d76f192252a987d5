// ZIP archive directory. Little-endian throughout; offsets are from the start of each record.
//
// End of central directory (ECD), found by searching backwards from 22 bytes before the end:
//   0  u32  signature 50 4B 05 06     12  u32  cd_size
//   4  u16  disk_number               16  u32  cd_offset (from the start of the file)
//   6  u16  cd_start_disk             20  u16  comment_length
//   8  u16  disk_entries              22  ...  comment
//  10  u16  total_entries
//
// Central directory file header (46 bytes, then name, extra field, comment):
//   0  u32  signature 50 4B 01 02     24  u32  uncompressed_size
//   4  u8   version made, 5 u8 os     28  u16  name_length
//   6  u8   version needed, 7 u8 os   30  u16  extra_length
//   8  u16  flags                     32  u16  file_comment_length
//  10  u16  method                    34  u16  disk_start
//  12  u16  mod_time, 14 u16 mod_date 36  u16  internal_attributes
//  16  u32  crc                       38  u32  external_attributes
//  20  u32  compressed_size           42  u32  local_header_offset
//
// ZIP64 extended information extra field (header id 0x0001, in the entry's extra field as
// blocks of u16 id, u16 data size, data): u64 uncompressed size, u64 compressed size, u64 local
// header offset, u32 disk start, in this order, each present only when its header field holds
// 0xFFFFFFFF (0xFFFF for the disk).
#include "zip/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_view.h"

namespace quindle {

namespace {

constexpr uint32_t ECD_SIGNATURE = 0x06054B50;  // "PK\5\6", read little-endian
constexpr size_t ECD_SIZE = 22;
constexpr size_t ECD_MAX_SIZE = ECD_SIZE + 0xFFFF;  // the record with the longest comment
constexpr size_t HEADER_SIZE = 46;
// The signature search reads the file backwards in blocks of this many candidate positions.
constexpr int64_t SEARCH_BLOCK = 65536;

[[nodiscard]] bool read_exact(const ByteSource& source, int64_t offset, uint8_t* data,
                              size_t size) {
  return size != 0 && offset >= 0 &&
         source.read_at(static_cast<uint64_t>(offset), data, size) == size;
}

// An archive up to this size is read whole with the first read; of a larger one the first read
// takes the last TAIL_SIZE bytes, which hold the ECD record with the longest comment.
constexpr int64_t WHOLE_FILE_SIZE = 1 << 20;
constexpr int64_t TAIL_SIZE = static_cast<int64_t>(ECD_MAX_SIZE) + 3;

// The highest position from `high` down to `low` where the ECD signature begins in `view`,
// whose first byte is at file offset `base`; -1 when there is none.
[[nodiscard]] int64_t search_signature(const ByteView& view, int64_t base, int64_t high,
                                       int64_t low) {
  for (int64_t p = high; p >= low; --p) {
    if (view.le32(static_cast<size_t>(p - base)) == ECD_SIGNATURE) return p;
  }
  return -1;
}

// The position of the ECD signature nearest to the end of the file that still leaves room for
// the record's 22 bytes, or -1 when there is none or the file cannot be read. The held tail is
// searched first; below it the file is read backwards in bounded blocks. Either way the match
// is the one that searching ever larger windows from the end finds.
[[nodiscard]] int64_t find_ecd_position(const ZipArchive& archive) {
  const int64_t length = archive.length;
  int64_t high = length - static_cast<int64_t>(ECD_SIZE);  // highest candidate position
  const auto held_offset = static_cast<int64_t>(archive.held_offset);
  if (high >= held_offset) {
    const ByteView held(archive.held.get(), archive.held_size);
    const int64_t found = search_signature(held, held_offset, high, held_offset);
    if (found >= 0) return found;
    high = held_offset - 1;
  }
  std::vector<uint8_t> block;
  while (high >= 0) {
    const int64_t low = std::max<int64_t>(0, high - SEARCH_BLOCK + 1);
    const size_t count = static_cast<size_t>(high - low + 1) + 3;  // ends before length - 18
    block.resize(count);
    if (!read_exact(*archive.source, low, block.data(), count)) return -1;
    const int64_t found = search_signature(ByteView(block.data(), count), low, high, low);
    if (found >= 0) return found;
    high = low - 1;
  }
  return -1;
}

// Copies `size` bytes at `offset` into `out`, from the held tail when it has them.
[[nodiscard]] bool read_bytes(const ZipArchive& archive, int64_t offset, uint8_t* out,
                              size_t size) {
  if (offset < 0) return false;
  if (const uint8_t* held = zip_held_bytes(archive, static_cast<uint64_t>(offset), size)) {
    if (size == 0) return false;
    std::memcpy(out, held, size);
    return true;
  }
  return read_exact(*archive.source, offset, out, size);
}

// Fills `ecd` and `ecd_length` from the record found by the search.
[[nodiscard]] bool find_ecd(ZipArchive& archive) {
  const int64_t position = find_ecd_position(archive);
  if (position < 0) return false;
  const size_t size =
      static_cast<size_t>(std::min<int64_t>(archive.length - position, ECD_MAX_SIZE));
  archive.ecd.assign(size, 0);
  if (!read_bytes(archive, position, archive.ecd.data(), size)) return false;
  archive.ecd_length = static_cast<uint32_t>(size);
  return true;
}

// The first read of the archive: the whole file when it is small, else its tail. A read that
// comes up short holds nothing, and the search then reads the file itself, as it would have.
void read_held(ZipArchive& archive) {
  const int64_t size = archive.length <= WHOLE_FILE_SIZE ? archive.length : TAIL_SIZE;
  const int64_t offset = archive.length - size;
  archive.held = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  if (!read_exact(*archive.source, offset, archive.held.get(), static_cast<size_t>(size))) {
    archive.held.reset();
    archive.held_offset = static_cast<uint64_t>(archive.length);
    archive.held_size = 0;
    return;
  }
  archive.held_offset = static_cast<uint64_t>(offset);
  archive.held_size = static_cast<size_t>(size);
}

std::unique_ptr<ZipArchive> open_archive(std::unique_ptr<ByteSource> source,
                                         const std::string& path, MessageSink& sink) {
  auto archive = std::unique_ptr<ZipArchive>(new (std::nothrow) ZipArchive);
  if (!archive) return nullptr;

  if (!source) {
    zip_report(sink, "Opening for reading", ZIP_FILESYSTEM, path);
    return nullptr;
  }
  archive->source = std::move(source);
  archive->sink = &sink;
  archive->length = archive->source->size();
  if (archive->length < 0) {
    zip_report(sink, "Get file size", ZIP_FILESYSTEM, path);
    return nullptr;
  }
  if (archive->length == 0) {
    zip_report(sink, "Empty file", ZIP_CORRUPT, path);
    return nullptr;
  }
  read_held(*archive);
  if (!find_ecd(*archive)) {
    zip_report(sink, "Reading ECD (end of central directory)", ZIP_CORRUPT, path);
    return nullptr;
  }

  const ByteView ecd(archive->ecd.data(), archive->ecd.size());
  archive->ecd_signature = ecd.le32(0);
  archive->disk_number = ecd.le16(4);
  archive->cd_start_disk = ecd.le16(6);
  archive->disk_entries = ecd.le16(8);
  archive->total_entries = ecd.le16(10);
  archive->cd_size = ecd.le32(12);
  archive->cd_offset = ecd.le32(16);
  archive->comment_length = ecd.le16(20);
  archive->comment = ECD_SIZE;

  // An archive without entries is refused like one spanning disks.
  if (archive->disk_number != archive->cd_start_disk ||
      archive->disk_entries != archive->total_entries || archive->total_entries == 0) {
    zip_report(sink, "Cannot span disks", ZIP_UNSUPPORTED, path);
    return nullptr;
  }
  // A directory that is empty or larger than what the file holds behind cd_offset cannot be
  // read whole; refuse it before allocating what the ECD claims.
  const int64_t available = archive->length - static_cast<int64_t>(archive->cd_offset);
  if (archive->cd_size == 0 || static_cast<int64_t>(archive->cd_size) > available) {
    zip_report(sink, "Reading central directory", ZIP_CORRUPT, path);
    return nullptr;
  }
  archive->cd.assign(archive->cd_size, 0);
  if (!read_bytes(*archive, archive->cd_offset, archive->cd.data(), archive->cd.size())) {
    zip_report(sink, "Reading central directory", ZIP_CORRUPT, path);
    return nullptr;
  }

  archive->cd_pos = 0;
  archive->entry.name.clear();
  archive->zip_name = path;
  return archive;
}

}  // namespace

void zip_report(MessageSink& sink, const char* /*detail*/, const char* message,
                const std::string& name) {
  sink.print(Stream::OUT, "Error in zipfile %s\n%s\n", name.c_str(), message);
}

std::unique_ptr<ZipArchive> zip_open(std::unique_ptr<ByteSource> source, const std::string& name,
                                     MessageSink& sink) {
  try {
    return open_archive(std::move(source), name, sink);
  } catch (const std::bad_alloc&) {
    return nullptr;  // allocation failures end the open without a report
  }
}

const uint8_t* zip_held_bytes(const ZipArchive& archive, uint64_t offset, uint64_t size) {
  if (archive.held == nullptr || offset < archive.held_offset) return nullptr;
  const uint64_t start = offset - archive.held_offset;
  if (start > archive.held_size || size > archive.held_size - start) return nullptr;
  return archive.held.get() + start;
}

namespace {

constexpr uint16_t ZIP64_FIELD_ID = 0x0001;
constexpr uint32_t ZIP64_SENTINEL = 0xFFFFFFFF;
constexpr uint16_t ZIP64_DISK_SENTINEL = 0xFFFF;

// Takes the header's four values into the entry, replacing each one that holds the ZIP64
// sentinel by the ZIP64 field's value when the entry's extra field (at `extra` in the directory,
// read only as far as the directory goes) has one. A field too short for a value leaves that
// value and the ones after it as the header has them.
void apply_zip64_field(const ByteView& cd, size_t extra, ZipEntry& e) {
  e.compressed_size = e.header.compressed_size;
  e.uncompressed_size = e.header.uncompressed_size;
  e.disk_start = e.header.disk_start;
  e.local_header_offset = e.header.local_header_offset;
  const bool wanted =
      e.header.uncompressed_size == ZIP64_SENTINEL || e.header.compressed_size == ZIP64_SENTINEL ||
      e.header.local_header_offset == ZIP64_SENTINEL || e.header.disk_start == ZIP64_DISK_SENTINEL;
  if (!wanted || extra > cd.size()) return;
  const size_t extra_end = extra + std::min<size_t>(e.extra_length, cd.size() - extra);
  for (size_t at = extra; at + 4 <= extra_end;) {
    const uint16_t id = cd.le16(at);
    const size_t size = cd.le16(at + 2);
    const size_t data = at + 4;
    if (size > extra_end - data) return;  // a block cut short holds nothing
    if (id != ZIP64_FIELD_ID) {
      at = data + size;
      continue;
    }
    size_t field = data;
    const size_t field_end = data + size;
    const auto take64 = [&](uint64_t& value) {
      if (field_end - field < 8) return false;
      value = uint64_t{cd.le32(field)} | uint64_t{cd.le32(field + 4)} << 32;
      field += 8;
      return true;
    };
    if (e.header.uncompressed_size == ZIP64_SENTINEL && !take64(e.uncompressed_size)) return;
    if (e.header.compressed_size == ZIP64_SENTINEL && !take64(e.compressed_size)) return;
    if (e.header.local_header_offset == ZIP64_SENTINEL && !take64(e.local_header_offset)) return;
    if (e.header.disk_start == ZIP64_DISK_SENTINEL && field_end - field >= 4) {
      e.disk_start = cd.le32(field);
    }
    return;  // only the first ZIP64 field counts
  }
}

// Decodes the header at cd_pos into the archive's entry and moves cd_pos behind it; nullptr at
// the end of the directory or after a report.
[[nodiscard]] const ZipEntry* decode_entry(ZipArchive& archive) {
  const uint32_t cd_size = static_cast<uint32_t>(archive.cd.size());
  if (archive.cd_pos >= cd_size) return nullptr;
  const ByteView cd(archive.cd.data(), archive.cd.size());
  const size_t pos = archive.cd_pos;
  // The header and its name must fit in what remains; extra field and comment need not.
  if (!cd.has(pos, HEADER_SIZE) || !cd.has(pos + HEADER_SIZE, cd.le16(pos + 28))) {
    zip_report(*archive.sink, "Invalid filename length in directory", ZIP_CORRUPT,
               archive.zip_name);
    return nullptr;
  }

  ZipEntry& e = archive.entry;
  e.signature = cd.le32(pos);
  e.version_made = cd.u8(pos + 4);
  e.host_os = cd.u8(pos + 5);
  e.version_needed = cd.u8(pos + 6);
  e.os_needed = cd.u8(pos + 7);
  e.flags = cd.le16(pos + 8);
  e.method = cd.le16(pos + 10);
  e.mod_time = cd.le16(pos + 12);
  e.mod_date = cd.le16(pos + 14);
  e.crc = cd.le32(pos + 16);
  e.header.compressed_size = cd.le32(pos + 20);
  e.header.uncompressed_size = cd.le32(pos + 24);
  e.name_length = cd.le16(pos + 28);
  e.extra_length = cd.le16(pos + 30);
  e.file_comment_length = cd.le16(pos + 32);
  e.header.disk_start = cd.le16(pos + 34);
  e.internal_attributes = cd.le16(pos + 36);
  e.external_attributes = cd.le32(pos + 38);
  e.header.local_header_offset = cd.le32(pos + 42);
  apply_zip64_field(cd, pos + HEADER_SIZE + e.name_length, e);
  e.zip64 = e.compressed_size != e.header.compressed_size ||
            e.uncompressed_size != e.header.uncompressed_size ||
            e.disk_start != e.header.disk_start ||
            e.local_header_offset != e.header.local_header_offset;

  try {
    e.name.assign(reinterpret_cast<const char*>(cd.data() + pos + HEADER_SIZE), e.name_length);
  } catch (const std::bad_alloc&) {
    // Without its name the entry cannot be handled: end the walk as at the end of the directory.
    e.name.clear();
    archive.cd_pos = cd_size;
    return nullptr;
  }

  // Past the end of the directory the walk ends at the next call; clamping keeps it from wrapping.
  const uint64_t next =
      uint64_t{pos} + HEADER_SIZE + e.name_length + e.extra_length + e.file_comment_length;
  archive.cd_pos = static_cast<uint32_t>(std::min<uint64_t>(next, cd_size));
  return &e;
}

// A folder entry holds no member: its name (as read, up to a zero byte) ends in '/' and it has
// no bytes. One of the same name with bytes is a member like any other.
[[nodiscard]] bool is_folder(const ZipEntry& entry) {
  const size_t length = std::strlen(entry.name.c_str());
  return length != 0 && entry.name[length - 1] == '/' && entry.uncompressed_size == 0;
}

}  // namespace

const ZipEntry* zip_next_entry(ZipArchive& archive) {
  const ZipEntry* entry = decode_entry(archive);
  while (entry != nullptr && is_folder(*entry)) entry = decode_entry(archive);
  return entry;
}

void zip_close(std::unique_ptr<ZipArchive> archive) {
  archive.reset();
}

}  // namespace quindle
