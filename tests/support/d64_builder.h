// Builds D64 disk images in memory: the BAM at track 18 sector 0, a directory chain from track
// 18 sector 1, and files on linked sectors. Knobs beyond a clean disk work on the raw bytes:
// relink a sector, loop the directory, change a type byte, use 40 tracks, append error bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quindle::test {

using Bytes = std::vector<uint8_t>;

struct TrackSector {
  uint8_t track = 0;
  uint8_t sector = 0;
  bool operator==(const TrackSector&) const = default;
};

// The real geometry of a 1541 disk (independent of the reader's table).
int d64_sectors_on_track(int track);       // 21, 19, 18 or 17 for tracks 1 to 40
size_t d64_offset(int track, int sector);  // byte offset of a sector in the image
size_t d64_sector_count(int tracks);       // 683 for 35 tracks, 768 for 40
// The 254 data bytes of a sector of `image` (bytes 2 to 255).
Bytes d64_sector_data(const Bytes& image, TrackSector at);

inline constexpr uint8_t D64_TYPE_DEL = 0x80;
inline constexpr uint8_t D64_TYPE_SEQ = 0x81;
inline constexpr uint8_t D64_TYPE_PRG = 0x82;
inline constexpr uint8_t D64_TYPE_USR = 0x83;
inline constexpr uint8_t D64_TYPE_REL = 0x84;

class D64Builder {
 public:
  explicit D64Builder(int tracks = 35, const std::string& disk_name = "QUINDLE TEST");

  // Writes `data` on free sectors outside track 18 and adds a directory entry for it; returns
  // the chain. An empty file takes one sector whose last-byte index is 1.
  std::vector<TrackSector> add_file(const std::string& name, const Bytes& data,
                                    uint8_t type = D64_TYPE_PRG);
  // Adds a directory entry pointing at `first` without writing any sector; returns its index.
  int add_entry(const std::string& name, uint8_t type, TrackSector first);
  // Adds `count` entries with track 0 (unused slots); the directory grows as needed.
  void add_empty_entries(int count);

  // Entry `index` in directory order: 32 bytes inside its directory sector.
  uint8_t* entry(int index);
  void set_type(int index, uint8_t type) { entry(index)[2] = type; }
  void set_first_sector(int index, TrackSector first);
  // The 256 bytes of a sector, by its real position on the disk.
  uint8_t* sector(TrackSector at);
  // Bytes 0 and 1 of a sector: the next track and sector (or 0 and the last byte in use).
  void link(TrackSector from, TrackSector to);
  // The next free sector outside track 18, marked used.
  TrackSector allocate();
  // Makes the last directory sector link back to the first one.
  void loop_directory();
  const std::vector<TrackSector>& directory_sectors() const { return directory_; }

  // The image as it stands: 174848 bytes for 35 tracks, 196608 for 40.
  Bytes build() const;
  // The image followed by one error byte per sector, all `code`.
  Bytes build_with_error_bytes(uint8_t code = 1) const;

 private:
  void new_directory_sector();

  int tracks_;
  Bytes image_;
  std::vector<bool> used_;  // by sector index in image order
  std::vector<TrackSector> directory_;
  int entries_ = 0;
  size_t next_free_ = 0;  // search start for allocate(), by sector index
};

}  // namespace quindle::test
