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
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "base/byte_view.h"
#include "zip/inflate_whole.h"

namespace quindle {

namespace {

constexpr size_t LOCAL_HEADER_SIZE = 30;
// Window bits for inflateInit2: a 32 KiB window over raw deflate data, without the zlib header
// and check value that ZIP members do not have.
constexpr int RAW_DEFLATE_WINDOW_BITS = -15;

// The offset of the first byte of the member's data, behind its local header, or -1 after a
// report. The archive is read at explicit offsets, so nothing of it is positioned.
[[nodiscard]] int64_t member_data_offset(ZipArchive& archive, const ZipEntry& entry) {
  uint8_t header[LOCAL_HEADER_SIZE];
  if (const uint8_t* held = zip_held_bytes(archive, entry.local_header_offset, sizeof header)) {
    std::memcpy(header, held, sizeof header);
  } else if (archive.source->read_at(entry.local_header_offset, header, sizeof header) !=
             sizeof header) {
    zip_report(*archive.sink, "Reading header", ZIP_CORRUPT, archive.zip_name);
    return -1;
  }
  const ByteView local(header, sizeof header);
  // The header was read, so its offset lies inside the file and the sum cannot overflow.
  return static_cast<int64_t>(entry.local_header_offset) + int64_t{LOCAL_HEADER_SIZE} +
         local.le16(26) + local.le16(28);
}

// Copies up to `size` bytes at `offset` into `buffer`, from memory when the archive holds them;
// the number copied.
[[nodiscard]] size_t read_member_bytes(const ZipArchive& archive, uint64_t offset, uint8_t* buffer,
                                       size_t size) {
  if (const uint8_t* held = zip_held_bytes(archive, offset, size)) {
    if (size != 0) std::memcpy(buffer, held, size);
    return size;
  }
  return archive.source->read_at(offset, buffer, size);
}

[[nodiscard]] int zip_read_stored(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer,
                                  uint32_t& written) {
  const int64_t data = member_data_offset(archive, entry);
  if (data < 0) return ZIP_ERR_IO;
  // No buffer holds more than 4 GiB: a larger member cannot be read whole.
  const bool readable = entry.compressed_size <= std::numeric_limits<uint32_t>::max();
  const size_t size = readable ? static_cast<size_t>(entry.compressed_size) : 0;
  // A member of 0 bytes counts as a failed read.
  const size_t got =
      size == 0 ? 0 : read_member_bytes(archive, static_cast<uint64_t>(data), buffer, size);
  written = static_cast<uint32_t>(got);
  if (size == 0 || got != size) {
    zip_report(*archive.sink, "Reading compressed data", ZIP_CORRUPT, archive.zip_name);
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

// Inflates `compressed_size` bytes of raw deflate data from `data` on into `buffer`; 0 only
// when the stream ends having produced exactly `uncompressed_size` bytes and every compressed
// byte was read.
[[nodiscard]] int zip_inflate(const ByteSource& source, uint64_t data, uint32_t compressed_size,
                              uint8_t* buffer, uint32_t uncompressed_size, uint32_t& written) {
  InflateStream z;
  z.stream.zalloc = Z_NULL;
  z.stream.zfree = Z_NULL;
  z.stream.opaque = Z_NULL;
  z.stream.next_in = Z_NULL;
  z.stream.avail_in = 0;
  z.stream.next_out = buffer;
  z.stream.avail_out = uncompressed_size;
  if (inflateInit2(&z.stream, RAW_DEFLATE_WINDOW_BITS) != Z_OK) return ZIP_ERR_IO;
  z.initialised = true;

  // One byte more than the largest chunk: the last chunk is offered with the byte behind it.
  std::vector<uint8_t> input;
  try {
    input.assign(INFLATE_CHUNK + 1, 0);
  } catch (const std::bad_alloc&) {
    return ZIP_ERR_IO;
  }

  uint32_t remaining = compressed_size;
  if (remaining == 0) return ZIP_ERR_IO;
  struct Written {  // what inflate wrote, on every way out
    const z_stream& stream;
    uint32_t& out;
    ~Written() { out = static_cast<uint32_t>(stream.total_out); }
  } record{z.stream, written};
  uint64_t position = data;
  for (;;) {
    const uint32_t want = std::min(remaining, INFLATE_CHUNK);
    // A short read at the end of the archive yields the bytes that are there, and every later
    // read none: the position only moves on by what was read.
    const auto got = static_cast<uint32_t>(source.read_at(position, input.data(), want));
    position += got;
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

// A source over the archive that takes what zip_open holds from memory: the zlib path reads
// the member exactly as it would read the file.
class HeldSource final : public ByteSource {
 public:
  explicit HeldSource(const ZipArchive& archive) : archive_(archive) {}
  [[nodiscard]] int64_t size() const override { return archive_.length; }
  [[nodiscard]] size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const override {
    return read_member_bytes(archive_, offset, buffer, n);
  }

 private:
  const ZipArchive& archive_;
};

}  // namespace

namespace zip_detail {

int inflate_zlib(const ByteSource& source, uint64_t data, uint32_t compressed_size, uint8_t* buffer,
                 uint32_t uncompressed_size, uint32_t& written) {
  written = 0;
  return zip_inflate(source, data, compressed_size, buffer, uncompressed_size, written);
}

int inflate_member(const ByteSource& source, const uint8_t* held, uint64_t data,
                   uint32_t compressed_size, uint8_t* buffer, uint32_t uncompressed_size,
                   uint32_t& written) {
  // The whole member in one call when every compressed byte is in the file; accepted only when
  // the zlib path would give the same bytes and the same success.
  const int64_t length = source.size();
  if (compressed_size != 0 && uncompressed_size != 0 && length >= 0 &&
      data + compressed_size <= static_cast<uint64_t>(length) &&
      inflate_whole_possible(compressed_size, uncompressed_size)) {
    std::vector<uint8_t> scratch;
    const uint8_t* input = held;
    if (input == nullptr) {
      try {
        scratch.resize(compressed_size);
        if (source.read_at(data, scratch.data(), compressed_size) == compressed_size) {
          input = scratch.data();
        }
      } catch (const std::bad_alloc&) {
        input = nullptr;
      }
    }
    if (input != nullptr) {
      const InflateWhole whole = inflate_whole(input, compressed_size, buffer, uncompressed_size);
      if (whole == InflateWhole::ACCEPTED) {
        written = uncompressed_size;
        return ZIP_OK;
      }
      // What the fast path wrote goes, so that the zlib path leaves exactly its own bytes.
      if (whole == InflateWhole::WROTE) std::memset(buffer, 0, uncompressed_size);
    }
  }
  return inflate_zlib(source, data, compressed_size, buffer, uncompressed_size, written);
}

}  // namespace zip_detail

int zip_extract(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer, uint32_t& written) {
  written = 0;
  // Counted before any test: a refused member is still walked over a buffer of this size.
  archive.extracted += entry.uncompressed_size;
  switch (entry.method) {
    case 0:  // stored; not subject to the version, OS and disk tests
      if (entry.compressed_size != entry.uncompressed_size) {
        zip_report(*archive.sink, "Wrong uncompressed size in store compression", ZIP_CORRUPT,
                   archive.zip_name);
        return ZIP_ERR_CORRUPT;
      }
      return zip_read_stored(archive, entry, buffer, written);
    case 8: {  // deflated
      // Whatever system made the member (the high byte): deflate itself is the same everywhere.
      if (entry.version_needed > ZIP_VERSION_EXTRACTED) {
        zip_report(*archive.sink, "Version too new", ZIP_UNSUPPORTED, archive.zip_name);
        return ZIP_ERR_UNSUPPORTED;
      }
      if (entry.disk_start != archive.disk_number) {
        zip_report(*archive.sink, "Cannot span disks", ZIP_UNSUPPORTED, archive.zip_name);
        return ZIP_ERR_UNSUPPORTED;
      }
      const int64_t data = member_data_offset(archive, entry);
      if (data < 0) return ZIP_ERR_IO;
      const auto offset = static_cast<uint64_t>(data);
      constexpr uint64_t MOST = std::numeric_limits<uint32_t>::max();
      const HeldSource source(archive);
      // No buffer holds more than 4 GiB, and no deflate stream for it needs that many bytes.
      if (entry.compressed_size > MOST || entry.uncompressed_size > MOST ||
          zip_detail::inflate_member(source, zip_held_bytes(archive, offset, entry.compressed_size),
                                     offset, static_cast<uint32_t>(entry.compressed_size), buffer,
                                     static_cast<uint32_t>(entry.uncompressed_size),
                                     written) != ZIP_OK) {
        zip_report(*archive.sink, "Inflating compressed data", ZIP_CORRUPT, archive.zip_name);
        return ZIP_ERR_CORRUPT;
      }
      return ZIP_OK;
    }
    default:
      zip_report(*archive.sink, "Compression method unsupported", ZIP_UNSUPPORTED,
                 archive.zip_name);
      return ZIP_ERR_UNSUPPORTED;
  }
}

bool zip_refused_before(const ZipArchive& archive, const ZipEntry& entry) {
  return entry.method == 8 && (entry.version_needed > 20 || entry.os_needed != 0 ||
                               entry.header.disk_start != archive.disk_number);
}

uint64_t zip_extract_allowance(int64_t archive_length, uint64_t member_limit) {
  const uint64_t length = archive_length < 0 ? 0 : static_cast<uint64_t>(archive_length);
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  if (length > (most - member_limit) / DEFLATE_MAX_RATIO) return most;
  return length * DEFLATE_MAX_RATIO + member_limit;
}

bool zip_may_extract(const ZipArchive& archive, uint64_t size, uint64_t member_limit) {
  const uint64_t allowance = zip_extract_allowance(archive.length, member_limit);
  return archive.extracted <= allowance && size <= allowance - archive.extracted;
}

}  // namespace quindle
