// ZIP archives: the end-of-central-directory record, the central directory and its entries.
// Only single-disk archives are accepted. Every problem is reported on standard output as
//   Error in zipfile <name>
//   <message>
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/message_sink.h"

namespace quindle {

// One central-directory file header as decoded (46 bytes, then the name).
struct ZipEntry {
  uint32_t signature = 0;  // stored, never tested
  uint8_t version_made = 0;
  uint8_t host_os = 0;
  uint8_t version_needed = 0;
  uint8_t os_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t mod_time = 0;
  uint16_t mod_date = 0;
  uint32_t crc = 0;  // the member's CRC-32 as the archive records it
  // These four are 64-bit where the archive has them: a header field holding 0xFFFFFFFF
  // (0xFFFF for disk_start) takes its value from the entry's ZIP64 extended information extra
  // field when that holds it, and keeps the header's value otherwise.
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  uint16_t file_comment_length = 0;
  uint32_t disk_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint64_t local_header_offset = 0;
  // The same four as the 46-byte header holds them.
  struct HeaderFields {
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t disk_start = 0;
    uint32_t local_header_offset = 0;
  } header;
  bool zip64 = false;  // one of the four differs from the header's
  // The name_length bytes that follow the header. Read as a C string (c_str()), so a name
  // holding a zero byte reads shorter.
  std::string name;
};

struct ZipArchive {
  std::string zip_name;  // the path given to zip_open, printed in every report
  // The archive's bytes, read at explicit offsets (open from zip_open to zip_close), and where
  // its reports go.
  std::unique_ptr<ByteSource> source;
  MessageSink* sink = nullptr;
  int64_t length = 0;  // the file length; 64-bit, so files past 2 GiB are searched too
  // The end of the file as read once by zip_open: held_size bytes from file offset
  // held_offset on (the whole file when it is small). The directory and the members inside
  // it are taken from here instead of being read again.
  std::unique_ptr<uint8_t[]> held;
  uint64_t held_offset = 0;
  size_t held_size = 0;
  // The ECD record and what follows it (the comment), at most the 22 + 65535 bytes a record
  // with the longest comment can take, so stray bytes behind it cost no memory.
  std::vector<uint8_t> ecd;
  uint32_t ecd_length = 0;  // bytes in ecd
  std::vector<uint8_t> cd;  // the whole central directory, cd_size bytes
  // Next header to decode; once it reaches cd_size the walk is over (it never wraps).
  uint32_t cd_pos = 0;
  ZipEntry entry;  // the current entry, overwritten by every zip_next_entry
  // The stated sizes of the members extracted so far, held against zip_extract_allowance.
  uint64_t extracted = 0;
  uint32_t ecd_signature = 0;
  uint16_t disk_number = 0;
  uint16_t cd_start_disk = 0;
  uint16_t disk_entries = 0;
  uint16_t total_entries = 0;
  uint32_t cd_size = 0;
  uint32_t cd_offset = 0;
  uint16_t comment_length = 0;
  size_t comment = 0;  // offset of the archive comment in ecd
};

// The messages of the ZIP code's reports.
inline constexpr const char* ZIP_CORRUPT = "The zipfile seems to be corrupt, please check it";
inline constexpr const char* ZIP_FILESYSTEM =
    "Your filesystem seems to be corrupt, please check it";
inline constexpr const char* ZIP_UNSUPPORTED =
    "The format of this zipfile is not supported, please recompress it";

// Writes "Error in zipfile %s\n%s\n" with `name` and `message` to `sink` (standard output).
// `detail` names the failing step; it is not printed.
void zip_report(MessageSink& sink, const char* detail, const char* message,
                const std::string& name);

// Opens the archive whose bytes come from `source` (a null source is a file that could not be
// opened), named `name` in the reports, and loads its central directory, or reports to `sink`
// and returns nullptr. Its later reports go to `sink` too.
[[nodiscard]] std::unique_ptr<ZipArchive> zip_open(std::unique_ptr<ByteSource> source,
                                                   const std::string& name, MessageSink& sink);
// The next entry (owned by the archive, valid until the next call), or nullptr at the end of
// the directory or after a report. Folder entries (a name ending in '/', 0 bytes) are passed
// over as if absent.
[[nodiscard]] const ZipEntry* zip_next_entry(ZipArchive& archive);
// The `size` bytes at file offset `offset` when zip_open holds all of them in memory, else
// nullptr.
[[nodiscard]] const uint8_t* zip_held_bytes(const ZipArchive& archive, uint64_t offset,
                                            uint64_t size);
// Closes the source and releases the archive.
void zip_close(std::unique_ptr<ZipArchive> archive);

}  // namespace quindle
