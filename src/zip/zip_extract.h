// Extraction of one ZIP member (stored, or deflated through zlib's raw inflate) into memory.
#pragma once

#include <cstdint>

#include "zip/zip_archive.h"

namespace quindle {

inline constexpr int ZIP_OK = 0;
inline constexpr int ZIP_ERR_IO = -1;           // positioning or reading failed
inline constexpr int ZIP_ERR_UNSUPPORTED = -2;  // method, version or disk
inline constexpr int ZIP_ERR_CORRUPT = -3;      // sizes differ, or decompression failed

// The newest format version (version needed to extract, low byte) a deflated member may ask
// for: 4.5, the ZIP64 sizes. Later versions mean methods or encryption this code lacks.
inline constexpr uint8_t ZIP_VERSION_EXTRACTED = 45;

// Extracts `entry` into `buffer`, which has room for entry.uncompressed_size bytes; 0 on
// success, otherwise a negative code after a report. A deflated member is inflated whole in
// one call where that gives what the chunked zlib path gives, else through that path. The
// CRC-32 the archive records is not compared here: the caller does that.
// `written` receives how many bytes from the start of the buffer hold what the extraction
// wrote; the bytes behind them are zero when they were zero before the call, and undefined
// otherwise. The member's stated size is added to archive.extracted, whatever the outcome.
[[nodiscard]] int zip_extract(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer,
                              uint32_t& written);

// Whether versions before this one refused the member unread: a deflated member needing a format
// version above 2.0, naming an operating system in the high byte of its version needed, or on
// another disk (judged on the header's own fields). Such a member was walked as zeros of its
// size, and datfiles made then hold that fingerprint.
[[nodiscard]] bool zip_refused_before(const ZipArchive& archive, const ZipEntry& entry);

// How many bytes the members of an archive of `archive_length` bytes may be given together:
// what its bytes can hold at the densest deflate gives, plus one member of `member_limit`
// bytes. A sound archive never reaches it; a directory whose entries point at one member over
// and over cannot have it inflated (and walked) over and over.
[[nodiscard]] uint64_t zip_extract_allowance(int64_t archive_length, uint64_t member_limit);
// Whether a member of `size` bytes still fits in the archive's allowance beside what was
// extracted from it so far.
[[nodiscard]] bool zip_may_extract(const ZipArchive& archive, uint64_t size, uint64_t member_limit);

// The two ways a deflated member is inflated, open to the tests and the fuzz target that hold
// the fast one to the reference. Both read `compressed_size` bytes of raw deflate data from
// offset `data` of `source`, write at most `uncompressed_size` bytes into `buffer` and return
// ZIP_OK or ZIP_ERR_IO; `written` receives how many bytes from the start they wrote.
namespace zip_detail {

// The reference: zlib's raw inflate, fed in chunks of INFLATE_CHUNK bytes.
[[nodiscard]] int inflate_zlib(const ByteSource& source, uint64_t data, uint32_t compressed_size,
                               uint8_t* buffer, uint32_t uncompressed_size, uint32_t& written);
// The whole member in one call where that is sure to give the reference's result, else the
// reference from the start; bytes behind `written` are then as zip_extract leaves them. `held` is
// the compressed bytes when the caller has them in memory, else nullptr.
[[nodiscard]] int inflate_member(const ByteSource& source, const uint8_t* held, uint64_t data,
                                 uint32_t compressed_size, uint8_t* buffer,
                                 uint32_t uncompressed_size, uint32_t& written);

}  // namespace zip_detail

}  // namespace quindle
