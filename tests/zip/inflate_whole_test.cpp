// The whole-member inflate against the chunked zlib path it stands in for: for every stream,
// the same status, the same count of bytes written and the same buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "support/deflate_builder.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"
#include "zip/inflate_whole.h"
#include "zip/zip_extract.h"

namespace quindle::test {
namespace {

struct Outcome {
  int code = 0;
  uint32_t written = 0;
  Bytes buffer;
};

// Both paths over `file`, the member's data at offset `data`, into zeroed buffers.
Outcome run_path(bool fast, const Bytes& file, uint64_t data, uint32_t compressed_size,
                 uint32_t uncompressed_size) {
  const MemorySource source{ByteView(file.data(), file.size())};
  Outcome o;
  o.buffer.assign(uncompressed_size + size_t{1}, 0);  // a valid pointer for 0 bytes too
  const uint8_t* held =
      data + compressed_size <= file.size() ? file.data() + static_cast<size_t>(data) : nullptr;
  o.code = fast ? zip_detail::inflate_member(source, held, data, compressed_size, o.buffer.data(),
                                             uncompressed_size, o.written)
                : zip_detail::inflate_zlib(source, data, compressed_size, o.buffer.data(),
                                           uncompressed_size, o.written);
  o.buffer.resize(uncompressed_size);
  return o;
}

// Whether libdeflate alone takes the stream (when the build has it).
bool fast_accepts(const Bytes& stream, uint32_t compressed_size, uint32_t uncompressed_size) {
  Bytes out(uncompressed_size + size_t{1});
  return compressed_size <= stream.size() &&
         inflate_whole(stream.data(), compressed_size, out.data(), uncompressed_size) ==
             InflateWhole::ACCEPTED;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes with_tail(Bytes stream, size_t extra, uint8_t fill) {
  stream.insert(stream.end(), extra, fill);
  return stream;
}

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

struct StreamCase {
  std::string title;
  Bytes file;                  // the member's data from offset 0, and what follows it
  uint32_t compressed_size;    // as the directory states it
  uint32_t uncompressed_size;  // as the directory states it
  int zlib_code;               // what the reference gives
  bool fast_taken;             // whether the whole-member path may take it (with libdeflate)
};

TEST(InflateWhole, SameResultAsTheZlibPathOnEveryStream) {
  const Bytes text = pattern_bytes(3000, 7);
  const Bytes text_stream = deflate_raw(text);
  const auto text_size = static_cast<uint32_t>(text_stream.size());
  // Incompressible content makes a stream of several 16384-byte chunks.
  const Bytes wide = noise(60000, 3);
  const Bytes wide_stream = deflate_raw(wide);
  const auto wide_size = static_cast<uint32_t>(wide_stream.size());
  const Bytes stored = deflate_stored_blocks(wide, 1000);
  const auto stored_size = static_cast<uint32_t>(stored.size());
  // A stream of exactly 10000 bytes: 10000 literals of noise in stored blocks.
  const Bytes ten_k = deflate_stored_blocks(noise(10000 - 5, 9));
  ASSERT_EQ(ten_k.size(), 10000u);
  const Bytes chunk_stream = deflate_stored_blocks(noise(16384 - 5, 11));
  ASSERT_EQ(chunk_stream.size(), 16384u);
  const Bytes long_matches = fixed_block({'A'}, 200);  // 51601 bytes from a few hundred
  const uint32_t long_size = 1 + 200 * 258;
  Bytes lit_286;
  {
    DeflateBits w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.code(0x30 + 'A', 8);
    w.code(0xC0 + 286 - 280, 8);  // a length code the format does not define
    w.code(0, 5);
    w.code(0, 7);
    lit_286 = w.take();
  }
  Bytes bad_stored = {0x01, 0x05, 0x00, 0xFF, 0xFF, 1, 2, 3, 4, 5};  // NLEN is not ~LEN
  Bytes reserved_type = {0x07, 0, 0, 0};                             // block type 3

  const std::vector<StreamCase> cases = {
      {"a real stream", text_stream, text_size, 3000, ZIP_OK, true},
      {"a real stream in several chunks", wide_stream, wide_size, 60000, ZIP_OK, true},
      {"stored blocks in several chunks", stored, stored_size, 60000, ZIP_OK, true},
      {"one byte fewer stated", text_stream, text_size, 2999, ZIP_ERR_IO, false},
      {"one byte more stated", text_stream, text_size, 3001, ZIP_ERR_IO, false},
      {"stream cut short", text_stream, text_size - 10, 3000, ZIP_ERR_IO, false},
      {"stream ends early in the last chunk", with_tail(ten_k, 6000, 0x5A), 16000, 9995, ZIP_OK,
       true},
      {"stream ends in an earlier chunk", with_tail(ten_k, 10000, 0x5A), 20000, 9995, ZIP_ERR_IO,
       false},
      {"stream fills the first chunk, one byte more stated", with_tail(chunk_stream, 1, 0), 16385,
       16379, ZIP_ERR_IO, false},
      {"the last byte only offered as the byte behind the chunk", text_stream, text_size - 1, 3000,
       -99, false},
      {"compressed size past the end of the file", text_stream, text_size + 100, 3000, -99, false},
      {"long matches from a short stream", long_matches, static_cast<uint32_t>(long_matches.size()),
       long_size, ZIP_OK, true},
      {"distance code 30", fixed_block(noise(40000, 5), 1, 30),
       static_cast<uint32_t>(fixed_block(noise(40000, 5), 1, 30).size()), 40258, ZIP_ERR_IO, false},
      {"distance code 31", fixed_block(noise(40000, 5), 1, 31),
       static_cast<uint32_t>(fixed_block(noise(40000, 5), 1, 31).size()), 40258, ZIP_ERR_IO, false},
      {"length code 286", lit_286, static_cast<uint32_t>(lit_286.size()), 4, ZIP_ERR_IO, false},
      {"dynamic block, 286 and 30 codes", dynamic_block(286, 30, text),
       static_cast<uint32_t>(dynamic_block(286, 30, text).size()), 3000, ZIP_OK, true},
      {"dynamic block, 287 length codes", dynamic_block(287, 30, text),
       static_cast<uint32_t>(dynamic_block(287, 30, text).size()), 3000, ZIP_ERR_IO, false},
      {"dynamic block, 288 length codes", dynamic_block(288, 30, text),
       static_cast<uint32_t>(dynamic_block(288, 30, text).size()), 3000, ZIP_ERR_IO, false},
      {"dynamic block, 31 distance codes", dynamic_block(286, 31, text),
       static_cast<uint32_t>(dynamic_block(286, 31, text).size()), 3000, ZIP_ERR_IO, false},
      {"dynamic block, 32 distance codes", dynamic_block(286, 32, text),
       static_cast<uint32_t>(dynamic_block(286, 32, text).size()), 3000, ZIP_ERR_IO, false},
      {"stored block with a wrong NLEN", bad_stored, 10, 5, ZIP_ERR_IO, false},
      {"reserved block type", reserved_type, 4, 1, ZIP_ERR_IO, false},
      {"nothing but noise", noise(5000, 1), 5000, 3000, -99, false},
      {"empty member", {}, 0, 0, ZIP_ERR_IO, false},
      {"a member claiming more than any stream can give", text_stream, text_size,
       text_size * 1032 + 1, ZIP_ERR_IO, false},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.title);
    const Outcome reference = run_path(false, c.file, 0, c.compressed_size, c.uncompressed_size);
    const Outcome fast = run_path(true, c.file, 0, c.compressed_size, c.uncompressed_size);
    if (c.zlib_code != -99) {
      EXPECT_EQ(reference.code, c.zlib_code);
    }
    EXPECT_EQ(fast.code, reference.code);
    EXPECT_EQ(fast.written, reference.written);
    EXPECT_TRUE(fast.buffer == reference.buffer) << "the buffers differ";
    const bool taken = fast_accepts(c.file, c.compressed_size, c.uncompressed_size);
    if (inflate_whole_available()) {
      EXPECT_EQ(taken, c.fast_taken) << "the whole-member path took a different decision";
    }
    // The member at an offset inside a larger file reads the same.
    const Bytes shifted = concat(noise(100, 2), c.file);
    const Outcome at_offset = run_path(true, shifted, 100, c.compressed_size, c.uncompressed_size);
    EXPECT_EQ(at_offset.code, reference.code);
    EXPECT_TRUE(at_offset.buffer == reference.buffer);
  }
}

}  // namespace
}  // namespace quindle::test
