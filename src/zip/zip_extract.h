// Extraction of one ZIP member (stored, or deflated through zlib's raw inflate) into memory.
#pragma once

#include <cstdint>

#include "zip/zip_archive.h"

namespace quindle {

inline constexpr int ZIP_OK = 0;
inline constexpr int ZIP_ERR_IO = -1;           // positioning or reading failed
inline constexpr int ZIP_ERR_UNSUPPORTED = -2;  // method, version, OS byte or disk
inline constexpr int ZIP_ERR_CORRUPT = -3;      // sizes differ, or decompression failed

// Extracts `entry` into `buffer`, which has room for entry.uncompressed_size bytes; 0 on
// success, otherwise a negative code after a report. Writes nothing behind what it extracted.
[[nodiscard]] int zip_extract(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer);
// The same, with the whole member inflated in one call where that gives the same result.
// `written` receives how many bytes from the start of the buffer hold what the extraction
// wrote; the bytes behind them are zero when they were zero before the call, and undefined
// otherwise.
[[nodiscard]] int zip_extract(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer,
                              uint32_t& written);

// The two ways a deflated member is inflated, open to the tests and the fuzz target that hold
// the fast one to the reference. Both read `compressed_size` bytes of raw deflate data from
// offset `data` of `source`, write at most `uncompressed_size` bytes into `buffer` and return
// ZIP_OK or ZIP_ERR_IO; `written` receives how many bytes from the start they wrote.
namespace zip_detail {

// The reference: zlib's raw inflate, fed in chunks of 16384 bytes.
[[nodiscard]] int inflate_zlib(const ByteSource& source, uint64_t data, uint32_t compressed_size,
                               uint8_t* buffer, uint32_t uncompressed_size, uint32_t& written);
// The whole member in one call where that is sure to give the reference's result, else the
// reference from the start; bytes behind `written` are then as zip_extract's four-argument
// form leaves them. `held` is the compressed bytes when the caller has them in memory, else
// nullptr.
[[nodiscard]] int inflate_member(const ByteSource& source, const uint8_t* held, uint64_t data,
                                 uint32_t compressed_size, uint8_t* buffer,
                                 uint32_t uncompressed_size, uint32_t& written);

}  // namespace zip_detail

}  // namespace quindle
