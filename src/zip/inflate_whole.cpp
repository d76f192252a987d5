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
      in_used > last_chunk) {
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
