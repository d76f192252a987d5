#include "zip/inflate_whole.h"

#ifdef QUINDLE_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace quindle {

namespace {

#ifdef QUINDLE_HAVE_LIBDEFLATE
// The format's tables: extra bits of the length codes 257..285 and of the distance codes, and
// the order in which a dynamic header sends the code-length code's lengths.
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Each byte with its bits in reverse order.
struct BitReversed {
  uint8_t v[256] = {};
  constexpr BitReversed() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
      v[i] = static_cast<uint8_t>(r);
    }
  }
  constexpr uint8_t operator[](unsigned i) const { return v[i]; }
};
constexpr BitReversed BIT_REVERSED;
constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Walks the blocks of a stream libdeflate has taken, decoding its symbols without writing
// anything, and holds every block header to the rules zlib checks and libdeflate does not
// (at most 286 literal/length and 30 distance codes, zlib's rules on incomplete codes). True
// only when the walk reaches the end of the final block with every header within them.
class HeaderCheck {
 public:
  // `output` is what libdeflate made of the stream: the walk reads each literal's value from
  // it, so a literal costs a compare instead of a table look-up on the bits.
  HeaderCheck(const uint8_t* input, size_t size, const uint8_t* output, size_t output_size)
      : p_(input), end_(input + size), out_(output), out_size_(output_size) {}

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
      if (final_block != 0) return produced_ == out_size_;
    }
  }

 private:
  static constexpr int FAST = 10;
  struct Code {
    // symbol << 4 | length for codes up to fast_bits bits; 0: look further. Each code gets a
    // table as wide as its codes need, so that making it costs little per block.
    uint16_t fast[1 << FAST];
    unsigned fast_bits;
    uint16_t count[16];
    uint16_t symbol[288];
    uint8_t literal_length[256];  // the code length of each literal, 0 when it has none
    uint16_t literal_code[256];   // its code, bit-reversed as it stands in the stream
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
    if (left > 0) {
      // The buffer is empty; what a word refill left above its count belongs to skipped bytes.
      buffer_ = 0;
      p_ += left;
    }
    produced_ += len;
    return produced_ <= out_size_;
  }

  // zlib's table rules: no over-subscribed code; an incomplete one only for literal/length
  // and distance codes with a single code of one bit; no code at all is accepted here (the
  // end-of-block test and the decoding refuse what must not be empty).
  // The low `len` bits of `value` in reverse order, as a code stands in the stream.
  static uint32_t reverse_bits(uint32_t value, unsigned len) {
    const uint32_t r =
        static_cast<uint32_t>(BIT_REVERSED[value & 0xFF]) << 8 | BIT_REVERSED[(value >> 8) & 0xFF];
    return r >> (16 - len);
  }

  static bool build(Code& c, const uint8_t* lengths, unsigned n, Kind kind) {
    for (auto& v : c.count) v = 0;
    for (unsigned i = 0; i < n; ++i) ++c.count[lengths[i]];
    unsigned max = 15;
    while (max >= 1 && c.count[max] == 0) --max;
    c.fast_bits = kind == CODES ? 7 : kind == DISTS ? 8 : FAST;
    const uint32_t fast_size = 1u << c.fast_bits;
    for (uint32_t j = 0; j < fast_size; ++j) c.fast[j] = 0;
    if (kind == LENS) {
      for (auto& v : c.literal_length) v = 0;
    }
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
    // Every literal's canonical code, bit-reversed.
    uint32_t next[16] = {};
    for (unsigned len = 1; len < 15; ++len) next[len + 1] = (next[len] + c.count[len]) << 1;
    for (unsigned i = 0; kind == LENS && i < n && i < 256; ++i) {
      const unsigned len = lengths[i];
      if (len == 0) continue;
      c.literal_length[i] = static_cast<uint8_t>(len);
      c.literal_code[i] = static_cast<uint16_t>(reverse_bits(next[len]++, len));
    }
    // Canonical codes, bit-reversed for the fast table.
    uint32_t code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= c.fast_bits; ++len) {
      for (unsigned k = 0; k < c.count[len]; ++k, ++code, ++index) {
        for (uint32_t j = reverse_bits(code, len); j < fast_size; j += 1u << len) {
          c.fast[j] = static_cast<uint16_t>(c.symbol[index] << 4 | len);
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol of `c`, or -1 for a code it does not have.
  int decode(const Code& c) {
    if (bits_ < 15) refill();  // a refill leaves more than 15 bits, even past the end
    return decode_buffered(c);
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
    const uint16_t e = c.fast[buffer_ & ((1u << c.fast_bits) - 1)];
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

  // Takes the next symbol when it is the literal libdeflate wrote at this point: exactly when
  // the bits begin with that literal's code, since no code is the beginning of another.
  bool literal(const Code& lit) {
    if (produced_ >= out_size_) return false;
    const uint8_t value = out_[produced_];
    const unsigned len = lit.literal_length[value];
    if (len == 0 || (buffer_ & ((1u << len) - 1)) != lit.literal_code[value]) return false;
    drop(len);
    ++produced_;
    return true;
  }

  // One symbol takes at most 15 + 5 + 15 + 13 bits with its extra bits and distance: after a
  // refill to 56 bits, one whole symbol needs no further check.
  bool symbols(const Code& lit, const Code& dist) {
    for (;;) {
      refill();
      if (overrun_ > 8) return false;  // ran past the stream: never loop on made-up zeros
      // A refill leaves at least 56 bits: room for three literals of up to 15 bits each.
      if (literal(lit) && literal(lit) && literal(lit)) continue;
      if (bits_ < 48) {
        refill();
        if (overrun_ > 8) return false;
      }
      const int sym = decode_buffered(lit);
      if (sym < 256) return false;  // a literal other than libdeflate's, or no code at all
      if (sym == 256) return true;
      if (sym > 285) return false;
      const unsigned extra = LENGTH_EXTRA[sym - 257];
      const auto length =
          LENGTH_BASE[sym - 257] + static_cast<uint32_t>(buffer_ & ((1u << extra) - 1));
      drop(extra);
      const int d = decode_buffered(dist);
      if (d < 0 || d > 29) return false;
      drop(DIST_EXTRA[d]);
      produced_ += length;
      if (produced_ > out_size_) return false;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buffer_ = 0;
  unsigned bits_ = 0;
  unsigned overrun_ = 0;
  const uint8_t* out_;
  size_t out_size_;
  size_t produced_ = 0;  // output bytes the walk has accounted for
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
  return uint64_t{uncompressed_size} <= uint64_t{compressed_size} * DEFLATE_MAX_RATIO;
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
  const uint32_t last_chunk = (compressed_size - 1) / INFLATE_CHUNK * INFLATE_CHUNK;
  if (result == LIBDEFLATE_SUCCESS && out_used == uncompressed_size && in_used <= compressed_size &&
      in_used > last_chunk && HeaderCheck(input, in_used, buffer, out_used).run()) {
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
