/*
 * Makes every benchmark input in memory from its arguments alone. The payload bytes come from one
 * small generator, and the fixture builders wrap them into disk, tape, cartridge and ZIP
 * containers. A function that draws numbers starts its own generator from the seed, so the same
 * arguments give the same bytes whatever ran before. Only the scratch directory is shared: it is
 * made on first use and lives until the process exits.
 */
#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "support/crt_builder.h"
#include "support/d64_builder.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"
#include "support/zip_builder.h"

namespace quindle::bench {

namespace {

// A state of zero would stay zero, since shifts and xors of zero give zero. The constant added to
// the product keeps seed 0 away from it: that seed starts at 0x9E3779B9.
struct Xorshift {
  uint32_t x;
  explicit Xorshift(uint32_t seed) : x(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  // Gives 0 to n - 1; n must not be zero.
  uint32_t below(uint32_t n) { return next() % n; }
};

}  // namespace

Bytes pattern(size_t length, uint32_t seed) {
  Xorshift rng(seed);
  Bytes out(length);
  // One draw decides for each block of 32 bytes. When its low two bits are zero, about one block
  // in four, the whole block repeats bits 8 to 15 of that draw; otherwise each byte takes a draw
  // of its own. A length of 40 gives a block of 32 and one of 8.
  for (size_t i = 0; i < length; i += 32) {
    const uint32_t r = rng.next();
    const size_t end = i + 32 < length ? i + 32 : length;
    for (size_t j = i; j < end; ++j)
      out[j] = (r & 3) == 0 ? static_cast<uint8_t>(r >> 8) : static_cast<uint8_t>(rng.next());
  }
  return out;
}

Bytes make_d64(uint32_t seed, int files) {
  Xorshift rng(seed);
  test::D64Builder disk(35, "BENCH " + std::to_string(seed % 100000));
  // A count above 144 is cut to 144 without notice.
  for (int f = 0; f < files && f < 144; ++f) {
    const uint32_t blocks = 2 + rng.below(39);
    const uint32_t last_bytes = 2 + rng.below(253);  // 2..254 data bytes in the last sector
    // The 2 taken off leaves room for the load address at the head of a PRG. With blocks = 2 and
    // last_bytes = 2 the body is 254 bytes, the file 256: one full sector of 254 and 2 bytes in
    // the next.
    const Bytes body =
        pattern(254u * (blocks - 1) + last_bytes - 2, seed * 131u + static_cast<uint32_t>(f));
    disk.add_file("FILE " + std::to_string(f + 1), test::make_prg(0x0801, body));
  }
  return disk.build();
}

Bytes make_g64(const Bytes& d64) {
  return test::G64Builder(d64).build();
}

Bytes make_t64(uint32_t seed, int files) {
  Xorshift rng(seed);
  test::T64Builder tape;
  tape.tape_name("BENCH TAPE").dir_size(static_cast<uint16_t>(files));
  // Data starts behind the 64-byte header and 32 bytes per directory slot: 224 for 5 files.
  uint32_t offset = 64 + 32u * static_cast<uint32_t>(files);
  for (int f = 0; f < files; ++f) {
    const uint32_t length = 500 + rng.below(20000);
    test::T64Slot slot;
    slot.data_offset = offset;
    // The length is at most 20499, so the end address reaches 22548 at most and the cast loses
    // nothing.
    slot.end_address = static_cast<uint16_t>(0x0801 + length);
    slot.name = "PROGRAM " + std::to_string(f + 1);
    tape.slot(slot).data(offset, pattern(length, seed * 977u + static_cast<uint32_t>(f)));
    offset += length;
  }
  return tape.build();
}

Bytes make_crt(uint32_t seed, int chips) {
  test::CrtBuilder cart;
  cart.name("BENCH CART");
  for (int c = 0; c < chips; ++c) {
    test::CrtChip chip{pattern(8192, seed * 313u + static_cast<uint32_t>(c)), {}, {}};
    // Each chip gets its own bank, numbered from 0 in the order added.
    chip.bank = static_cast<uint16_t>(c);
    cart.chip(chip);
  }
  return cart.build();
}

Bytes make_zip(const std::vector<ZipMember>& members, bool deflate) {
  std::vector<std::pair<std::string, Bytes>> named;
  for (const ZipMember& m : members) named.emplace_back(m.name, m.data);
  return test::simple_zip(named, deflate ? test::kDeflated : test::kStored);
}

std::string make_datfile(uint32_t seed, unsigned records,
                         std::vector<uint32_t>& fingerprint_of_last) {
  Xorshift rng(seed);
  std::string text = "C64 1.23\n";
  char field[64];
  for (unsigned k = 1; k <= records; ++k) {
    const unsigned count = 1 + rng.below(20);
    std::snprintf(field, sizeof field, "Game %04u;Publisher %u;Crk %u;Group %u;%u;%03u", k, k % 97,
                  k % 13, k % 31, 1982 + k % 12, count);
    text += field;
    // Picks the line before the last: with 5999 records, k = 5998. Clearing first drops what the
    // caller's vector held. With fewer than two records no line qualifies and the vector stays as
    // it was.
    if (k + 1 == records) fingerprint_of_last.clear();
    for (unsigned i = 0; i < count; ++i) {
      const uint32_t crc = rng.next();
      if (k + 1 == records) fingerprint_of_last.push_back(crc);
      std::snprintf(field, sizeof field, ";%08X", static_cast<unsigned>(crc));
      text += field;
    }
    if (k < records) text += '\n';
  }
  return text;
}

namespace {

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    // Errors land in ec and are not thrown, so a directory that could not be made shows up only
    // when write_file fails.
    std::error_code ec;
    path = std::filesystem::temp_directory_path(ec) /
           ("quindle-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path, ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& scratch_dir() {
  static const ScratchDir dir;
  // Must come after dir, whose path it copies.
  static const std::string text = dir.path.string() + "/";
  return text;
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose stands first so that the file is closed after a short write too, and a failed flush
  // counts as a failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace quindle::bench
