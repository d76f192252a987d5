#include "zip/inflate_whole.h"

#ifdef QUINDLE_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace quindle {

namespace {

// The zlib path reads the member in chunks of this size; a stream that ends before the last
// chunk fails there.
constexpr uint32_t CHUNK = 16384;

#ifdef QUINDLE_HAVE_LIBDEFLATE
// The format's tables: extra bits of the length codes 257..285 and of the distance codes, and
// the order in which a dynamic header sends the code-length code's lengths.
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Walks the blocks of a stream libdeflate has taken, decoding its symbols without writing
// anything, and holds every block header to the rules zlib checks and libdeflate does not
// (at most 286 literal/length and 30 distance codes, zlib's rules on incomplete codes). True
// only when the walk reaches the end of the final block with every header within them.
class HeaderCheck {
 public:
  HeaderCheck(const uint8_t* input, size_t size) : p_(input), end_(input + size) {}

  bool run() {
    for (;;) {
      const uint32_t final_block = take(1);
      const uint32_t type = take(2);
      if (type == 0) {
        if (!stored()) return false;
      } else if (type == 1) {
        if (!fixed_tables()) return false;
        if (!symbols(fixed_lit_, fixed_dist_)) return false;
      } else if (type == 2) {
        if (!dynamic()) return false;
        if (!symbols(lit_, dist_)) return false;
      } else {
        return false;
      }
      if (overrun_ > 8) return false;
      if (final_block != 0) return true;
    }
  }

 private:
  static constexpr int FAST = 11;
  struct Code {
    uint16_t fast[1 << FAST];  // symbol << 4 | length for codes up to FAST bits; 0: look further
    uint16_t count[16];
    uint16_t symbol[288];
  };
  enum Kind { CODES, LENS, DISTS };

  void refill() {
    if (end_ - p_ >= 8) {  // a whole word at once, as long as there are eight bytes left
      uint64_t word = 0;
      for (int i = 7; i >= 0; --i) word = word << 8 | p_[i];
      buffer_ |= word << bits_;
      p_ += (63 - bits_) / 8;
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56) {
      uint64_t b = 0;
      if (p_ < end_) {
        b = *p_++;
      } else {
        ++overrun_;
      }
      buffer_ |= b << bits_;
      bits_ += 8;
    }
  }
  uint32_t take(unsigned n) {
    if (bits_ < n) refill();
    const auto v = static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
    buffer_ >>= n;
    bits_ -= n;
    return v;
  }

  bool stored() {
    take(bits_ % 8);
    const uint32_t len = take(16);
    const uint32_t nlen = take(16);
    if (len != (~nlen & 0xFFFF)) return false;
    uint32_t left = len;
    while (left > 0 && bits_ >= 8) {
      take(8);
      --left;
    }
    if (left > static_cast<size_t>(end_ - p_)) return false;
    p_ += left;
    return true;
  }

  // zlib's table rules: no over-subscribed code; an incomplete one only for literal/length
  // and distance codes with a single code of one bit; no code at all is accepted here (the
  // end-of-block test and the decoding refuse what must not be empty).
  static bool build(Code& c, const uint8_t* lengths, unsigned n, Kind kind) {
    for (auto& v : c.count) v = 0;
    for (unsigned i = 0; i < n; ++i) ++c.count[lengths[i]];
    unsigned max = 15;
    while (max >= 1 && c.count[max] == 0) --max;
    for (auto& v : c.fast) v = 0;
    if (max == 0) {
      c.count[0] = 0;
      return true;
    }
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
      left <<= 1;
      left -= c.count[len];
      if (left < 0) return false;
    }
    if (left > 0 && (kind == CODES || max != 1)) return false;
    c.count[0] = 0;
    uint16_t offsets[16] = {};
    for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + c.count[len];
    for (unsigned i = 0; i < n; ++i) {
      if (lengths[i] != 0) c.symbol[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    // Canonical codes, bit-reversed for the fast table.
    uint32_t code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= FAST; ++len) {
      for (unsigned k = 0; k < c.count[len]; ++k, ++code, ++index) {
        uint32_t reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        for (uint32_t j = reversed; j < (1u << FAST); j += 1u << len) {
          c.fast[j] = static_cast<uint16_t>(c.symbol[index] << 4 | len);
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol of `c`, or -1 for a code it does not have.
  int decode(const Code& c) {
    if (bits_ < 15) refill();
    const uint16_t e = c.fast[buffer_ & ((1u << FAST) - 1)];
    if (e != 0) {
      take(e & 15);
      return e >> 4;
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= static_cast<int>(take(1));
      const int count = c.count[len];
      if (code - count < first) return c.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  bool fixed_tables() {
    if (fixed_ready_) return true;
    uint8_t lengths[320];
    unsigned i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < 288; ++i) lengths[i] = 8;
    for (; i < 320; ++i) lengths[i] = 5;
    fixed_ready_ =
        build(fixed_lit_, lengths, 288, LENS) && build(fixed_dist_, lengths + 288, 32, DISTS);
    return fixed_ready_;
  }

  bool dynamic() {
    const unsigned nlen = take(5) + 257;
    const unsigned ndist = take(5) + 1;
    const unsigned ncode = take(4) + 4;
    if (nlen > 286 || ndist > 30) return false;
    uint8_t lengths[320] = {};
    for (unsigned i = 0; i < ncode; ++i) lengths[ORDER[i]] = static_cast<uint8_t>(take(3));
    if (!build(codes_, lengths, 19, CODES)) return false;
    uint8_t all[320] = {};
    unsigned have = 0;
    while (have < nlen + ndist) {
      const int sym = decode(codes_);
      if (sym < 0) return false;
      if (sym < 16) {
        all[have++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      unsigned repeat = 0;
      if (sym == 16) {
        if (have == 0) return false;
        value = all[have - 1];
        repeat = 3 + take(2);
      } else if (sym == 17) {
        repeat = 3 + take(3);
      } else {
        repeat = 11 + take(7);
      }
      if (have + repeat > nlen + ndist) return false;
      while (repeat-- > 0) all[have++] = value;
    }
    if (all[256] == 0) return false;  // no end-of-block code
    return build(lit_, all, nlen, LENS) && build(dist_, all + nlen, ndist, DISTS);
  }

  // The next symbol of `c` with at least 15 bits in the buffer, or -1 for a code it does not
  // have; codes longer than the fast table are decoded one bit at a time (they are rare).
  int decode_buffered(const Code& c) {
    const uint16_t e = c.fast[buffer_ & ((1u << FAST) - 1)];
    if (e != 0) {
      buffer_ >>= e & 15;
      bits_ -= e & 15;
      return e >> 4;
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= static_cast<int>(buffer_ & 1);
      buffer_ >>= 1;
      --bits_;
      const int count = c.count[len];
      if (code - count < first) return c.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  void drop(unsigned n) {
    buffer_ >>= n;
    bits_ -= n;
  }

  // One symbol takes at most 15 + 5 + 15 + 13 bits with its extra bits and distance: after a
  // refill to 56 bits, one whole symbol needs no further check.
  bool symbols(const Code& lit, const Code& dist) {
    for (;;) {
      if (bits_ < 48) {
        refill();
        if (overrun_ > 8) return false;  // ran past the stream: never loop on made-up zeros
      }
      const int sym = decode_buffered(lit);
      if (sym < 256) {
        if (sym < 0) return false;
        continue;
      }
      if (sym == 256) return true;
      if (sym > 285) return false;
      drop(LENGTH_EXTRA[sym - 257]);
      const int d = decode_buffered(dist);
      if (d < 0 || d > 29) return false;
      drop(DIST_EXTRA[d]);
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buffer_ = 0;
  unsigned bits_ = 0;
  unsigned overrun_ = 0;
  bool fixed_ready_ = false;
  Code codes_{};
  Code lit_{};
  Code dist_{};
  Code fixed_lit_{};
  Code fixed_dist_{};
};

// One decompressor per thread, made on first use and freed with the thread.
struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (d != nullptr) libdeflate_free_decompressor(d);
  }
};
#endif

}  // namespace

bool inflate_whole_possible(uint32_t compressed_size, uint32_t uncompressed_size) {
  return uint64_t{uncompressed_size} <= uint64_t{compressed_size} * 1032;
}

bool inflate_whole_available() {
#ifdef QUINDLE_HAVE_LIBDEFLATE
  return true;
#else
  return false;
#endif
}

InflateWhole inflate_whole(const uint8_t* input, uint32_t compressed_size, uint8_t* buffer,
                           uint32_t uncompressed_size) {
#ifdef QUINDLE_HAVE_LIBDEFLATE
  if (compressed_size == 0 || uncompressed_size == 0) return InflateWhole::UNTOUCHED;
  thread_local Decompressor decompressor;
  if (decompressor.d == nullptr) return InflateWhole::UNTOUCHED;
  size_t in_used = 0;
  size_t out_used = 0;
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor.d, input, compressed_size, buffer, uncompressed_size, &in_used, &out_used);
  // The zlib path ends the stream in the chunk that holds its last byte, and fails unless that
  // is the last chunk. It offers one byte more with the last chunk; a stream that would need
  // it is not accepted here (libdeflate would have read a zero in its place).
  const uint32_t last_chunk = (compressed_size - 1) / CHUNK * CHUNK;
  if (result == LIBDEFLATE_SUCCESS && out_used == uncompressed_size && in_used <= compressed_size &&
      in_used > last_chunk && HeaderCheck(input, in_used).run()) {
    return InflateWhole::ACCEPTED;
  }
  return InflateWhole::WROTE;
#else
  (void)input;
  (void)compressed_size;
  (void)buffer;
  (void)uncompressed_size;
  return InflateWhole::UNTOUCHED;
#endif
}

}  // namespace quindle
