// G64 disk images (the raw GCR bit stream of each track of a 1541 floppy disk), converted to
// D64 images for the D64 reader:
//   0..683                      file header, track offset and speed tables: not read
//   684 + 7930 * (t - 1)        a 7930-byte block for track t = 1 to 35: two length bytes
//                               (scanned like track data) and the track's GCR bytes
// Track data as this conversion reads it: a run of 0xFF bytes (sync) before every block;
// a header block whose first 5 GCR bytes decode to 0x08, checksum, sector, track; then, after
// the next sync, a data block of 325 GCR bytes decoding to 0x07, 256 data bytes, the checksum
// (XOR of the data bytes) and two trailing bytes. Every 4 bits are stored as a 5-bit code.
// Nothing else of the file is read: no signature, track table, speed zones or half-tracks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/byte_view.h"
#include "base/message_sink.h"
#include "image/image.h"

namespace quindle {

inline constexpr uint32_t G64_FIRST_TRACK_OFFSET = 684;
inline constexpr uint32_t G64_TRACK_STRIDE = 7930;
inline constexpr uint8_t G64_TRACKS = 35;
inline constexpr uint32_t D64_SECTOR_COUNT = 683;      // sectors of tracks 1 to 35
inline constexpr uint32_t D64_IMAGE_SIZE = 683 * 256;  // 174848
inline constexpr uint32_t GCR_DATA_BLOCK_SIZE = 325;   // 65 groups of 5 bytes
inline constexpr uint8_t GCR_HEADER_MARK = 0x08;

// The sector written for one that was not found: FILLER_FIRST_BYTE, then 255 bytes of
// FILLER_BYTE. The D64 reader knows a file that starts on it by those first two bytes.
inline constexpr uint8_t FILLER_FIRST_BYTE = 0x4B;
inline constexpr uint8_t FILLER_BYTE = 0x01;

// Result code of a sector, as written to the error block.
inline constexpr uint8_t SECTOR_NOT_FOUND = 0;
inline constexpr uint8_t SECTOR_OK = 1;
inline constexpr uint8_t SECTOR_BAD_CHECKSUM = 5;

// What one conversion carries from sector to sector. Undecodable codes leave bytes unchanged,
// so both buffers keep what earlier candidates and sectors put there.
struct GcrState {
  // 0: block mark, 1-256: the sector's data, 257: checksum, 258-259: trailing bytes.
  std::array<uint8_t, 260> sector_buffer{};
  // Block mark, checksum, sector, track of the last header candidate.
  std::array<uint8_t, 4> header{};
};

// The 4-bit value of a 5-bit GCR code, or -1 for the 16 invalid codes.
[[nodiscard]] int gcr_code_value(uint8_t code);

// Sectors of track 1 to 35 in D64 order; 0 for other tracks.
[[nodiscard]] uint8_t g64_sectors_per_track(uint8_t track);

// Decodes 5 GCR bytes into 4 bytes. Stops at the first invalid code: the byte being formed and
// all later ones keep their previous contents.
[[nodiscard]] bool gcr_decode_group(std::span<const uint8_t, 5> in, std::span<uint8_t, 4> out);

// The offset of the first byte after the sync at or after `pos`, or none when the search
// reaches `window_end` or would need a byte beyond the buffer.
[[nodiscard]] std::optional<size_t> find_sync(ByteView g64, size_t pos, size_t window_end);

// Looks for the sector's header in the track block at `block_start` and decodes the data block
// behind it into state.sector_buffer: SECTOR_OK, SECTOR_BAD_CHECKSUM or SECTOR_NOT_FOUND.
[[nodiscard]] uint8_t gcr_decode_sector(ByteView g64, size_t block_start, GcrState& state,
                                        uint8_t track, uint8_t sector);

// Writes the D64 image of a G64 image into `out`, which holds `length` bytes like the G64:
// 174848 bytes, or 175531 with the error block of per-sector result codes when any sector was
// not read cleanly; 0 when that does not fit. Unfound sectors become filler.
[[nodiscard]] uint32_t g64_to_d64(const uint8_t* g64, uint8_t* out, uint32_t length);

// Converts a G64 image in place to the D64 image it holds and makes the D64 reader over that,
// or nullptr (the conversion failed, no memory). The bytes behind the D64 image keep their G64
// content.
[[nodiscard]] std::unique_ptr<CImage> make_g64_reader(uint8_t* buffer, uint32_t size,
                                                      MessageSink& sink);

}  // namespace quindle
