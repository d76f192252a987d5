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

// The CRC of the bytes whose CRC is `crc` followed by `zeros` zero bytes, computed without
// touching them: appending a zero byte multiplies the register by x^8 modulo the polynomial,
// so appending n of them is one multiplication by x^(8n), made by squaring.
[[nodiscard]] uint32_t crc32_extend_zeros(uint32_t crc, uint64_t zeros);

// The same result with one table look-up per byte: the reference the fast path is held to.
[[nodiscard]] uint32_t crc32_update_bytewise(const uint8_t* data, size_t length, size_t offset,
                                             uint32_t initial);

// The paths behind crc32_update, open to the tests so that each can be held to the reference
// on any machine. All take and return the raw register (no initial-value rule, no complement).
namespace crc32_detail {

// Portable: sixteen bytes per step through sixteen tables (made at compile time).
[[nodiscard]] uint32_t slice16(uint32_t reg, const uint8_t* p, size_t length);
// True when this CPU can run clmul_fold (x86 with PCLMULQDQ and SSE4.1).
[[nodiscard]] bool clmul_available();
// Carry-less multiply folding over a multiple of 16 bytes, at least CLMUL_MIN_LENGTH; only
// when clmul_available().
[[nodiscard]] uint32_t clmul_fold(uint32_t reg, const uint8_t* p, size_t length);
// Buffers shorter than this go through slice16 alone.
inline constexpr size_t CLMUL_MIN_LENGTH = 64;
// True when this CPU and its OS can run wide_clmul_fold (x86 with AVX2 and VPCLMULQDQ, the
// 256-bit registers enabled, and what clmul_fold needs).
[[nodiscard]] bool wide_clmul_available();
// The same folding over 256-bit registers, 128 bytes a step: a multiple of 16 bytes, at least
// WIDE_CLMUL_MIN_LENGTH; only when wide_clmul_available().
[[nodiscard]] uint32_t wide_clmul_fold(uint32_t reg, const uint8_t* p, size_t length);
inline constexpr size_t WIDE_CLMUL_MIN_LENGTH = 128;
// crc32_update takes the 256-bit path from this length on: below it the lanes' final merging
// costs more than the wider steps save.
inline constexpr size_t WIDE_CLMUL_FROM = 384;
// True when this CPU and its OS can run zmm_clmul_fold (AVX-512F and VPCLMULQDQ, the 512-bit
// and mask registers enabled, and what wide_clmul_fold needs).
[[nodiscard]] bool zmm_clmul_available();
// The same folding over 512-bit registers, 256 bytes a step: a multiple of 16 bytes, at least
// ZMM_CLMUL_MIN_LENGTH; only when zmm_clmul_available(). crc32_update takes it from that
// length on (it beats the 256-bit path already on 256 bytes).
[[nodiscard]] uint32_t zmm_clmul_fold(uint32_t reg, const uint8_t* p, size_t length);
inline constexpr size_t ZMM_CLMUL_MIN_LENGTH = 256;

}  // namespace crc32_detail

}  // namespace quindle
