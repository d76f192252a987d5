#include "image/t64.h"

#include <optional>

#include "base/byte_view.h"

namespace quindle {

namespace {
constexpr size_t DIR_SIZE_OFFSET = 34;
constexpr size_t LABEL_OFFSET = 40;
constexpr size_t LABEL_SIZE = 24;
constexpr size_t SLOT_START_LO = 2;
constexpr size_t SLOT_START_HI = 3;
constexpr size_t SLOT_DATA_OFFSET = 8;
constexpr size_t SLOT_NAME = 16;
constexpr size_t NAME_SIZE = 16;
constexpr const char* TOO_LARGE_MESSAGE =
    "\nErr: Not supposed to be here CImageT64::next_file()\n"
    "\tif(next_file_size > image_size)\n";
}  // namespace

CImageT64::CImageT64(uint8_t* buffer, uint32_t size, MessageSink& sink)
    : CImage(buffer, size, sink) {
  tape_header = buffer;
  image_label =
      ByteView(buffer, size).has(LABEL_OFFSET, LABEL_SIZE) ? buffer + LABEL_OFFSET : nullptr;
  first_file();
}

bool CImageT64::slot_present(size_t offset) const {
  return ByteView(image_data, image_size).has(offset, SLOT_SIZE);
}

uint32_t CImageT64::data_offset(size_t slot) const {
  return ByteView(image_data, image_size).le32(slot + SLOT_DATA_OFFSET);
}

void CImageT64::first_file() {
  dir_index = 1;
  dir_entry = DIR_START;
  dir_size = ByteView(image_data, image_size).le16(DIR_SIZE_OFFSET);
  // Slot 1 is taken as it is; without it the tape holds nothing.
  if (!slot_present(dir_entry)) {
    next_file_size = 0;
    return;
  }
  compute_file_size();
}

void CImageT64::compute_file_size() {
  const uint32_t start = data_offset(dir_entry);
  uint32_t end = image_size;
  const size_t following = dir_entry + SLOT_SIZE;
  if (dir_index < dir_size && slot_present(following)) {
    end = data_offset(following);
    if (end == 0) end = image_size;  // an empty following slot: run to the end of the image
  }
  uint32_t len = end - start;  // wraps when the following slot lies before this one
  if (len > image_size) {
    len = 0;
    error_flags |= ERR_BAD_LINK;  // the slot's length exceeds the image
  }
  if (len != 0) len += 2;  // the load address
  next_file_size = len;
}

void CImageT64::advance_entry() {
  while (dir_index < dir_size) {
    ++dir_index;
    dir_entry += SLOT_SIZE;
    if (!slot_present(dir_entry)) break;  // the directory ends where the buffer does
    const uint32_t start = data_offset(dir_entry);
    if (start == 0 || start > image_size) continue;
    compute_file_size();
    if (next_file_size + start - 2 > image_size) {
      // The file's end lies beyond the tape (or, for a data offset of 1, it has no length).
      const uint8_t* name = image_data + dir_entry + SLOT_NAME;
      sink_.print(Stream::OUT, "Err: file %.*s exceeds tape\n", static_cast<int>(NAME_SIZE),
                  reinterpret_cast<const char*>(name));
      error_flags |= ERR_OUTSIDE;  // a file runs past the end of the tape image
      return;
    }
    if (next_file_size != 0) return;
  }
  next_file_size = 0;
}

const uint8_t* CImageT64::next_file(uint32_t& length) {
  if (next_file_size == 0) {
    length = 0;
    return nullptr;
  }
  if (next_file_size > image_size) {
    sink_.write(Stream::OUT, TOO_LARGE_MESSAGE);
    next_file_size = 0;
    error_flags |= ERR_SIZE;  // the pending file is larger than the image
    length = 0;
    return nullptr;
  }
  const MutableByteView bytes(image_data, image_size);
  const uint32_t start = data_offset(dir_entry);
  if (start > image_size) {
    // Only slot 1 gets here: its address bytes and data lie outside the buffer.
    next_file_size = 0;
    length = 0;
    return nullptr;
  }
  // The file in buffer coordinates; it begins 2 bytes before the data, possibly before the
  // buffer, and is cut at the end of the buffer.
  const int64_t begin = int64_t{start} - 2;
  int64_t end = begin + int64_t{next_file_size};
  if (end > int64_t{image_size}) end = image_size;
  const uint8_t lo = bytes.u8(dir_entry + SLOT_START_LO);
  if (begin >= 0) (void)bytes.put8(static_cast<size_t>(begin), lo);
  // Read only now: the low byte may just have landed on the slot's own high byte.
  const uint8_t hi = bytes.u8(dir_entry + SLOT_START_HI);
  if (begin + 1 >= 0) (void)bytes.put8(static_cast<size_t>(begin + 1), hi);

  const uint8_t* file = nullptr;
  if (begin >= 0) {
    file = image_data + begin;
  } else {
    const size_t file_size = static_cast<size_t>(end - begin);
    if (!own_file_.make_room(file_size)) {
      next_file_size = 0;  // no room for the file: the walk ends here
      length = 0;
      return nullptr;
    }
    // The address bytes that fall before the buffer, then the buffer's first bytes.
    const size_t before = static_cast<size_t>(-begin);
    const uint8_t address[2] = {lo, hi};
    const MutableByteView own(own_file_.data(), file_size);
    for (size_t k = 0; k < before && k < own.size(); ++k) (void)own.put8(k, address[k]);
    if (own.size() > before) {
      const std::optional<ByteView> head = bytes.slice(0, own.size() - before);
      if (!head || !own.copy_in(before, *head)) {
        next_file_size = 0;
        length = 0;
        return nullptr;
      }
    }
    file = own_file_.data();
  }
  length = static_cast<uint32_t>(end - begin);
  advance_entry();
  return file;
}

}  // namespace quindle
