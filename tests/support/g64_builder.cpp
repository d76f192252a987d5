/*
 * Turns plain sector contents into the bit stream a drive would read, damaging chosen sectors on
 * the way. The knobs are only recorded when set; build() makes a fresh image from them each time,
 * so they must be set before it. It walks the tracks, takes each sector's bytes from encode_sector
 * and adds the tail gap. Checksum damage goes into the plain blocks before GCR encoding, invalid
 * codes into the encoded bytes after it.
 */
#include "support/g64_builder.h"

#include <algorithm>

namespace quindle::test {

namespace {

// 4-bit value -> 5-bit GCR code, as a 1541 writes it.
constexpr uint8_t GCR_CODE[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                  0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// A sync is a run of at least ten one bits, which valid GCR data cannot contain; the alternating
// bits of the gap byte cannot form one either.
constexpr uint8_t SYNC = 0xFF;
constexpr uint8_t GAP = 0x55;
constexpr size_t SYNC_LENGTH = 5;
constexpr size_t HEADER_GAP = 9;
constexpr size_t TAIL_GAP = 8;
constexpr uint8_t DISK_ID[2] = {'Q', 'T'};

void put_le16(Bytes& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void put_le32(Bytes& out, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

int speed_zone(int track) {
  if (track <= 17) return 3;
  if (track <= 24) return 2;
  if (track <= 30) return 1;
  return 0;
}

constexpr size_t HEADER_GCR = 10;
constexpr size_t DATA_GCR = 325;
// 362 bytes, so the 21 sectors of an outer track take 7602 and fit the 7928 bytes a slot has after
// its length word.
constexpr size_t SECTOR_SPAN = 2 * SYNC_LENGTH + HEADER_GCR + HEADER_GAP + DATA_GCR + TAIL_GAP;

}  // namespace

// The 2 skips the slot's length word, and the tail gap is taken off the sector's span: track 1,
// sector 0 gives 684 + 2 + 362 - 8 = 1040.
size_t G64Builder::data_block_end(TrackSector at) {
  return G64_HEADER_SIZE + G64_SLOT_SIZE * (at.track - 1u) + 2 + SECTOR_SPAN * at.sector +
         SECTOR_SPAN - TAIL_GAP;
}

uint8_t gcr_encode_nibble(uint8_t value) {
  return GCR_CODE[value & 0x0F];
}

Bytes gcr_encode(const Bytes& plain) {
  Bytes out;
  for (size_t g = 0; g + 4 <= plain.size(); g += 4) {
    uint64_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Each byte adds ten bits, high nibble first, so four bytes fill exactly the 40 bits written
      // out below. A leading 0x08 becomes 01010 01001, whose first eight bits are 0x52.
      bits = bits << 10 | uint64_t{gcr_encode_nibble(plain[g + k] >> 4)} << 5 |
             gcr_encode_nibble(plain[g + k] & 0x0F);
    }
    for (int shift = 32; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
  }
  return out;
}

// Codes ignore byte borders: index 1 covers bits 5 to 9, the low three of byte 0 and the top two
// of byte 1. The index is not checked, so it must stay below 16 for a header block and 520 for a
// data block.
void gcr_put_code(Bytes& gcr, size_t index, uint8_t code) {
  for (size_t bit = 0; bit < 5; ++bit) {
    const size_t position = 5 * index + bit;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (position % 8));
    if (code & (0x10 >> bit)) {
      gcr[position / 8] |= mask;
    } else {
      gcr[position / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

G64Builder::G64Builder(const Bytes& d64) : d64_(d64) {
  // Cuts off anything past track 35 and pads a shorter image with zeros, so reading a sector of
  // these tracks stays in bounds.
  d64_.resize(256 * d64_sector_count(35));
}

Bytes G64Builder::encode_sector(TrackSector at) const {
  const auto knob = sector_knobs_.find(at);
  const SectorKnobs knobs = knob != sector_knobs_.end() ? knob->second : SectorKnobs{};
  Bytes header = {0x08, 0, at.sector, at.track, DISK_ID[1], DISK_ID[0], 0x0F, 0x0F};
  if (knobs.foreign_header) {
    header[4] = 'X';
    header[5] = 'Y';
  }
  header[1] = static_cast<uint8_t>(header[2] ^ header[3] ^ header[4] ^ header[5]);
  // The checksum was just computed over the new ID and would match, so it is spoiled separately:
  // track 1, sector 0 turns from 0x00 to 0x5A.
  if (knobs.foreign_header) header[1] ^= 0x5A;
  Bytes header_gcr = gcr_encode(header);
  // Must follow the encoding, since no nibble encodes to code 0; a negative index means no damage.
  if (knobs.header_code >= 0) gcr_put_code(header_gcr, static_cast<size_t>(knobs.header_code), 0);

  const size_t offset = d64_offset(at.track, at.sector);
  Bytes data(260, 0);  // block mark, 256 data bytes, checksum, two zero bytes
  data[0] = 0x07;
  uint8_t checksum = 0;
  for (size_t i = 0; i < 256; ++i) {
    data[1 + i] = d64_[offset + i];
    checksum ^= data[1 + i];
  }
  if (knobs.bad_checksum) checksum ^= 0x01;
  data[257] = checksum;
  Bytes data_gcr = gcr_encode(data);
  if (knobs.data_code >= 0) gcr_put_code(data_gcr, static_cast<size_t>(knobs.data_code), 0);

  Bytes stream;
  stream.reserve(2 * SYNC_LENGTH + header_gcr.size() + HEADER_GAP + data_gcr.size());
  stream.insert(stream.end(), SYNC_LENGTH, SYNC);
  stream.insert(stream.end(), header_gcr.begin(), header_gcr.end());
  stream.insert(stream.end(), HEADER_GAP, GAP);
  stream.insert(stream.end(), SYNC_LENGTH, SYNC);
  stream.insert(stream.end(), data_gcr.begin(), data_gcr.end());
  return stream;
}

Bytes G64Builder::build() const {
  Bytes g64(G64_IMAGE_SIZE, GAP);
  const char signature[] = "GCR-1541";
  std::copy_n(signature, 8, g64.begin());
  g64[8] = 0;   // version
  g64[9] = 84;  // half-track slots
  put_le16(g64, 10, G64_SLOT_SIZE - 2);
  for (size_t half = 0; half < 84; ++half) {
    const int track = static_cast<int>(half / 2) + 1;
    const bool used = half % 2 == 0 && track <= 35;
    // Two tables of 84 four-byte entries, offsets from byte 12 and speeds from byte 348, end at
    // 684 where the first slot begins. Odd half-tracks and tracks above 35 get offset 0, meaning
    // no data.
    put_le32(g64, 12 + 4 * half,
             used ? static_cast<uint32_t>(G64_HEADER_SIZE + G64_SLOT_SIZE * (track - 1)) : 0);
    put_le32(g64, 12 + 4 * 84 + 4 * half, used ? static_cast<uint32_t>(speed_zone(track)) : 0);
  }

  for (int track = 1; track <= 35; ++track) {
    const size_t slot = G64_HEADER_SIZE + G64_SLOT_SIZE * static_cast<size_t>(track - 1);
    if (std::find(erased_tracks_.begin(), erased_tracks_.end(), track) != erased_tracks_.end()) {
      // The slot already holds gap bytes from the initial fill, so only a full length is needed.
      put_le16(g64, slot, G64_SLOT_SIZE - 2);
      continue;
    }
    Bytes stream;
    for (int s = 0; s < d64_sectors_on_track(track); ++s) {
      const TrackSector at{static_cast<uint8_t>(track), static_cast<uint8_t>(s)};
      const auto knob = sector_knobs_.find(at);
      // Nothing marks the place of a dropped sector; those after it move up by 362 bytes.
      if (knob != sector_knobs_.end() && knob->second.dropped) continue;
      const Bytes encoded = encode_sector(at);
      stream.insert(stream.end(), encoded.begin(), encoded.end());
      stream.insert(stream.end(), TAIL_GAP, GAP);
    }
    // The length covers only the sectors written; the gap bytes left in the slot are not part of
    // the track.
    put_le16(g64, slot, static_cast<uint32_t>(stream.size()));
    std::copy(stream.begin(), stream.end(), g64.begin() + static_cast<std::ptrdiff_t>(slot + 2));
  }
  return g64;
}

}  // namespace quindle::test
