#include "scan/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace quindle {

uint32_t crc32_table[256];

void crc32_init_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    crc32_table[i] = c;
  }
}

uint32_t crc32_update_bytewise(const uint8_t* data, size_t length, size_t offset,
                               uint32_t initial) {
  uint32_t c = initial != 0 ? initial : 0xFFFFFFFFu;
  const uint8_t* p = data + offset;
  for (size_t i = 0; i < length; ++i) c = (c >> 8) ^ crc32_table[(c ^ p[i]) & 0xFF];
  return ~c;
}

uint32_t crc32_update(const uint8_t* data, size_t length, size_t offset, uint32_t initial) {
#ifdef QUINDLE_BYTEWISE_CRC
  return crc32_update_bytewise(data, length, offset, initial);
#else
  // zlib's crc32 takes and returns the complemented register, so register value R is ~R there.
  uLong c = static_cast<uint32_t>(~(initial != 0 ? initial : 0xFFFFFFFFu));
  const uint8_t* p = data + offset;
  while (length > 0) {
    const size_t chunk = std::min<size_t>(length, std::numeric_limits<uInt>::max());
    c = crc32(c, p, static_cast<uInt>(chunk));
    p += chunk;
    length -= chunk;
  }
  return static_cast<uint32_t>(c);
#endif
}

}  // namespace quindle
