#include "support/deflate_builder.h"

namespace quindle::test {

void DeflateBits::bits(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    if (used_ == 0) out_.push_back(0);
    if (((value >> i) & 1) != 0) out_.back() = static_cast<uint8_t>(out_.back() | (1 << used_));
    used_ = (used_ + 1) % 8;
  }
}

void DeflateBits::code(uint32_t value, int length) {
  for (int i = length - 1; i >= 0; --i) bits((value >> i) & 1, 1);
}

void DeflateBits::align() {
  used_ = 0;
}

std::vector<uint8_t> DeflateBits::take() {
  used_ = 0;
  return std::move(out_);
}

namespace {

// The fixed literal/length code of `symbol`.
void fixed_symbol(DeflateBits& w, unsigned symbol) {
  if (symbol < 144) {
    w.code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.code(symbol - 256, 7);
  } else {
    w.code(0xC0 + symbol - 280, 8);
  }
}

}  // namespace

std::vector<uint8_t> fixed_block(const std::vector<uint8_t>& literals, unsigned matches,
                                 int distance_code, bool final_block) {
  DeflateBits w;
  w.bits(final_block ? 1 : 0, 1);
  w.bits(1, 2);  // fixed Huffman codes
  for (uint8_t b : literals) fixed_symbol(w, b);
  for (unsigned i = 0; i < matches; ++i) {
    fixed_symbol(w, 285);  // length 258, no extra bits
    w.code(distance_code < 0 ? 0 : static_cast<uint32_t>(distance_code), 5);
  }
  fixed_symbol(w, 256);
  return w.take();
}

std::vector<uint8_t> dynamic_block(unsigned hlit, unsigned hdist,
                                   const std::vector<uint8_t>& literals) {
  DeflateBits w;
  w.bits(1, 1);
  w.bits(2, 2);  // dynamic Huffman codes
  w.bits(hlit - 257, 5);
  w.bits(hdist - 1, 5);
  // Code-length code over the symbols 8 (1 bit), 0, 1, 9 and 18 (3 bits each), sent in the
  // format's order up to symbol 1, the 18th entry (HCLEN 14).
  static const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int length_of[19] = {};
  length_of[8] = 1;
  length_of[0] = length_of[1] = length_of[9] = length_of[18] = 3;
  w.bits(18 - 4, 4);
  for (int i = 0; i < 18; ++i) w.bits(static_cast<uint32_t>(length_of[ORDER[i]]), 3);
  // Canonical codes: 8 -> 0; 0 -> 100, 1 -> 101, 9 -> 110, 18 -> 111.
  auto emit_length = [&](int len) {
    if (len == 8) w.code(0, 1);
    if (len == 0) w.code(4, 3);
    if (len == 1) w.code(5, 3);
    if (len == 9) w.code(6, 3);
  };
  auto emit_zeros = [&](unsigned n) {
    while (n >= 11) {
      const unsigned run = n > 138 ? 138 : n;
      w.code(7, 3);
      w.bits(run - 11, 7);
      n -= run;
    }
    for (; n > 0; --n) emit_length(0);
  };
  // Literals 0..254 get 8 bits, 255 and the end code 9: a complete code.
  for (int i = 0; i < 255; ++i) emit_length(8);
  emit_length(9);
  emit_length(9);
  emit_zeros(hlit - 257);
  emit_length(1);  // distance code 0
  emit_zeros(hdist - 1);
  // Canonical literal codes: 0..254 are their own 8-bit codes, 255 is 510 and 256 is 511.
  for (uint8_t b : literals) {
    if (b < 255) {
      w.code(b, 8);
    } else {
      w.code(510, 9);
    }
  }
  w.code(511, 9);
  return w.take();
}

}  // namespace quindle::test
