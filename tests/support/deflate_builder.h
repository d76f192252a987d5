// Raw deflate streams made bit by bit, for the cases a real compressor never writes: codes
// and header counts at and past the format's limits, streams that end early or late.
#pragma once

#include <cstdint>
#include <vector>

namespace quindle::test {

// Bits packed as deflate packs them: from the lowest bit of each byte up.
class DeflateBits {
 public:
  // The low `count` bits of `value`, lowest first (header fields and extra bits).
  void bits(uint32_t value, int count);
  // A Huffman code of `length` bits, most significant bit first.
  void code(uint32_t value, int length);
  // Pads to the next byte boundary with zero bits.
  void align();
  std::vector<uint8_t> take();

 private:
  std::vector<uint8_t> out_;
  int used_ = 0;  // bits used in the last byte
};

// A final fixed-Huffman block of `literals` followed by `matches` copies of (258, distance 1),
// or with `distance_code` in place of the distance when it is not negative (30 and 31 are
// codes the format does not define). The end-of-block code closes it.
std::vector<uint8_t> fixed_block(const std::vector<uint8_t>& literals, unsigned matches,
                                 int distance_code = -1, bool final_block = true);

// A final dynamic block whose header states `hlit` literal/length and `hdist` distance code
// lengths (the format allows up to 286 and 30; the fields reach 288 and 32): lengths 8 and 9
// for the literals and the end code, 0 for the rest, and one length-1 distance code for code
// 0; then `literals` and the end code.
std::vector<uint8_t> dynamic_block(unsigned hlit, unsigned hdist,
                                   const std::vector<uint8_t>& literals);

}  // namespace quindle::test
