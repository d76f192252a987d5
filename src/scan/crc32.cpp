#include "scan/crc32.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUINDLE_CRC_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quindle {

uint32_t crc32_table[256];

namespace {

// Entry i of the byte-wise table: the register change of byte i, one bit at a time.
constexpr uint32_t table_entry(uint32_t i) {
  uint32_t c = i;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  return c;
}

}  // namespace

void crc32_init_table() {
  for (uint32_t i = 0; i < 256; ++i) crc32_table[i] = table_entry(i);
}

uint32_t crc32_update_bytewise(const uint8_t* data, size_t length, size_t offset,
                               uint32_t initial) {
  uint32_t c = initial != 0 ? initial : 0xFFFFFFFFu;
  const uint8_t* p = data + offset;
  for (size_t i = 0; i < length; ++i) c = (c >> 8) ^ crc32_table[(c ^ p[i]) & 0xFF];
  return ~c;
}

namespace {

// a * b modulo the polynomial, both in the reflected bit order of the register (bit 31 is x^0).
uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;  // b * x
  }
  return product;
}

}  // namespace

uint32_t crc32_extend_zeros(uint32_t crc, uint64_t zeros) {
  uint32_t power = 1u << 31;   // x^0
  uint32_t square = 1u << 23;  // x^8: one zero byte
  for (uint64_t n = zeros; n != 0; n >>= 1) {
    if ((n & 1) != 0) power = multiply_mod(power, square);
    square = multiply_mod(square, square);
  }
  return ~multiply_mod(power, ~crc);
}

namespace crc32_detail {

namespace {

// t[0] is the byte-wise table; t[k][i] is the register change of byte i followed by k zero
// bytes, so sixteen independent look-ups advance the register by sixteen bytes at once.
struct SliceTables {
  uint32_t t[16][256] = {};
  constexpr SliceTables() {
    for (uint32_t i = 0; i < 256; ++i) t[0][i] = table_entry(i);
    for (int k = 1; k < 16; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

// Made by the compiler: no start-up work and no first-use check on the hot path.
constexpr SliceTables SLICE_TABLES;

// The register is little-endian against the byte stream, whatever the host's order.
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The look-ups for one 4-byte word w that stands `rest` words before the end of its block.
inline uint32_t word_step(const uint32_t (*t)[256], uint32_t w, int rest) {
  const int k = 4 * rest;
  return t[k + 3][w & 0xFF] ^ t[k + 2][(w >> 8) & 0xFF] ^ t[k + 1][(w >> 16) & 0xFF] ^
         t[k][w >> 24];
}

}  // namespace

uint32_t slice16(uint32_t reg, const uint8_t* p, size_t length) {
  const uint32_t(*t)[256] = SLICE_TABLES.t;
  uint32_t c = reg;
  while (length >= 16) {
    c = word_step(t, load_le32(p) ^ c, 3) ^ word_step(t, load_le32(p + 4), 2) ^
        word_step(t, load_le32(p + 8), 1) ^ word_step(t, load_le32(p + 12), 0);
    p += 16;
    length -= 16;
  }
  if (length >= 8) {
    c = word_step(t, load_le32(p) ^ c, 1) ^ word_step(t, load_le32(p + 4), 0);
    p += 8;
    length -= 8;
  }
  if (length >= 4) {
    c = word_step(t, load_le32(p) ^ c, 0);
    p += 4;
    length -= 4;
  }
  while (length-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

#ifdef QUINDLE_CRC_CLMUL

bool clmul_available() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool pclmulqdq = (ecx & (1u << 1)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  return pclmulqdq && sse41;
}

// One fold step: `acc` moved forward over one 16-byte distance (by the constants in `k`) and
// merged with the block that follows it.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold16(__m128i acc, __m128i next,
                                                               __m128i k) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)), next);
}

// The 16-byte blocks left after the lanes were merged into `x1`, folded in one by one; then
// 128 bits to 64, and to 32 by Barrett reduction.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t fold_tail_and_reduce(__m128i x1,
                                                                              const uint8_t* p,
                                                                              size_t length) {
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  while (length >= 16) {
    x1 = fold16(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k3k4);
    p += 16;
    length -= 16;
  }
  __m128i x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5k0, 0x00), x2);
  x2 = _mm_and_si128(x1, low32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
  x2 = _mm_and_si128(x2, low32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Folding with carry-less multiplication: four 128-bit lanes are folded forward 64 bytes at a
// time, merged into one, folded 16 bytes at a time, then reduced to 32 bits (Barrett). The
// constants are powers of x modulo the bit-reflected polynomial.
__attribute__((target("pclmul,sse4.1"))) uint32_t clmul_fold(uint32_t reg, const uint8_t* p,
                                                             size_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 64;
  length -= 64;

  while (length >= 64) {
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00));
    const __m128i y2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10));
    const __m128i y3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20));
    const __m128i y4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30));
    x1 = fold16(x1, y1, k1k2);
    x2 = fold16(x2, y2, k1k2);
    x3 = fold16(x3, y3, k1k2);
    x4 = fold16(x4, y4, k1k2);
    p += 64;
    length -= 64;
  }

  // Four lanes into one, then the remaining 16-byte blocks.
  x1 = fold16(x1, x2, k3k4);
  x1 = fold16(x1, x3, k3k4);
  x1 = fold16(x1, x4, k3k4);
  return fold_tail_and_reduce(x1, p, length);
}

bool wide_clmul_available() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!clmul_available() || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  // The OS must save the 256-bit registers (XCR0 bits 1 and 2), or they cannot be used.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6u) != 6u) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool avx2 = (ebx & (1u << 5)) != 0;
  const bool vpclmulqdq = (ecx & (1u << 10)) != 0;
  return avx2 && vpclmulqdq;
}

// fold16 on both 128-bit halves at once.
__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i fold32(__m256i acc, __m256i next,
                                                                        __m256i k) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                                           _mm256_clmulepi64_epi128(acc, k, 0x11)),
                          next);
}

// Eight 128-bit lanes in four 256-bit registers, folded forward 128 bytes at a time (x^1056 and
// x^992 modulo the polynomial, in each half), then merged one by one into the first lane in
// byte order and finished as clmul_fold finishes.
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t wide_clmul_fold(uint32_t reg,
                                                                                  const uint8_t* p,
                                                                                  size_t length) {
  const __m256i k128 =
      _mm256_set_epi64x(0x014a7fe880LL, 0x01e88ef372LL, 0x014a7fe880LL, 0x01e88ef372LL);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);

  __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x00));
  __m256i y2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x20));
  __m256i y3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x40));
  __m256i y4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x60));
  y1 = _mm256_xor_si256(y1, _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
  p += 128;
  length -= 128;

  while (length >= 128) {
    y1 = fold32(y1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x00)), k128);
    y2 = fold32(y2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x20)), k128);
    y3 = fold32(y3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x40)), k128);
    y4 = fold32(y4, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 0x60)), k128);
    p += 128;
    length -= 128;
  }

  __m128i x1 = _mm256_castsi256_si128(y1);
  x1 = fold16(x1, _mm256_extracti128_si256(y1, 1), k3k4);
  x1 = fold16(x1, _mm256_castsi256_si128(y2), k3k4);
  x1 = fold16(x1, _mm256_extracti128_si256(y2, 1), k3k4);
  x1 = fold16(x1, _mm256_castsi256_si128(y3), k3k4);
  x1 = fold16(x1, _mm256_extracti128_si256(y3, 1), k3k4);
  x1 = fold16(x1, _mm256_castsi256_si128(y4), k3k4);
  x1 = fold16(x1, _mm256_extracti128_si256(y4, 1), k3k4);
  return fold_tail_and_reduce(x1, p, length);
}

bool zmm_clmul_available() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!wide_clmul_available()) return false;
  // The OS must also save the mask and 512-bit registers (XCR0 bits 5 to 7).
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0xE6u) != 0xE6u) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool avx512f = (ebx & (1u << 16)) != 0;
  return avx512f;
}

// fold16 on all four 128-bit lanes at once, the two products and the next block merged in one
// three-way exclusive or.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold64(__m512i acc, __m512i next,
                                                                    __m512i k) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), next, 0x96);
}

// Sixteen 128-bit lanes in four 512-bit registers, folded forward 256 bytes at a time (x^2080
// and x^2016 in each lane); the registers merged in byte order by 64-byte folds (x^544, x^480),
// which also take the 64-byte blocks left; the last register's lanes merged in order and
// finished as clmul_fold finishes.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) uint32_t zmm_clmul_fold(
    uint32_t reg, const uint8_t* p, size_t length) {
  const __m512i k256 =
      _mm512_set_epi64(0x01322d1430LL, 0x011542778aLL, 0x01322d1430LL, 0x011542778aLL,
                       0x01322d1430LL, 0x011542778aLL, 0x01322d1430LL, 0x011542778aLL);
  const __m512i k64 =
      _mm512_set_epi64(0x01c6e41596LL, 0x0154442bd4LL, 0x01c6e41596LL, 0x0154442bd4LL,
                       0x01c6e41596LL, 0x0154442bd4LL, 0x01c6e41596LL, 0x0154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);

  __m512i y1 = _mm512_loadu_si512(p + 0x00);
  __m512i y2 = _mm512_loadu_si512(p + 0x40);
  __m512i y3 = _mm512_loadu_si512(p + 0x80);
  __m512i y4 = _mm512_loadu_si512(p + 0xC0);
  y1 = _mm512_xor_si512(y1, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  p += 256;
  length -= 256;

  while (length >= 256) {
    y1 = fold64(y1, _mm512_loadu_si512(p + 0x00), k256);
    y2 = fold64(y2, _mm512_loadu_si512(p + 0x40), k256);
    y3 = fold64(y3, _mm512_loadu_si512(p + 0x80), k256);
    y4 = fold64(y4, _mm512_loadu_si512(p + 0xC0), k256);
    p += 256;
    length -= 256;
  }

  y2 = fold64(y1, y2, k64);
  y3 = fold64(y2, y3, k64);
  y4 = fold64(y3, y4, k64);
  while (length >= 64) {
    y4 = fold64(y4, _mm512_loadu_si512(p), k64);
    p += 64;
    length -= 64;
  }

  // (The masked forms: the plain ones leave a register undefined, which GCC 12 warns about.)
  __m128i x1 = _mm512_maskz_extracti32x4_epi32(0xF, y4, 0);
  x1 = fold16(x1, _mm512_maskz_extracti32x4_epi32(0xF, y4, 1), k3k4);
  x1 = fold16(x1, _mm512_maskz_extracti32x4_epi32(0xF, y4, 2), k3k4);
  x1 = fold16(x1, _mm512_maskz_extracti32x4_epi32(0xF, y4, 3), k3k4);
  return fold_tail_and_reduce(x1, p, length);
}

#else

bool clmul_available() {
  return false;
}

uint32_t clmul_fold(uint32_t reg, const uint8_t* p, size_t length) {
  return slice16(reg, p, length);
}

bool wide_clmul_available() {
  return false;
}

uint32_t wide_clmul_fold(uint32_t reg, const uint8_t* p, size_t length) {
  return slice16(reg, p, length);
}

bool zmm_clmul_available() {
  return false;
}

uint32_t zmm_clmul_fold(uint32_t reg, const uint8_t* p, size_t length) {
  return slice16(reg, p, length);
}

#endif

}  // namespace crc32_detail

uint32_t crc32_update(const uint8_t* data, size_t length, size_t offset, uint32_t initial) {
#ifdef QUINDLE_BYTEWISE_CRC
  return crc32_update_bytewise(data, length, offset, initial);
#else
  uint32_t c = initial != 0 ? initial : 0xFFFFFFFFu;
  const uint8_t* p = data + offset;
  if (length >= crc32_detail::CLMUL_MIN_LENGTH) {
    // 0: no folding; 1: 128-bit folding; 2: 256-bit folding too; 3: 512-bit folding too.
    // Asked once.
    static const int folding = !crc32_detail::clmul_available()        ? 0
                               : !crc32_detail::wide_clmul_available() ? 1
                               : !crc32_detail::zmm_clmul_available()  ? 2
                                                                       : 3;
    if (folding != 0) {
      const size_t bulk = length & ~static_cast<size_t>(15);
      if (folding == 3 && bulk >= crc32_detail::ZMM_CLMUL_MIN_LENGTH) {
        c = crc32_detail::zmm_clmul_fold(c, p, bulk);
      } else if (folding >= 2 && bulk >= crc32_detail::WIDE_CLMUL_FROM) {
        c = crc32_detail::wide_clmul_fold(c, p, bulk);
      } else {
        c = crc32_detail::clmul_fold(c, p, bulk);
      }
      p += bulk;
      length -= bulk;
    }
  }
  return ~crc32_detail::slice16(c, p, length);
#endif
}

}  // namespace quindle
