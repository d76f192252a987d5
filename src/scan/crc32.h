// CRC-32 as ZIP and zlib use it: reflected polynomial 0xEDB88320, initial register all ones,
// final complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quindle {

extern uint32_t crc32_table[256];

// Fills crc32_table; called once before any image is read.
void crc32_init_table();

// CRC of the `length` bytes of `data` from position `offset` on. `initial` is the initial
// register value; 0 stands for 0xFFFFFFFF.
[[nodiscard]] uint32_t crc32_update(const uint8_t* data, size_t length, size_t offset,
                                    uint32_t initial);

// The same result with one table look-up per byte: the reference the fast path is held to.
[[nodiscard]] uint32_t crc32_update_bytewise(const uint8_t* data, size_t length, size_t offset,
                                             uint32_t initial);

}  // namespace quindle
