// D64 disk images (sector dumps of a 1541 floppy disk):
//   track t, sector s    256 bytes at TRACK_START[t] + 256 * s; 21 sectors on tracks 1-17,
//                        19 on 18-24, 18 on 25-30, 17 on 31-40; 35 tracks (174848 bytes)
//                        or up to 40 (196608 bytes)
//   after the sectors    optionally one error byte per sector (35 tracks: 683 bytes), not read
//   track 18 sector 0    the BAM; the disk name at byte 0x90 (image_label)
//   track 18 sector 1    the first directory sector
// Directory sector: bytes 0-1 link to the next directory sector (track 0: none); eight 32-byte
// entries at 0, 32, ..., 224: byte 2 the file type (low three bits 1-3: a file), bytes 3-4 the
// track and sector of the file's first data sector.
// Data sector: byte 0 the next track (0: last sector), byte 1 the next sector or, in the last
// sector, the index of the last byte in use; bytes 2-255 hold 254 data bytes.
// A link may name sectors 0 to 21 on every track, whatever the track holds: track 1 sector 21
// is track 2 sector 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/byte_view.h"
#include "image/image.h"
#include "image/owned_bytes.h"

namespace quindle {

class CImageD64 : public CImage {
 public:
  static constexpr uint32_t SECTOR_SIZE = 256;
  static constexpr uint32_t DATA_PER_SECTOR = 254;
  static constexpr uint32_t ENTRY_SIZE = 32;
  static constexpr uint8_t MAX_TRACK = 40;
  static constexpr uint8_t MAX_SECTOR = 21;  // accepted on every track
  static constexpr uint8_t DIR_TRACK = 18;
  // Start offset of each track: 256 times the number of sectors of all tracks below it.
  static constexpr std::array<uint32_t, MAX_TRACK + 1> TRACK_START = {
      0,  // no track 0: it ends a chain
      // tracks 1-17: 21 sectors each
      0, 5376, 10752, 16128, 21504, 26880, 32256, 37632, 43008, 48384, 53760, 59136, 64512, 69888,
      75264, 80640, 86016,
      // tracks 18-24: 19 sectors each
      91392, 96256, 101120, 105984, 110848, 115712, 120576,
      // tracks 25-30: 18 sectors each
      125440, 130048, 134656, 139264, 143872, 148480,
      // tracks 31-40: 17 sectors each (36-40 only on extended disks)
      153088, 157440, 161792, 166144, 170496, 174848, 179200, 183552, 187904, 192256};
  static constexpr uint32_t LABEL_OFFSET = TRACK_START[DIR_TRACK] + 0x90;
  static constexpr int MAX_WALK_STEPS = 144;
  // How many different sectors links can name. A chain with more sectors names one twice, so
  // it loops and never reaches a last sector.
  static constexpr uint32_t NAMEABLE_SECTORS =
      TRACK_START[MAX_TRACK] / SECTOR_SIZE + MAX_SECTOR + 1;

  // Byte offset of track 1 to 40 inside the image.
  [[nodiscard]] static uint32_t track_start(uint8_t track);

  CImageD64(uint8_t* buffer, uint32_t size, MessageSink& sink);
  void first_file() override;
  [[nodiscard]] const uint8_t* next_file(uint32_t& length) override;

 private:
  // What the size rule met where it stopped; its message is written when the chain is sized.
  enum class SizeNote : uint8_t { NONE, LINKS_TO_BAM, LINKS_TO_DIR, EXCEEDS_DISK };
  // How a read of the chain ends.
  enum class ReadEnd : uint8_t { COMPLETE, BAD_LINK, TOO_LONG };

  // The current entry's chain as its one walk found it.
  struct Chain {
    SizeNote note = SizeNote::NONE;
    ReadEnd read_end = ReadEnd::COMPLETE;
    uint32_t read_flags = 0;  // error bits only a read meets, set when the file is read
    int last_bytes = 0;       // data bytes a read takes from the last sector (below 1: none)
    uint32_t sectors = 0;     // the chain's length; those beyond `offsets` are not kept
    // The file buffer the walk copies the kept sectors' data into, and how many of them, from
    // the first on, it copied whole (all of them: the file is gathered already).
    uint8_t buffer = 0;
    uint32_t copied = 0;
    std::array<uint32_t, NAMEABLE_SECTORS> offsets{};
  };

  // Offset of a whole sector inside the image, or none, with the error bit that says why
  // added to `flags`.
  [[nodiscard]] std::optional<uint32_t> sector_at(uint8_t track, uint8_t sector,
                                                  uint32_t& flags) const;
  [[nodiscard]] bool entry_is_candidate() const;
  // Walks on to the next file entry and sizes it; false at the directory's end or abort.
  [[nodiscard]] bool advance_entry();
  // Follows the current entry's chain once, for both rules: the size (next_file_size, its
  // message at once) and how reading the file ends (its message and error bits when the file
  // is read). Returns the size, 0 when there is no file.
  uint32_t walk_chain();
  // The read's part of the chain behind a link into track 18 sector 0 or 1, where the size
  // stopped: from `sector`, with `length` bytes before it.
  void read_on(uint32_t sector, uint64_t length);
  void keep_sector(uint32_t sector);
  // Writes the size's message (with its error bit) of the chain walked last.
  void report_size_note();
  // The data bytes of a chain whose read completes, in its file buffer (copied there now where
  // the walk did not copy them all); their length, or none when the chain was not kept whole.
  [[nodiscard]] std::optional<uint32_t> gather_file() const;

  uint8_t entry_byte(uint32_t index) const {
    return dir_entry_ ? bytes_.u8(*dir_entry_ + index) : 0;
  }

  ByteView bytes_;
  uint8_t entry_index_ = 0;                  // position of dir_entry_ in its sector, 0 to 7
  int32_t entries_visited_ = 0;              // steps of the directory walk since the first entry
  std::optional<uint32_t> next_dir_sector_;  // offset of the directory sector linked to
  std::optional<uint32_t> dir_entry_;        // offset of the current 32-byte directory entry
  Chain chain_;
  // Room for the longest file a read can complete, reused for every file. Left uninitialised:
  // only what a read wrote is ever handed out. The walk copies each sector's data while the
  // link to the next is being loaded, which costs little beside that wait, so the walk of the
  // next file, made before a file is handed out, writes into the buffer not handed out (with
  // only one buffer, nothing is copied during the walk).
  std::array<OwnedBytes, 2> file_buffers_;
  uint8_t handed_out_ = 1;
  bool copy_while_walking_ = false;
};

}  // namespace quindle
