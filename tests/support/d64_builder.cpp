/*
 * Lays out a D64 image in one flat byte array, with a parallel list of used flags indexed in image
 * order. The constructor writes the disk name and the first directory sector; add_file() then
 * takes sectors from allocate(), links them and adds an entry. The free map in the BAM is not kept
 * up to date on the way: build() derives it from the used flags, on a copy. The array keeps its
 * size after construction, so pointers from sector() and entry() survive later additions.
 */
#include "support/d64_builder.h"

#include <algorithm>
#include <stdexcept>

namespace quindle::test {

namespace {

constexpr int DIR_TRACK = 18;
// The order in which a 1541 fills the directory track.
constexpr uint8_t DIRECTORY_ORDER[] = {1,  4,  7,  10, 13, 16, 2,  5,  8,
                                       11, 14, 17, 3,  6,  9,  12, 15, 18};

// Tracks count from 1 and sectors from 0, so track 18 sector 0 has index 17 * 21 = 357.
size_t sector_index(int track, int sector) {
  size_t index = 0;
  for (int t = 1; t < track; ++t) index += static_cast<size_t>(d64_sectors_on_track(t));
  return index + static_cast<size_t>(sector);
}

void put_name(uint8_t* field, const std::string& name) {
  for (size_t i = 0; i < 16; ++i) field[i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0xA0;
}

}  // namespace

int d64_sectors_on_track(int track) {
  if (track <= 17) return 21;
  if (track <= 24) return 19;
  if (track <= 30) return 18;
  return 17;
}

size_t d64_offset(int track, int sector) {
  return 256 * sector_index(track, sector);
}

size_t d64_sector_count(int tracks) {
  // The index just past the last track is the count: 357 + 7 * 19 + 6 * 18 + 5 * 17 = 683 for 35
  // tracks.
  return sector_index(tracks + 1, 0);
}

Bytes d64_sector_data(const Bytes& image, TrackSector at) {
  const size_t offset = d64_offset(at.track, at.sector);
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset + 2),
               image.begin() + static_cast<std::ptrdiff_t>(offset + 256));
}

D64Builder::D64Builder(int tracks, const std::string& disk_name)
    : tracks_(tracks), image_(256 * d64_sector_count(tracks), 0), used_(d64_sector_count(tracks)) {
  uint8_t* bam = sector({DIR_TRACK, 0});
  // This link to track 18 sector 1 is written by hand; it holds because new_directory_sector()
  // takes DIRECTORY_ORDER[0], which is 1, on its first call.
  bam[0] = DIR_TRACK;
  bam[1] = 1;
  bam[2] = 0x41;  // DOS version 'A'
  put_name(bam + 0x90, disk_name);
  bam[0xA0] = bam[0xA1] = 0xA0;
  bam[0xA2] = 'Q';
  bam[0xA3] = 'T';
  bam[0xA4] = 0xA0;
  bam[0xA5] = '2';
  bam[0xA6] = 'A';
  for (int i = 0xA7; i <= 0xAA; ++i) bam[i] = 0xA0;
  used_[sector_index(DIR_TRACK, 0)] = true;
  new_directory_sector();
}

void D64Builder::new_directory_sector() {
  TrackSector at;
  // Track 18 offers 18 directory sectors, room for 144 entries; a 19th comes from allocate() and
  // lies on another track.
  if (directory_.size() < std::size(DIRECTORY_ORDER)) {
    at = {DIR_TRACK, DIRECTORY_ORDER[directory_.size()]};
    used_[sector_index(at.track, at.sector)] = true;
  } else {
    at = allocate();
  }
  if (!directory_.empty()) link(directory_.back(), at);
  link(at, {0, 0xFF});
  directory_.push_back(at);
}

TrackSector D64Builder::allocate() {
  // Sectors are handed out in image order, and everything before next_free_ is either used or on
  // track 18.
  for (size_t index = next_free_; index < used_.size(); ++index) {
    if (used_[index]) continue;
    // Turns the index back into a position by taking off whole tracks: index 30 leaves 30 - 21 =
    // 9, so track 2 sector 9.
    size_t rest = index;
    int track = 1;
    while (rest >= static_cast<size_t>(d64_sectors_on_track(track))) {
      rest -= static_cast<size_t>(d64_sectors_on_track(track));
      ++track;
    }
    if (track == DIR_TRACK) continue;
    used_[index] = true;
    next_free_ = index + 1;
    return {static_cast<uint8_t>(track), static_cast<uint8_t>(rest)};
  }
  throw std::runtime_error("D64Builder: disk full");
}

// Eight slots of 32 bytes fill a sector, so index 10 is at byte 64 of the second directory sector.
// Asking for a slot past the end adds sectors until it exists.
uint8_t* D64Builder::entry(int index) {
  while (static_cast<size_t>(index / 8) >= directory_.size()) new_directory_sector();
  return sector(directory_[static_cast<size_t>(index / 8)]) + 32 * (index % 8);
}

uint8_t* D64Builder::sector(TrackSector at) {
  return image_.data() + d64_offset(at.track, at.sector);
}

void D64Builder::link(TrackSector from, TrackSector to) {
  uint8_t* s = sector(from);
  s[0] = to.track;
  s[1] = to.sector;
}

void D64Builder::set_first_sector(int index, TrackSector first) {
  uint8_t* e = entry(index);
  e[3] = first.track;
  e[4] = first.sector;
}

int D64Builder::add_entry(const std::string& name, uint8_t type, TrackSector first) {
  const int index = entries_++;
  uint8_t* e = entry(index);
  // Bytes 0 and 1 stay untouched: in the first slot of a sector they are the directory's chain
  // link.
  e[2] = type;
  e[3] = first.track;
  e[4] = first.sector;
  put_name(e + 5, name);
  return index;
}

void D64Builder::add_empty_entries(int count) {
  for (int i = 0; i < count; ++i) (void)entry(entries_++);
}

std::vector<TrackSector> D64Builder::add_file(const std::string& name, const Bytes& data,
                                              uint8_t type) {
  std::vector<TrackSector> chain;
  // Rounds up to whole sectors of 254 data bytes: 255 bytes need (255 + 253) / 254 = 2.
  const size_t sectors = data.empty() ? 1 : (data.size() + 253) / 254;
  // The whole chain is taken before any data is written, because each sector stores the position
  // of the next.
  for (size_t i = 0; i < sectors; ++i) chain.push_back(allocate());
  for (size_t i = 0; i < sectors; ++i) {
    uint8_t* s = sector(chain[i]);
    const size_t begin = 254 * i;
    const size_t count = std::min<size_t>(254, data.size() - std::min(begin, data.size()));
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(std::min(begin, data.size())), count,
                s + 2);
    if (i + 1 < sectors) {
      link(chain[i], chain[i + 1]);
    } else {
      // Data starts at byte 2, so one byte gives 2, a full sector 255 and an empty file 1.
      link(chain[i], {0, static_cast<uint8_t>(count + 1)});  // index of the last byte in use
    }
  }
  const int index = add_entry(name, type, chain.front());
  uint8_t* e = entry(index);
  e[30] = static_cast<uint8_t>(sectors & 0xFF);
  e[31] = static_cast<uint8_t>(sectors >> 8);
  return chain;
}

void D64Builder::loop_directory() {
  // A later entry that opens a new directory sector overwrites this link and so ends the loop;
  // call this after the last entry is added.
  link(directory_.back(), directory_.front());
}

Bytes D64Builder::build() const {
  Bytes image = image_;
  // BAM entries for tracks 1 to 35: the free count, then a bitmap with one bit per free sector.
  uint8_t* bam = image.data() + d64_offset(DIR_TRACK, 0);
  // Each track has four bytes. An entry for track 36 would start at 4 * 36 = 0x90, where the disk
  // name is.
  for (int track = 1; track <= 35; ++track) {
    uint8_t* field = bam + 4 * track;
    field[0] = field[1] = field[2] = field[3] = 0;
    for (int s = 0; s < d64_sectors_on_track(track); ++s) {
      if (used_[sector_index(track, s)]) continue;
      ++field[0];
      // Sector 10, when free, sets bit 2 of field[2].
      field[1 + s / 8] |= static_cast<uint8_t>(1u << (s % 8));
    }
  }
  return image;
}

Bytes D64Builder::build_with_error_bytes(uint8_t code) const {
  Bytes image = build();
  image.insert(image.end(), d64_sector_count(tracks_), code);
  return image;
}

}  // namespace quindle::test
