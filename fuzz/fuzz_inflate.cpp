// The whole-member inflate against the chunked zlib path: for any stream, both give the same
// status, the same count of bytes written and the same buffer, or this target aborts.
//   input: u8 mode, u24 stated size (little-endian), then the payload.
//   mode bit 0: the payload is deflated by zlib first (a real member), and bit 1 then flips
//   one of its bytes, chosen by the payload's first byte; bits 2-7: surplus bytes behind the
//   stream, counted in compressed_size (times 1024 when bit 7 is set).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/byte_source.h"
#include "zip/zip_extract.h"

namespace {

constexpr int RAW_DEFLATE_WINDOW_BITS = -15;  // no zlib header, 32 KiB window

std::vector<uint8_t> deflate_raw(const uint8_t* data, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, RAW_DEFLATE_WINDOW_BITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  std::vector<uint8_t> out(deflateBound(&z, size) + 16);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  if (size < 4) return 0;
  const uint8_t mode = data[0];
  // At most 4 MiB stated: enough for several chunks of output, small enough to stay fast.
  const uint32_t stated = (data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFFF;
  std::vector<uint8_t> stream(data + 4, data + size);
  if ((mode & 1) != 0) {
    stream = deflate_raw(data + 4, size - 4);
    if ((mode & 2) != 0 && !stream.empty() && size > 4) {
      stream[data[4] % stream.size()] ^= static_cast<uint8_t>(1u << (data[size - 1] % 8));
    }
  }
  const size_t surplus = ((mode >> 2) & 0x1F) * ((mode & 0x80) != 0 ? 1024u : 1u);
  const auto compressed_size = static_cast<uint32_t>(stream.size());
  stream.resize(stream.size() + surplus, static_cast<uint8_t>(mode));
  // Half the surplus is counted in the member, half lies behind it in the file.
  const auto counted = static_cast<uint32_t>(compressed_size + surplus / 2);
  const MemorySource source{ByteView(stream.data(), stream.size())};

  std::vector<uint8_t> reference(stated + size_t{1}, 0);
  std::vector<uint8_t> fast(stated + size_t{1}, 0);
  uint32_t reference_written = 0;
  uint32_t fast_written = 0;
  const int reference_code =
      zip_detail::inflate_zlib(source, 0, counted, reference.data(), stated, reference_written);
  const int fast_code = zip_detail::inflate_member(source, stream.data(), 0, counted, fast.data(),
                                                   stated, fast_written);
  if (reference_code != fast_code || reference_written != fast_written || reference != fast) {
    std::fprintf(stderr, "inflate paths differ: zlib %d (%u bytes), whole %d (%u bytes)\n",
                 reference_code, reference_written, fast_code, fast_written);
    std::abort();
  }
  return 0;
}
