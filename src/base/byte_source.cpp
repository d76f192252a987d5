/*
 * Serves bytes by offset: a memory read is cut at the view's end, and a refill starts at
 * position_, which get() has already moved past the used-up block.
 */
#include "base/byte_source.h"

#include <algorithm>
#include <cstring>

namespace quindle {

size_t MemorySource::read_at(uint64_t offset, uint8_t* buffer, size_t n) const {
  if (offset >= bytes_.size()) return 0;
  // The test above keeps this subtraction from wrapping: 10 bytes at offset 8 leave 2, so n = 5
  // copies 2.
  const size_t count = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
  if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}

bool SourceReader::fill() {
  if (ended_) return false;
  const size_t got = source_.read_at(position_, block_.data(), block_.size());
  if (got == 0) {
    ended_ = true;
    return false;
  }
  begin_ = 0;
  end_ = got;
  return true;
}

void SourceReader::seek(uint64_t offset) {
  position_ = offset;
  // Empties the block even when `offset` lies inside it, so the next get() or peek() reads the
  // source again.
  begin_ = 0;
  end_ = 0;
  ended_ = false;
}

}  // namespace quindle
