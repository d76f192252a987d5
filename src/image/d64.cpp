#include "image/d64.h"

#include <algorithm>
#include <cstring>

#include "image/g64.h"

namespace quindle {

namespace {

// The longest file a read can complete: a chain that reaches a last sector names each of its
// sectors once, and takes at most 254 bytes from every one.
constexpr size_t MAX_FILE_SIZE = size_t{CImageD64::NAMEABLE_SECTORS} * CImageD64::DATA_PER_SECTOR;

bool links_to_bam_or_dir(uint8_t track, uint8_t sector) {
  return track == CImageD64::DIR_TRACK && (sector == 0 || sector == 1);
}

}  // namespace

uint32_t CImageD64::track_start(uint8_t track) {
  return track <= MAX_TRACK ? TRACK_START[track] : 0;
}

CImageD64::CImageD64(uint8_t* buffer, uint32_t size, MessageSink& sink)
    : CImage(buffer, size, sink), bytes_(buffer, size) {
  image_label = size > LABEL_OFFSET ? buffer + LABEL_OFFSET : nullptr;
  // One sector more than the image (a read tests its length only after each sector), and
  // never more than the longest file a read can complete.
  const size_t room = std::min(size_t{size} + DATA_PER_SECTOR, MAX_FILE_SIZE);
  if (!file_buffers_[0].make_room(room)) {
    has_buffers_ = false;
    return;
  }
  copy_while_walking_ = file_buffers_[1].make_room(room);
  first_file();
}

std::optional<uint32_t> CImageD64::sector_at(uint8_t track, uint8_t sector, uint32_t& flags) const {
  if (track == 0) return std::nullopt;
  if (track > MAX_TRACK || sector > MAX_SECTOR) {
    flags |= ERR_BAD_LINK;
    return std::nullopt;
  }
  const uint32_t offset = TRACK_START[track] + SECTOR_SIZE * sector;
  if (!bytes_.has(offset, SECTOR_SIZE)) {
    flags |= ERR_OUTSIDE;
    return std::nullopt;
  }
  return offset;
}

bool CImageD64::entry_is_candidate() const {
  const uint8_t track = entry_byte(3);
  const uint8_t sector = entry_byte(4);
  if (track == 0 || track > MAX_TRACK || sector > MAX_SECTOR) return false;
  return !links_to_bam_or_dir(track, sector);
}

bool CImageD64::advance_entry() {
  for (;;) {
    if (entry_index_ < 7) {
      *dir_entry_ += ENTRY_SIZE;
      ++entry_index_;
    } else if (!next_dir_sector_) {
      next_file_size = 0;
      return false;
    } else {
      dir_entry_ = next_dir_sector_;
      next_dir_sector_ = sector_at(bytes_.u8(*dir_entry_), bytes_.u8(*dir_entry_ + 1), error_flags);
      entry_index_ = 0;
    }
    ++entries_visited_;
    if (entries_visited_ > MAX_WALK_STEPS) {
      sink_.write(Stream::ERR, "Directory is corrupt, aborting.\n");
      error_flags |= ERR_DIRECTORY_CORRUPT;
      next_file_size = 0;
      return false;
    }
    const uint8_t type = entry_byte(2) & 7;
    if (entry_is_candidate() && type >= 1 && type <= 3) {
      (void)walk_chain();
      return true;  // even when the size is 0
    }
  }
}

void CImageD64::keep_sector(uint32_t sector) {
  if (chain_.sectors < chain_.offsets.size()) {
    chain_.offsets[chain_.sectors] = sector;
    if (copy_while_walking_ && chain_.copied == chain_.sectors) {
      const MutableByteView file = file_buffers_[chain_.buffer].view();
      const size_t at = size_t{chain_.sectors} * DATA_PER_SECTOR;
      const size_t from = size_t{sector} + 2;
      if (bytes_.has(from, DATA_PER_SECTOR) && file.has(at, DATA_PER_SECTOR)) {
        // A constant count the compiler copies inline; the file buffer is not the image's.
        std::memcpy(file.mutable_data() + at, bytes_.data() + from, DATA_PER_SECTOR);
        ++chain_.copied;
      }
    }
  }
  ++chain_.sectors;
}

void CImageD64::report_size_note() {
  switch (chain_.note) {
    case SizeNote::NONE:
      break;
    case SizeNote::LINKS_TO_BAM:
    case SizeNote::LINKS_TO_DIR:
      sink_.print(Stream::ERR, "\nErr: File links to %s\n",
                  chain_.note == SizeNote::LINKS_TO_BAM ? "BAM" : "DIR");
      error_flags |= ERR_BAD_LINK;
      break;
    case SizeNote::EXCEEDS_DISK:
      sink_.write(Stream::ERR, "\nErr: File exceeds disk size\n");
      error_flags |= ERR_SIZE;
      break;
  }
}

uint32_t CImageD64::walk_chain() {
  chain_.note = SizeNote::NONE;
  chain_.read_end = ReadEnd::COMPLETE;
  chain_.read_flags = 0;
  chain_.last_bytes = 0;
  chain_.sectors = 0;
  chain_.copied = 0;
  chain_.buffer = copy_while_walking_ ? static_cast<uint8_t>(handed_out_ ^ 1u) : 0;
  next_file_size = 0;
  std::optional<uint32_t> sector;
  if (entry_is_candidate()) sector = sector_at(entry_byte(3), entry_byte(4), error_flags);
  if (!sector) return 0;

  // The size counts 254 bytes per full sector. The sum is 64 bits wide so that the limit test
  // also bounds a looping chain on an image near 4 GiB; below that it acts as the 32-bit sum.
  // A read follows the same sectors and stops where the size does, except behind a link into
  // the BAM or the directory (read_on); its own length test never fires before the size's.
  uint64_t sum = 0;
  for (;;) {
    keep_sector(*sector);
    const uint8_t next_track = bytes_.u8(*sector);
    const uint8_t next_sector = bytes_.u8(*sector + 1);
    if (links_to_bam_or_dir(next_track, next_sector)) {
      // The size counts the sectors before this one; a read goes on through the link.
      chain_.note = next_sector == 0 ? SizeNote::LINKS_TO_BAM : SizeNote::LINKS_TO_DIR;
      report_size_note();
      next_file_size = static_cast<uint32_t>(sum);  // at most image_size: each sector was tested
      if (sum != 0) read_on(*sector, sum);
      return next_file_size;
    }
    if (next_track == 0) {
      // The size counts p[1] - 2 bytes of the last sector, one less than the p[1] - 1 a read
      // takes. Counted in 32 bits: a last sector using fewer than 2 bytes wraps the sum below
      // zero, which only an image of nearly 4 GiB holds. The sum is at most image_size here,
      // so the narrowing loses nothing.
      const uint32_t size = uint32_t{static_cast<uint32_t>(sum) + next_sector - 2u};
      chain_.last_bytes = int{next_sector} - 1;
      next_file_size = size <= image_size ? size : 0;
      return next_file_size;
    }
    sum += DATA_PER_SECTOR;
    if (sum > image_size) {
      chain_.note = SizeNote::EXCEEDS_DISK;
      report_size_note();
      return 0;  // no file: it is never read
    }
    sector = sector_at(next_track, next_sector, error_flags);
    if (!sector) {
      // The size counts the sector holding the bad link; a read stops on it.
      chain_.read_end = ReadEnd::BAD_LINK;
      next_file_size = static_cast<uint32_t>(sum);
      return next_file_size;
    }
  }
}

void CImageD64::read_on(uint32_t sector, uint64_t length) {
  for (;;) {
    const uint8_t next_track = bytes_.u8(sector);
    if (next_track == 0) {
      chain_.last_bytes = int{bytes_.u8(sector + 1)} - 1;
      return;
    }
    length += DATA_PER_SECTOR;
    const std::optional<uint32_t> next =
        sector_at(next_track, bytes_.u8(sector + 1), chain_.read_flags);
    if (!next) {
      chain_.read_end = ReadEnd::BAD_LINK;
      return;
    }
    if (length > image_size) {
      chain_.read_end = ReadEnd::TOO_LONG;
      return;
    }
    sector = *next;
    keep_sector(sector);
  }
}

void CImageD64::first_file() {
  entry_index_ = 0;
  entries_visited_ = 0;
  next_dir_sector_.reset();
  // The link of track 18 sector 0 is not consulted.
  dir_entry_ = sector_at(DIR_TRACK, 1, error_flags);
  if (!dir_entry_) {
    next_file_size = 0;
    error_flags |= ERR_NO_FILE;
    return;
  }
  next_dir_sector_ = sector_at(bytes_.u8(*dir_entry_), bytes_.u8(*dir_entry_ + 1), error_flags);
  // Entry 0 is taken without the type test when it points at a sector; otherwise the walk
  // moves on, and whichever entry it stops at is sized: a file it found is sized a second
  // time, which writes the size's message again.
  if (entry_is_candidate() || !advance_entry()) {
    (void)walk_chain();
  } else {
    report_size_note();
  }
  if (next_file_size == 0) error_flags |= ERR_NO_FILE;
}

std::optional<uint32_t> CImageD64::gather_file() const {
  if (chain_.sectors == 0 || chain_.sectors > chain_.offsets.size()) return std::nullopt;
  if (chain_.copied == chain_.sectors) {
    // Every sector's 254 bytes are there; the last one's first last_bytes are the file's.
    const size_t whole = size_t{chain_.sectors - 1} * DATA_PER_SECTOR;
    return static_cast<uint32_t>(whole + static_cast<size_t>(std::max(chain_.last_bytes, 0)));
  }
  const MutableByteView file = file_buffers_[chain_.buffer].view();
  size_t length = 0;
  for (uint32_t i = 0; i + 1 < chain_.sectors; ++i) {
    const size_t from = size_t{chain_.offsets[i]} + 2;
    if (!bytes_.has(from, DATA_PER_SECTOR) || !file.has(length, DATA_PER_SECTOR)) {
      return std::nullopt;
    }
    // A constant count the compiler copies inline; the file buffer is not the image's.
    std::memcpy(file.mutable_data() + length, bytes_.data() + from, DATA_PER_SECTOR);
    length += DATA_PER_SECTOR;
  }
  if (chain_.last_bytes > 0) {
    const std::optional<ByteView> data = bytes_.slice(
        size_t{chain_.offsets[chain_.sectors - 1]} + 2, static_cast<size_t>(chain_.last_bytes));
    if (!data || !file.copy_in(length, *data)) return std::nullopt;
    length += static_cast<size_t>(chain_.last_bytes);
  }
  return static_cast<uint32_t>(length);
}

const uint8_t* CImageD64::next_file(uint32_t& length) {
  if (next_file_size == 0) return nullptr;
  // The walk that sized this file has found how reading it ends. Its bytes are gathered now,
  // before a move to the next entry walks another chain.
  const ReadEnd read_end = chain_.read_end;
  const uint32_t read_flags = chain_.read_flags;
  const uint32_t first = chain_.offsets[0];
  const std::optional<uint32_t> file_length =
      read_end == ReadEnd::COMPLETE ? gather_file() : std::nullopt;
  // The walks below write into the other buffer.
  handed_out_ = chain_.buffer;
  // The filler written for a sector a G64 conversion could not read: move on at once.
  if (bytes_.u8(first) == FILLER_FIRST_BYTE && bytes_.u8(first + 1) == FILLER_BYTE) {
    (void)advance_entry();
  }
  error_flags |= read_flags;
  switch (read_end) {
    case ReadEnd::BAD_LINK:
      sink_.write(Stream::ERR, "\nErr: Bad T/S link, file is truncated\n");
      error_flags |= ERR_TRUNCATED;
      return nullptr;
    case ReadEnd::TOO_LONG:
      error_flags |= ERR_TRUNCATED;
      return nullptr;
    case ReadEnd::COMPLETE:
      break;
  }
  if (!file_length) return nullptr;  // not reached: a completing chain names no sector twice
  (void)advance_entry();             // what it found is told by next_file_size
  length = *file_length;
  return file_buffers_[handed_out_].data();
}

}  // namespace quindle
