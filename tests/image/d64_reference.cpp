#include "image/d64_reference.h"

#include <array>
#include <cstring>

namespace quindle::test {

namespace {

constexpr uint8_t MAX_TRACK = 40;
constexpr uint8_t MAX_SECTOR = 21;  // accepted on every track, whatever its own sector count
constexpr uint8_t DIR_TRACK = 18;

// Start offset of each track: 256 times the number of sectors of all tracks below it.
constexpr std::array<uint32_t, MAX_TRACK + 1> TRACK_START = {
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

}  // namespace

uint32_t ReferenceD64::track_start(uint8_t track) {
  return track <= MAX_TRACK ? TRACK_START[track] : 0;
}

ReferenceD64::ReferenceD64(uint8_t* buffer, uint32_t size, MessageSink& sink)
    : CImage(buffer, size, sink), bytes_(buffer, size) {
  image_label = size > LABEL_OFFSET ? buffer + LABEL_OFFSET : nullptr;
  // One sector more than the image: the read tests its length only after each copy.
  file_buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t{size} + DATA_PER_SECTOR);
  first_file();
}

std::optional<uint32_t> ReferenceD64::sector_at(uint8_t track, uint8_t sector) {
  if (track == 0) return std::nullopt;
  if (track > MAX_TRACK || sector > MAX_SECTOR) {
    error_flags |= ERR_BAD_LINK;
    return std::nullopt;
  }
  const uint32_t offset = TRACK_START[track] + SECTOR_SIZE * sector;
  if (!bytes_.has(offset, SECTOR_SIZE)) {
    error_flags |= ERR_OUTSIDE;
    return std::nullopt;
  }
  return offset;
}

bool ReferenceD64::entry_is_candidate() const {
  const uint8_t track = entry_byte(3);
  const uint8_t sector = entry_byte(4);
  if (track == 0 || track > MAX_TRACK || sector > MAX_SECTOR) return false;
  return !(track == DIR_TRACK && (sector == 0 || sector == 1));
}

bool ReferenceD64::advance_entry() {
  for (;;) {
    if (entry_index < 7) {
      *dir_entry += ENTRY_SIZE;
      ++entry_index;
    } else if (!next_dir_sector) {
      next_file_size = 0;
      return false;
    } else {
      dir_entry = next_dir_sector;
      next_dir_sector = sector_at(bytes_.u8(*dir_entry), bytes_.u8(*dir_entry + 1));
      entry_index = 0;
    }
    ++entries_visited;
    if (entries_visited > MAX_WALK_STEPS) {
      sink_.write(Stream::ERR, "Directory is corrupt, aborting.\n");
      error_flags |= ERR_DIRECTORY_CORRUPT;
      next_file_size = 0;
      return false;
    }
    const uint8_t type = entry_byte(2) & 7;
    if (entry_is_candidate() && type >= 1 && type <= 3) {
      next_file_size = compute_file_size();
      return true;  // even when the size is 0
    }
  }
}

uint32_t ReferenceD64::compute_file_size() {
  uint32_t size = 0;
  std::optional<uint32_t> sector;
  if (entry_is_candidate()) sector = sector_at(entry_byte(3), entry_byte(4));
  if (sector) {
    // The chain counts 254 bytes per full sector and p[1] - 2 for the last one, one less than
    // a read yields. The sum is 64 bits wide so that the limit test also bounds a looping
    // chain on an image near 4 GiB; below that it acts as the 32-bit sum.
    uint64_t sum = 0;
    for (;;) {
      const uint8_t next_track = bytes_.u8(*sector);
      const uint8_t next_sector = bytes_.u8(*sector + 1);
      if (next_track == DIR_TRACK && (next_sector == 0 || next_sector == 1)) {
        sink_.print(Stream::ERR, "\nErr: File links to %s\n", next_sector == 0 ? "BAM" : "DIR");
        error_flags |= ERR_BAD_LINK;
        break;
      }
      if (next_track == 0) {
        // Counted in 32 bits: a last sector using fewer than 2 bytes wraps the sum below zero,
        // which only an image of nearly 4 GiB holds. The sum is at most image_size here, so
        // the narrowing loses nothing.
        sum = uint32_t{static_cast<uint32_t>(sum) + next_sector - 2u};
        break;
      }
      sum += DATA_PER_SECTOR;
      if (sum > image_size) {
        sink_.write(Stream::ERR, "\nErr: File exceeds disk size\n");
        error_flags |= ERR_SIZE;
        break;
      }
      sector = sector_at(next_track, next_sector);
      if (!sector) break;
    }
    if (sum <= image_size) size = static_cast<uint32_t>(sum);
  }
  next_file_size = size;
  return size;
}

void ReferenceD64::first_file() {
  entry_index = 0;
  entries_visited = 0;
  next_dir_sector.reset();
  dir_entry = sector_at(DIR_TRACK, 1);  // the link of track 18 sector 0 is not consulted
  if (!dir_entry) {
    next_file_size = 0;
    error_flags |= ERR_NO_FILE;
    return;
  }
  next_dir_sector = sector_at(bytes_.u8(*dir_entry), bytes_.u8(*dir_entry + 1));
  // Entry 0 is taken without the type test when it points at a sector; otherwise the walk
  // moves on, and whichever entry it stops at is sized again: when it found a file, its
  // messages and error bits come twice.
  if (!entry_is_candidate()) (void)advance_entry();
  if (compute_file_size() == 0) error_flags |= ERR_NO_FILE;
}

bool ReferenceD64::copy_sector_data(const MutableByteView& file, size_t at, uint32_t sector,
                                    size_t count) const {
  const std::optional<ByteView> data = bytes_.slice(size_t{sector} + 2, count);
  return data && file.copy_in(at, *data);
}

bool ReferenceD64::copy_full_sector_data(const MutableByteView& file, size_t at,
                                         uint32_t sector) const {
  const size_t from = size_t{sector} + 2;
  if (!bytes_.has(from, DATA_PER_SECTOR) || !file.has(at, DATA_PER_SECTOR)) return false;
  // A constant count the compiler copies inline; the file buffer is not the image's.
  std::memcpy(file.mutable_data() + at, bytes_.data() + from, DATA_PER_SECTOR);
  return true;
}

const uint8_t* ReferenceD64::next_file(uint32_t& length) {
  if (next_file_size == 0) return nullptr;
  std::optional<uint32_t> sector = sector_at(entry_byte(3), entry_byte(4));
  if (!sector) return nullptr;  // not reached: the entry was sized from this very sector
  // The filler written for a sector a G64 conversion could not read: move on at once.
  if (bytes_.u8(*sector) == 0x4B && bytes_.u8(*sector + 1) == 0x01) (void)advance_entry();

  const MutableByteView file(file_buffer.get(), size_t{image_size} + DATA_PER_SECTOR);
  size_t length_so_far = 0;
  while (bytes_.u8(*sector) != 0) {
    // Always true: the sector lies inside the image, and the length is tested below.
    if (!copy_full_sector_data(file, length_so_far, *sector)) return nullptr;
    length_so_far += DATA_PER_SECTOR;
    sector = sector_at(bytes_.u8(*sector), bytes_.u8(*sector + 1));
    if (!sector) {
      sink_.write(Stream::ERR, "\nErr: Bad T/S link, file is truncated\n");
      error_flags |= ERR_TRUNCATED;
      return nullptr;
    }
    if (length_so_far > image_size) {
      error_flags |= ERR_TRUNCATED;
      return nullptr;
    }
  }
  const int last = int{bytes_.u8(*sector + 1)} - 1;
  if (last > 0) {
    if (!copy_sector_data(file, length_so_far, *sector, static_cast<size_t>(last))) return nullptr;
    length_so_far += static_cast<size_t>(last);
  }
  (void)advance_entry();  // what it found is told by next_file_size
  length = static_cast<uint32_t>(length_so_far);
  return file_buffer.get();
}

}  // namespace quindle::test

// The comparison of the reader with the reference.

#include <algorithm>
#include <sstream>
#include <string>

#include "image/d64.h"

namespace quindle::test {

namespace {

// Far above the files any directory can name (145 entries): a walk that never ends fails.
constexpr int MAX_CALLS = 1000;

std::string shown(const std::vector<Message>& messages, size_t from) {
  std::string text;
  for (size_t i = from; i < messages.size(); ++i) {
    text += messages[i].stream == Stream::OUT ? "[out]" : "[err]";
    for (const char c : messages[i].bytes)
      text += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return text.empty() ? "(none)" : text;
}

// What the two readers show between calls: the messages written since `from`, the error bits
// and the pending size. Empty when they agree.
std::string state_difference(const CImage& reader, const RecordingSink& reader_sink,
                             const CImage& reference, const RecordingSink& reference_sink,
                             size_t from) {
  const std::vector<Message>& got = reader_sink.messages();
  const std::vector<Message>& expected = reference_sink.messages();
  std::ostringstream out;
  if (got != expected) {
    out << "messages " << shown(got, from) << ", the reference wrote " << shown(expected, from);
  } else if (reader.error_flags != reference.error_flags) {
    out << "error_flags 0x" << std::hex << reader.error_flags << ", the reference has 0x"
        << reference.error_flags;
  } else if (reader.next_file_size != reference.next_file_size) {
    out << "next_file_size " << reader.next_file_size << ", the reference has "
        << reference.next_file_size;
  }
  return out.str();
}

}  // namespace

testing::AssertionResult same_walk_as_reference(uint8_t* image, size_t size) {
  const auto n = static_cast<uint32_t>(size);
  RecordingSink reference_sink;
  RecordingSink reader_sink;
  ReferenceD64 reference(image, n, reference_sink);
  CImageD64 reader(image, n, reader_sink);
  if (!reader.has_buffers()) return testing::AssertionFailure() << "the reader got no buffer";
  if (reader.image_label != reference.image_label || reader.image_end != reference.image_end ||
      reader.image_size != reference.image_size) {
    return testing::AssertionFailure() << "the bound buffer or the label differs";
  }
  size_t compared = 0;  // messages compared so far
  for (int call = 0;; ++call) {
    const std::string difference =
        state_difference(reader, reader_sink, reference, reference_sink, compared);
    if (!difference.empty()) {
      return testing::AssertionFailure() << (call == 0 ? std::string("after construction")
                                                       : "after call " + std::to_string(call))
                                         << ": " << difference;
    }
    compared = reader_sink.messages().size();
    if (call == MAX_CALLS) return testing::AssertionFailure() << "the walk does not end";
    uint32_t expected_length = 0;
    uint32_t length = 0;
    const uint8_t* expected_file = reference.next_file(expected_length);
    const uint8_t* file = reader.next_file(length);
    if ((file == nullptr) != (expected_file == nullptr)) {
      return testing::AssertionFailure()
             << "call " << call + 1 << ": " << (file == nullptr ? "no file" : "a file")
             << ", the reference gives " << (expected_file == nullptr ? "none" : "one");
    }
    if (file == nullptr) {
      const std::string end =
          state_difference(reader, reader_sink, reference, reference_sink, compared);
      if (!end.empty()) return testing::AssertionFailure() << "at the end: " << end;
      return testing::AssertionSuccess();
    }
    if (length != expected_length) {
      return testing::AssertionFailure() << "call " << call + 1 << ": a file of " << length
                                         << " bytes, the reference's has " << expected_length;
    }
    if (length != 0 && std::memcmp(file, expected_file, length) != 0) {
      return testing::AssertionFailure()
             << "call " << call + 1 << ": the file's bytes differ from the reference's";
    }
  }
}

}  // namespace quindle::test
