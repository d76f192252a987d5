/*
 * Compares text with a view's bytes, bounds first; zero length skips memcmp.
 */
#include "image/bytes.h"

#include <cstring>

namespace quindle {

bool ByteView::starts_with_at(size_t off, const char* text, size_t len) const {
  return has(off, len) && (len == 0 || std::memcmp(data_ + off, text, len) == 0);
}

}  // namespace quindle
