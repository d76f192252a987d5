/*
 * Clips reads from caller-held memory to the bytes that remain.
 */
#include "base/byte_source.h"

#include <algorithm>
#include <cstring>

namespace quindle {

size_t MemorySource::read_at(uint64_t offset, uint8_t* buffer, size_t n) const {
  if (offset >= bytes_.size()) return 0;
  // With 10 bytes held, offset 8 and `n` 5 copy 2.
  const size_t count = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
  if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}

}  // namespace quindle
