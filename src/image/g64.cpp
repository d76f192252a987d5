#include "image/g64.h"

#include <algorithm>
#include <cstring>

#include "image/d64.h"
#include "image/formats.h"
#include "image/owned_bytes.h"

namespace quindle {

namespace {

// 5-bit GCR code -> 4-bit value; -1 marks the codes a 1541 never writes.
constexpr std::array<int8_t, 32> GCR_VALUE = {
    -1, -1, -1, -1,  // 0x00-0x03: invalid
    -1, -1, -1, -1,  // 0x04-0x07: invalid
    -1, 8,  0,  1,   // 0x08-0x0B: invalid, 0x09 = 8, 0x0A = 0, 0x0B = 1
    -1, 12, 4,  5,   // 0x0C-0x0F: invalid, 0x0D = 12, 0x0E = 4, 0x0F = 5
    -1, -1, 2,  3,   // 0x10-0x13: invalid, invalid, 0x12 = 2, 0x13 = 3
    -1, 15, 6,  7,   // 0x14-0x17: invalid, 0x15 = 15, 0x16 = 6, 0x17 = 7
    -1, 9,  10, 11,  // 0x18-0x1B: invalid, 0x19 = 9, 0x1A = 10, 0x1B = 11
    -1, 13, 14, -1,  // 0x1C-0x1F: invalid, 0x1D = 13, 0x1E = 14, invalid
};

constexpr uint8_t SYNC_BYTE = 0xFF;
constexpr size_t GCR_GROUP_SIZE = 5;

// The data block of the sector written for one that was not found; its checksum (byte 257)
// is the XOR of the 256 data bytes: the first byte and an odd number of filler bytes.
void fill_with_filler(std::array<uint8_t, 260>& buffer) {
  buffer[0] = 0x07;
  buffer[1] = FILLER_FIRST_BYTE;
  std::memset(buffer.data() + 2, FILLER_BYTE, 255);
  buffer[257] = FILLER_FIRST_BYTE ^ FILLER_BYTE;
  buffer[258] = FILLER_BYTE;
  buffer[259] = FILLER_BYTE;
}

}  // namespace

int gcr_code_value(uint8_t code) {
  return code < GCR_VALUE.size() ? GCR_VALUE[code] : -1;
}

uint8_t g64_sectors_per_track(uint8_t track) {
  if (track >= 1 && track <= 17) return 21;
  if (track >= 18 && track <= 24) return 19;
  if (track >= 25 && track <= 30) return 18;
  if (track >= 31 && track <= G64_TRACKS) return 17;
  return 0;
}

bool gcr_decode_group(std::span<const uint8_t, 5> in, std::span<uint8_t, 4> out) {
  const uint8_t codes[8] = {
      static_cast<uint8_t>(in[0] >> 3),
      static_cast<uint8_t>((in[0] & 7) << 2 | in[1] >> 6),
      static_cast<uint8_t>((in[1] >> 1) & 0x1F),
      static_cast<uint8_t>((in[1] & 1) << 4 | in[2] >> 4),
      static_cast<uint8_t>((in[2] & 0x0F) << 1 | in[3] >> 7),
      static_cast<uint8_t>((in[3] >> 2) & 0x1F),
      static_cast<uint8_t>((in[3] & 3) << 3 | in[4] >> 5),
      static_cast<uint8_t>(in[4] & 0x1F),
  };
  for (size_t k = 0; k < 4; ++k) {
    const int high = GCR_VALUE[codes[2 * k]];
    if (high < 0) return false;
    const int low = GCR_VALUE[codes[2 * k + 1]];
    if (low < 0) return false;
    out[k] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::optional<size_t> find_sync(ByteView g64, size_t pos, size_t window_end) {
  // This search runs over a whole track for every sector, so it goes through memchr.
  const uint8_t* data = g64.data();
  const size_t size = g64.size();
  if (pos >= size) return std::nullopt;
  if (data[pos] != SYNC_BYTE) {
    // The next 0xFF may lie at most at the window end itself, and inside the buffer.
    if (pos >= window_end) return std::nullopt;
    const size_t limit = std::min(window_end + 1, size);
    const void* found = std::memchr(data + pos + 1, SYNC_BYTE, limit - (pos + 1));
    if (found == nullptr) return std::nullopt;
    pos = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
  }
  // The end of the run is found whatever the window; it must lie inside the buffer.
  while (data[pos] == SYNC_BYTE) {
    ++pos;
    if (pos >= size) return std::nullopt;
  }
  if (pos >= window_end) return std::nullopt;
  return pos;
}

uint8_t gcr_decode_sector(ByteView g64, size_t block_start, GcrState& state, uint8_t track,
                          uint8_t sector) {
  const size_t window_end = block_start + G64_TRACK_STRIDE;
  auto& header = state.header;
  size_t pos = block_start;
  for (;;) {
    const std::optional<size_t> candidate = find_sync(g64, pos, window_end);
    if (!candidate || !g64.has(*candidate, GCR_GROUP_SIZE)) return SECTOR_NOT_FOUND;
    pos = *candidate;
    // A group with an invalid code keeps the earlier candidate's bytes from there on.
    (void)gcr_decode_group(std::span<const uint8_t, 5>(g64.data() + pos, 5), header);
    // The header's checksum and disk ID are not checked.
    if (header[0] == GCR_HEADER_MARK && header[2] == sector && header[3] == track) break;
  }

  const std::optional<size_t> data = find_sync(g64, pos, window_end);
  if (!data || !g64.has(*data, GCR_DATA_BLOCK_SIZE)) return SECTOR_NOT_FOUND;
  auto& buffer = state.sector_buffer;
  for (size_t group = 0; group < 65; ++group) {
    // Undecodable groups keep what the buffer held before: the mixture is checksummed.
    (void)gcr_decode_group(
        std::span<const uint8_t, 5>(g64.data() + *data + GCR_GROUP_SIZE * group, 5),
        std::span<uint8_t, 4>(buffer.data() + 4 * group, 4));
  }
  uint8_t sum = 0;
  for (size_t i = 1; i <= 257; ++i) sum ^= buffer[i];
  return sum == 0 ? SECTOR_OK : SECTOR_BAD_CHECKSUM;
}

uint32_t g64_to_d64(const uint8_t* g64, uint8_t* out, uint32_t length) {
  const ByteView input(g64, length);
  const MutableByteView output(out, length);
  GcrState state;  // zero-filled for every conversion
  std::array<uint8_t, D64_SECTOR_COUNT> error_block{};
  size_t off = 0;
  size_t index = 0;
  bool bad = false;
  for (uint8_t track = 1; track <= G64_TRACKS; ++track) {
    const size_t block_start =
        G64_FIRST_TRACK_OFFSET + size_t{G64_TRACK_STRIDE} * static_cast<size_t>(track - 1);
    for (uint8_t sector = 0; sector < g64_sectors_per_track(track); ++sector) {
      const uint8_t code = gcr_decode_sector(input, block_start, state, track, sector);
      if (code != SECTOR_OK && code != SECTOR_BAD_CHECKSUM) fill_with_filler(state.sector_buffer);
      error_block[index] = code;
      if (code != SECTOR_OK) bad = true;
      // The sector's 256 data bytes, without its block mark; nothing when they do not fit.
      if (!output.copy_in(off, ByteView(state.sector_buffer.data() + 1, 256))) return 0;
      off += 256;
      ++index;
    }
  }
  if (bad) {
    if (!output.copy_in(off, ByteView(error_block.data(), error_block.size()))) return 0;
    off += error_block.size();
  }
  return static_cast<uint32_t>(off);
}

std::unique_ptr<CImage> make_g64_reader(uint8_t* buffer, uint32_t size, MessageSink& sink) {
  uint32_t d64_size = 0;
  {
    // Released before the reader allocates its own buffer.
    OwnedBytes converted;
    if (!converted.make_room(size)) return nullptr;
    d64_size = g64_to_d64(buffer, converted.data(), size);
    if (d64_size == 0) return nullptr;
    if (!MutableByteView(buffer, size).copy_in(0, ByteView(converted.data(), d64_size))) {
      return nullptr;  // not reached: the conversion never writes more than the G64 holds
    }
  }
  return make_reader<CImageD64>(buffer, d64_size, sink);
}

}  // namespace quindle
