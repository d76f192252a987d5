// Deterministic inputs for the benchmarks, made by the fixture builders: disk, tape and cartridge
// images, a G64 encoding of a disk, ZIP archives and a datfile. Well-formed throughout, so that the
// readers take their normal paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quindle::bench {

using Bytes = std::vector<uint8_t>;

// `length` bytes from a xorshift generator seeded by `seed`; runs of repeated bytes are mixed
// in so that deflate has something to find, as in real programs.
Bytes pattern(size_t length, uint32_t seed);

// A 35-track D64 image (174848 bytes): BAM and directory on track 18, `files` PRG files of
// 2 to 40 blocks each, chained sector by sector over the other tracks.
Bytes make_d64(uint32_t seed, int files);

// The G64 form of a 35-track D64: every sector GCR-encoded with sync, header and data block,
// track t in the 7930-byte slot at 684 + 7930 * (t - 1).
Bytes make_g64(const Bytes& d64);

// A T64 tape holding `files` programs stored back to back after a full directory.
Bytes make_t64(uint32_t seed, int files);

// A CRT cartridge of `chips` 8 KiB CHIP packets.
Bytes make_crt(uint32_t seed, int chips);

struct ZipMember {
  std::string name;
  Bytes data;
};

// A single-disk ZIP archive of `members`, each deflated (raw, level 6) or stored.
Bytes make_zip(const std::vector<ZipMember>& members, bool deflate);

// A datfile: the version line "C64 1.23", then `records` lines of 1 to 20 CRCs each; the last
// line has no line feed. `fingerprint_of_last` receives the CRCs of the last record that takes
// part in identification (the one before the last line).
std::string make_datfile(uint32_t seed, unsigned records,
                         std::vector<uint32_t>& fingerprint_of_last);

// A directory of this process's own under the system's temporary directory, removed at exit;
// ends in '/'.
const std::string& scratch_dir();
// Writes `size` bytes to `path`; false on any failure.
[[nodiscard]] bool write_file(const std::string& path, const void* data, size_t size);

}  // namespace quindle::bench
