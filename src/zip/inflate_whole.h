// Inflating a deflated member whole, in one call (libdeflate), where that is sure to give what
// the chunked zlib path gives; the zlib path stays the reference for every other case.
#pragma once

#include <cstdint>

namespace quindle {

// The zlib path reads a member's compressed bytes in chunks of this many, and a stream must end
// in the last of them; the whole-member path accepts only what ends there too.
inline constexpr uint32_t INFLATE_CHUNK = 16384;
// The most bytes a deflate stream can give for each of its own: 258 for every two bits.
inline constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

// How an attempt went: ACCEPTED (the buffer holds the member, exactly as the zlib path would
// make it), UNTOUCHED (not attempted, the buffer is as it was), WROTE (refused after writing
// into the buffer).
enum class InflateWhole { ACCEPTED, UNTOUCHED, WROTE };

// False when no deflate stream of `compressed_size` bytes can give `uncompressed_size` bytes
// (more than DEFLATE_MAX_RATIO times as many), so an attempt would be wasted.
[[nodiscard]] bool inflate_whole_possible(uint32_t compressed_size, uint32_t uncompressed_size);

// Inflates the `compressed_size` bytes at `input` into `buffer`. Accepted only when the stream
// ends without error within the last INFLATE_CHUNK-byte chunk the zlib path reads, inside the real
// bytes, having produced exactly `uncompressed_size` bytes. Always UNTOUCHED in a build
// without libdeflate.
[[nodiscard]] InflateWhole inflate_whole(const uint8_t* input, uint32_t compressed_size,
                                         uint8_t* buffer, uint32_t uncompressed_size);

// Whether this build has the fast path at all.
[[nodiscard]] bool inflate_whole_available();

}  // namespace quindle
