/*
 * Range-checked comparing and copying over views.
 */
#include "base/byte_view.h"

#include <cstring>

namespace quindle {

bool ByteView::starts_with_at(size_t off, const char* text, size_t len) const {
  return has(off, len) && (len == 0 || std::memcmp(data_ + off, text, len) == 0);
}

bool MutableByteView::copy_in(size_t off, ByteView bytes) const {
  if (!has(off, bytes.size())) return false;
  // `bytes` may overlap the target, as when data shifts within one buffer, which memcpy does not
  // allow.
  if (bytes.size() != 0) std::memmove(mdata_ + off, bytes.data(), bytes.size());
  return true;
}

}  // namespace quindle
