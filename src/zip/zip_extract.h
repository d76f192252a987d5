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
// success, otherwise a negative code after a report.
[[nodiscard]] int zip_extract(ZipArchive& archive, const ZipEntry& entry, uint8_t* buffer);

}  // namespace quindle
