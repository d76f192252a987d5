// Encodes a D64 image as a G64 image the way a 1541 writes its tracks: for every sector a sync
// run, a header block (0x08, checksum, sector, track, disk ID, 0x0F 0x0F), a gap, another
// sync and a data block (0x07, 256 data bytes, checksum, two zero bytes), all in GCR, with each
// track of tracks 1 to 35 in a 7930-byte slot from byte 684 on. Knobs damage single sectors.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "support/d64_builder.h"

namespace quindle::test {

// The 5-bit GCR code of a 4-bit value.
uint8_t gcr_encode_nibble(uint8_t value);
// 4 bytes -> 5 GCR bytes, for every whole group of `plain` (its size a multiple of 4).
Bytes gcr_encode(const Bytes& plain);

inline constexpr size_t G64_HEADER_SIZE = 684;
inline constexpr size_t G64_SLOT_SIZE = 7930;
inline constexpr size_t G64_IMAGE_SIZE = G64_HEADER_SIZE + 35 * G64_SLOT_SIZE;  // 278234

class G64Builder {
 public:
  // `d64` holds at least the 683 sectors of 35 tracks; anything behind them is ignored.
  explicit G64Builder(const Bytes& d64);

  // Leaves the sector out of its track.
  void drop_sector(TrackSector at) { sector_knobs_[at].dropped = true; }
  // Stores a data block checksum that does not match the data.
  void spoil_checksum(TrackSector at) { sector_knobs_[at].bad_checksum = true; }
  // Gives the header another disk ID and a wrong header checksum.
  void spoil_header(TrackSector at) { sector_knobs_[at].foreign_header = true; }
  // Puts the invalid code 0x00 in place of code `index` (0 = first) of the header block.
  void invalid_header_code(TrackSector at, int index) { sector_knobs_[at].header_code = index; }
  // Puts the invalid code 0x00 in place of code `index` (0 = first) of the data block.
  void invalid_data_code(TrackSector at, int index) { sector_knobs_[at].data_code = index; }
  // Fills the whole track slot with gap bytes: no sync at all.
  void erase_track(int track) { erased_tracks_.push_back(track); }

  // The G64 image: 278234 bytes.
  Bytes build() const;

  // The bytes the sector takes on its track: sync, header block, gap, sync, data block.
  Bytes encode_sector(TrackSector at) const;

  // One past the last byte of the sector's data block in the built image, when no sector of
  // its track before it was dropped.
  static size_t data_block_end(TrackSector at);

 private:
  struct SectorKnobs {
    bool dropped = false;
    bool bad_checksum = false;
    bool foreign_header = false;
    int header_code = -1;
    int data_code = -1;
  };
  struct Less {
    bool operator()(TrackSector a, TrackSector b) const {
      return a.track != b.track ? a.track < b.track : a.sector < b.sector;
    }
  };

  Bytes d64_;
  std::map<TrackSector, SectorKnobs, Less> sector_knobs_;
  std::vector<int> erased_tracks_;
};

// Replaces the 5-bit code number `index` of a GCR byte string by `code`.
void gcr_put_code(Bytes& gcr, size_t index, uint8_t code);

}  // namespace quindle::test
