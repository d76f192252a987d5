// ZIP member extraction: stored members are read straight into the caller's buffer, deflated
// ones are inflated (raw deflate, no zlib header) straight into it.
//
// Local file header (30 bytes, then name, extra field and the member's data):
//   0  u32  signature 50 4B 03 04 (not tested)
//   4  ...  version, flags, method, time, date, CRC-32, sizes (not used)
//  26  u16  file-name length       } the data start behind these two, which may differ from
//  28  u16  extra-field length     } the central directory's
#include "zip/zip_extract.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "image/bytes.h"

namespace quindle {

namespace {

constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kChunk = 16384;

constexpr const char* kCorrupt = "The zipfile seems to be corrupt, please check it";
constexpr const char* kUnsupported =
    "The format of this zipfile is not supported, please recompress it";

// Positions the archive file at the first byte of the member's data; 0 or -1 after a report.
[[nodiscard]] int zip_seek_data(ZipArchive& archive, const ZipEntry& entry) {
  std::FILE* f = archive.file.get();
  if (!platform::seek(f, entry.local_header_offset, SEEK_SET)) {
    zip_report("Seeking to header", kCorrupt, archive.zip_name);
    return ZIP_ERR_IO;
  }
  uint8_t header[kLocalHeaderSize];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) {
    zip_report("Reading header", kCorrupt, archive.zip_name);
    return ZIP_ERR_IO;
  }
  const ByteView local(header, sizeof header);
  const int64_t data = int64_t{entry.local_header_offset} + int64_t{kLocalHeaderSize} +
                       local.le16(26) + local.le16(28);
  if (!platform::seek(f, data, SEEK_SET)) {
    zip_report("Seeking to compressed data", kCorrupt, archive.zip_name);
    return ZIP_ERR_IO;
  }
  return ZIP_OK;
}

[[nodiscard]] int zip_read_stored(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer) {
  if (zip_seek_data(archive, entry) != ZIP_OK) return ZIP_ERR_IO;
  const size_t size = entry.compressed_size;
  // A member of 0 bytes counts as a failed read.
  if (size == 0 || std::fread(buffer, 1, size, archive.file.get()) != size) {
    zip_report("Reading compressed data", kCorrupt, archive.zip_name);
    return ZIP_ERR_IO;
  }
  return ZIP_OK;
}

// Ends the stream on every path once it was initialised.
struct InflateStream {
  z_stream stream{};
  bool initialised = false;
  ~InflateStream() {
    if (initialised) inflateEnd(&stream);
  }
};

// Inflates `compressed_size` bytes of raw deflate data from the file's position into `buffer`;
// 0 only when the stream ends having produced exactly `uncompressed_size` bytes and every
// compressed byte was read.
[[nodiscard]] int zip_inflate(std::FILE* file, uint32_t compressed_size, uint8_t* buffer,
                              uint32_t uncompressed_size) {
  InflateStream z;
  z.stream.zalloc = Z_NULL;
  z.stream.zfree = Z_NULL;
  z.stream.opaque = Z_NULL;
  z.stream.next_in = Z_NULL;
  z.stream.avail_in = 0;
  z.stream.next_out = buffer;
  z.stream.avail_out = uncompressed_size;
  if (inflateInit2(&z.stream, -15) != Z_OK) return ZIP_ERR_IO;
  z.initialised = true;

  // One byte more than the largest chunk: the last chunk is offered with the byte behind it.
  std::vector<uint8_t> input;
  try {
    input.assign(kChunk + 1, 0);
  } catch (const std::bad_alloc&) {
    return ZIP_ERR_IO;
  }

  uint32_t remaining = compressed_size;
  if (remaining == 0) return ZIP_ERR_IO;
  for (;;) {
    const uint32_t want = std::min(remaining, kChunk);
    const uint32_t got = static_cast<uint32_t>(std::fread(input.data(), 1, want, file));
    remaining -= got;
    z.stream.next_in = input.data();
    z.stream.avail_in = remaining == 0 ? got + 1 : got;
    const int result = inflate(&z.stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      z.initialised = false;
      if (inflateEnd(&z.stream) != Z_OK) return ZIP_ERR_IO;
      return z.stream.avail_out == 0 && remaining == 0 ? ZIP_OK : ZIP_ERR_IO;
    }
    // A stream still open after the whole member was offered is cut short; a read that
    // delivers nothing makes inflate stop with an error, so the loop cannot spin.
    if (result != Z_OK || remaining == 0) return ZIP_ERR_IO;
  }
}

}  // namespace

int zip_extract(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer) {
  switch (entry.method) {
    case 0:  // stored; not subject to the version, OS and disk tests
      if (entry.compressed_size != entry.uncompressed_size) {
        zip_report("Wrong uncompressed size in store compression", kCorrupt, archive.zip_name);
        return ZIP_ERR_CORRUPT;
      }
      return zip_read_stored(archive, entry, buffer);
    case 8:  // deflated
      if (entry.version_needed > 20) {
        zip_report("Version too new", kUnsupported, archive.zip_name);
        return ZIP_ERR_UNSUPPORTED;
      }
      if (entry.os_needed != 0) {
        zip_report("OS not supported", kUnsupported, archive.zip_name);
        return ZIP_ERR_UNSUPPORTED;
      }
      if (entry.disk_start != archive.disk_number) {
        zip_report("Cannot span disks", kUnsupported, archive.zip_name);
        return ZIP_ERR_UNSUPPORTED;
      }
      if (zip_seek_data(archive, entry) != ZIP_OK) return ZIP_ERR_IO;
      if (zip_inflate(archive.file.get(), entry.compressed_size, buffer, entry.uncompressed_size) !=
          ZIP_OK) {
        zip_report("Inflating compressed data", kCorrupt, archive.zip_name);
        return ZIP_ERR_CORRUPT;
      }
      return ZIP_OK;
    default:
      zip_report("Compression method unsupported", kUnsupported, archive.zip_name);
      return ZIP_ERR_UNSUPPORTED;
  }
}

}  // namespace quindle
