#include "bench_inputs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace quindle::bench {

namespace {

struct Xorshift {
  uint32_t x;
  explicit Xorshift(uint32_t seed) : x(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

void append16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void append32(Bytes& b, uint32_t v) {
  append16(b, v & 0xFFFF);
  append16(b, v >> 16);
}

void put_text(Bytes& b, size_t at, const char* text, size_t width, uint8_t pad) {
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < width; ++i) b[at + i] = i < n ? static_cast<uint8_t>(text[i]) : pad;
}

int sectors_per_track(int track) {
  return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

size_t sector_offset(int track, int sector) {
  size_t offset = 0;
  for (int t = 1; t < track; ++t) offset += 256u * static_cast<size_t>(sectors_per_track(t));
  return offset + 256u * static_cast<size_t>(sector);
}

constexpr size_t kD64Size = 174848;

}  // namespace

Bytes pattern(size_t length, uint32_t seed) {
  Xorshift rng(seed);
  Bytes out(length);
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
  Bytes d64(kD64Size, 0);
  // BAM sector: link to the directory, DOS version, disk name and id.
  const size_t bam = sector_offset(18, 0);
  d64[bam] = 18;
  d64[bam + 1] = 1;
  d64[bam + 2] = 0x41;
  char name[20];
  std::snprintf(name, sizeof name, "BENCH %u", static_cast<unsigned>(seed % 100000));
  put_text(d64, bam + 0x90, name, 16, 0xA0);
  put_text(d64, bam + 0xA2, "QB", 2, 0xA0);
  put_text(d64, bam + 0xA5, "2A", 2, 0xA0);

  // Free data sectors in order, track 18 left to the directory.
  std::vector<std::pair<int, int>> free_sectors;
  for (int t = 1; t <= 35; ++t)
    if (t != 18)
      for (int s = 0; s < sectors_per_track(t); ++s) free_sectors.emplace_back(t, s);
  size_t next_free = 0;

  int written = 0;
  for (int f = 0; f < files && f < 144; ++f) {
    uint32_t blocks = 2 + rng.below(39);
    if (next_free + blocks > free_sectors.size())
      blocks = static_cast<uint32_t>(free_sectors.size() - next_free);
    if (blocks == 0) break;
    const uint32_t last_bytes = 2 + rng.below(253);  // 2..254 data bytes in the last sector
    const Bytes body =
        pattern(254u * (blocks - 1) + last_bytes, seed * 131u + static_cast<uint32_t>(f));
    const auto [first_t, first_s] = free_sectors[next_free];
    for (uint32_t b = 0; b < blocks; ++b) {
      const auto [t, s] = free_sectors[next_free + b];
      uint8_t* sector = d64.data() + sector_offset(t, s);
      const bool last = b + 1 == blocks;
      const size_t n = last ? last_bytes : 254;
      if (last) {
        sector[0] = 0;
        sector[1] = static_cast<uint8_t>(last_bytes + 1);  // index of the last byte in use
      } else {
        sector[0] = static_cast<uint8_t>(free_sectors[next_free + b + 1].first);
        sector[1] = static_cast<uint8_t>(free_sectors[next_free + b + 1].second);
      }
      std::memcpy(sector + 2, body.data() + 254u * b, n);
    }
    next_free += blocks;

    const int dir_sector = 1 + f / 8;
    const size_t entry = sector_offset(18, dir_sector) + 32u * static_cast<size_t>(f % 8);
    d64[entry + 2] = 0x82;  // closed PRG
    d64[entry + 3] = static_cast<uint8_t>(first_t);
    d64[entry + 4] = static_cast<uint8_t>(first_s);
    std::snprintf(name, sizeof name, "FILE %02d", f + 1);
    put_text(d64, entry + 5, name, 16, 0xA0);
    put16(d64, entry + 30, blocks);
    ++written;
  }
  // Directory chain: each sector links to the next one in use, the last one ends it.
  const int dir_sectors = written == 0 ? 1 : 1 + (written - 1) / 8;
  for (int s = 1; s <= dir_sectors; ++s) {
    const size_t at = sector_offset(18, s);
    d64[at] = s < dir_sectors ? 18 : 0;
    d64[at + 1] = s < dir_sectors ? static_cast<uint8_t>(s + 1) : 0xFF;
  }
  return d64;
}

namespace {

constexpr uint8_t kGcrCode[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                  0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// 4 bytes to 5: eight 5-bit codes, high nibble first, most significant bit first.
void gcr_encode(const uint8_t* in, size_t count, Bytes& out) {
  for (size_t i = 0; i < count; i += 4) {
    uint64_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      bits = bits << 5 | kGcrCode[in[i + k] >> 4];
      bits = bits << 5 | kGcrCode[in[i + k] & 0x0F];
    }
    for (int k = 4; k >= 0; --k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  }
}

}  // namespace

Bytes make_g64(const Bytes& d64) {
  constexpr size_t kHeader = 684, kSlot = 7930;
  Bytes g64(kHeader + 35 * kSlot, 0x55);
  std::fill(g64.begin(), g64.begin() + kHeader, uint8_t{0});
  std::memcpy(g64.data(), "GCR-1541", 8);
  g64[9] = 84;  // half-track slots
  put16(g64, 10, kSlot - 2);
  for (int t = 1; t <= 35; ++t) {
    const size_t slot = 2u * static_cast<size_t>(t - 1);
    const size_t start = kHeader + kSlot * static_cast<size_t>(t - 1);
    put32(g64, 12 + 4 * slot, static_cast<uint32_t>(start));
    put32(g64, 12 + 4 * 84 + 4 * slot, t <= 17 ? 3 : t <= 24 ? 2 : t <= 30 ? 1 : 0);

    Bytes track;
    for (int s = 0; s < sectors_per_track(t); ++s) {
      const uint8_t* data = d64.data() + sector_offset(t, s);
      const uint8_t id2 = 'B', id1 = 'Q';
      const uint8_t header[8] = {0x08,
                                 static_cast<uint8_t>(s ^ t ^ id2 ^ id1),
                                 static_cast<uint8_t>(s),
                                 static_cast<uint8_t>(t),
                                 id2,
                                 id1,
                                 0x0F,
                                 0x0F};
      track.insert(track.end(), 5, 0xFF);
      gcr_encode(header, 8, track);
      track.insert(track.end(), 9, 0x55);
      uint8_t block[260] = {0x07};
      uint8_t sum = 0;
      for (int i = 0; i < 256; ++i) sum ^= block[1 + i] = data[i];
      block[257] = sum;
      track.insert(track.end(), 5, 0xFF);
      gcr_encode(block, 260, track);
      track.insert(track.end(), 8, 0x55);
    }
    put16(g64, start, static_cast<uint32_t>(track.size()));
    std::memcpy(g64.data() + start + 2, track.data(), track.size());
  }
  return g64;
}

Bytes make_t64(uint32_t seed, int files) {
  Xorshift rng(seed);
  const size_t directory_end = 64 + 32u * static_cast<size_t>(files);
  Bytes t64(directory_end, 0);
  put_text(t64, 0, "C64S tape image file", 32, 0);
  put16(t64, 32, 0x0101);
  put16(t64, 34, static_cast<uint32_t>(files));
  put16(t64, 36, static_cast<uint32_t>(files));
  put_text(t64, 40, "BENCH TAPE", 24, 0x20);
  for (int f = 0; f < files; ++f) {
    const uint32_t length = 500 + rng.below(20000);
    const Bytes body = pattern(length, seed * 977u + static_cast<uint32_t>(f));
    const size_t slot = 64 + 32u * static_cast<size_t>(f);
    t64[slot] = 1;
    t64[slot + 1] = 0x82;
    put16(t64, slot + 2, 0x0801);
    put16(t64, slot + 4, 0x0801 + length);
    put32(t64, slot + 8, static_cast<uint32_t>(t64.size()));
    char name[20];
    std::snprintf(name, sizeof name, "PROGRAM %d", f + 1);
    put_text(t64, slot + 16, name, 16, 0x20);
    t64.insert(t64.end(), body.begin(), body.end());
  }
  return t64;
}

Bytes make_crt(uint32_t seed, int chips) {
  Bytes crt(64, 0);
  put_text(crt, 0, "C64 CARTRIDGE", 16, 0x20);
  crt[19] = 0x40;  // header length, big-endian
  crt[20] = 1;     // version 1.0
  put_text(crt, 32, "BENCH CART", 32, 0);
  for (int c = 0; c < chips; ++c) {
    const size_t at = crt.size();
    crt.resize(at + 16, 0);
    std::memcpy(crt.data() + at, "CHIP", 4);
    crt[at + 6] = 0x20;  // packet length 0x2010, big-endian
    crt[at + 7] = 0x10;
    crt[at + 11] = static_cast<uint8_t>(c);  // bank
    crt[at + 12] = 0x80;                     // load address 0x8000
    crt[at + 14] = 0x20;                     // ROM size 0x2000
    const Bytes rom = pattern(0x2000, seed * 7919u + static_cast<uint32_t>(c));
    crt.insert(crt.end(), rom.begin(), rom.end());
  }
  return crt;
}

Bytes make_zip(const std::vector<ZipMember>& members, bool deflate) {
  Bytes zip, directory;
  for (const ZipMember& m : members) {
    Bytes packed;
    if (deflate) {
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      packed.resize(deflateBound(&z, static_cast<uLong>(m.data.size())));
      z.next_in = const_cast<Bytef*>(m.data.data());
      z.avail_in = static_cast<uInt>(m.data.size());
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      ::deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
    } else {
      packed = m.data;
    }
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    const uint16_t version = deflate ? 20 : 10, method = deflate ? 8 : 0;
    const auto name_length = static_cast<uint32_t>(m.name.size());

    append32(zip, 0x04034B50);
    append16(zip, version);
    append16(zip, 0);  // flags
    append16(zip, method);
    append32(zip, 0x5A210000);  // time and date
    append32(zip, crc);
    append32(zip, static_cast<uint32_t>(packed.size()));
    append32(zip, static_cast<uint32_t>(m.data.size()));
    append16(zip, name_length);
    append16(zip, 0);
    zip.insert(zip.end(), m.name.begin(), m.name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());

    append32(directory, 0x02014B50);
    append16(directory, version);  // made by: MS-DOS
    append16(directory, version);  // needed, operating system byte 0
    append16(directory, 0);
    append16(directory, method);
    append32(directory, 0x5A210000);
    append32(directory, crc);
    append32(directory, static_cast<uint32_t>(packed.size()));
    append32(directory, static_cast<uint32_t>(m.data.size()));
    append16(directory, name_length);
    append16(directory, 0);  // extra
    append16(directory, 0);  // comment
    append16(directory, 0);  // disk
    append16(directory, 0);  // internal attributes
    append32(directory, 0);  // external attributes
    append32(directory, offset);
    directory.insert(directory.end(), m.name.begin(), m.name.end());
  }
  const uint32_t directory_offset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), directory.begin(), directory.end());
  append32(zip, 0x06054B50);
  append16(zip, 0);
  append16(zip, 0);
  append16(zip, static_cast<uint32_t>(members.size()));
  append16(zip, static_cast<uint32_t>(members.size()));
  append32(zip, static_cast<uint32_t>(directory.size()));
  append32(zip, directory_offset);
  append16(zip, 0);
  return zip;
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
  static const std::string text = dir.path.string() + "/";
  return text;
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace quindle::bench
