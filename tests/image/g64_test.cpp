/*
 * Checks the G64 to D64 conversion from its smallest step up: the code table and group decoder,
 * the sync search, then whole images. The image tests mostly encode a known disk with G64Builder,
 * damage it, run it through convert and compare the result with expected_d64, which builds the
 * wanted output from the undamaged disk plus a list of changed sectors and error codes. An image
 * whose codes are all 1 gives 174848 bytes; one other code appends a block of 683 more. Two tests
 * also go through create_image, which converts inside the caller's buffer.
 */
#include "image/g64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/factory.h"
#include "support/d64_builder.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

// Where the readers made here write their messages, which these cases do not look at.
DiscardSink discard;

struct Conversion {
  uint32_t size = 0;
  Bytes d64;  // the first `size` bytes written
};

// Converts a copy of `g64` held in an exact-size buffer into an output of the same size.
Conversion convert(const Bytes& g64) {
  const Bytes input(g64);
  // The 0xEE fill makes a byte that the conversion counts but does not write differ from decoded
  // zeros and from filler. The output is as long as the input, so a result larger than its G64 has
  // no room.
  Bytes out(g64.size(), 0xEE);
  Conversion c;
  c.size = g64_to_d64(input.data(), out.data(), static_cast<uint32_t>(input.size()));
  c.d64.assign(out.begin(), out.begin() + c.size);
  return c;
}

Bytes prefix(const Bytes& data, size_t n) {
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes filler_sector() {
  Bytes s(256, 0x01);
  s[0] = 0x4B;
  return s;
}

Bytes sector_bytes(const Bytes& d64, TrackSector at) {
  const size_t off = d64_offset(at.track, at.sector);
  return Bytes(d64.begin() + static_cast<std::ptrdiff_t>(off),
               d64.begin() + static_cast<std::ptrdiff_t>(off + 256));
}

// The base disk of these tests: two programs starting on track 1 and one reaching track 3.
Bytes base_disk() {
  D64Builder d;
  Bytes a = pattern_bytes(3000, 21);
  a[0] = 0x01;  // load address 0x0801: track 1 sector 0 holds 1, 1, 1 in bytes 0 to 2
  a[1] = 0x08;
  d.add_file("A", a);
  // 9000 bytes fill 36 sectors of 254 data bytes; with A's 12 that makes 48, six more than the 42
  // on tracks 1 and 2.
  d.add_file("B", pattern_bytes(9000, 22));
  return d.build();
}

// What a conversion should write: `base` with some sectors replaced and, when any code is
// not 1, the error block of per-sector codes.
struct Expected {
  std::map<int, Bytes> sectors;  // by D64 sector index
  std::map<int, uint8_t> codes;  // codes other than 1
};

// Sectors count on across the tracks from 0 to 682: track 2 sector 5 comes after the 21 sectors of
// track 1 and is number 26.
int sector_number(TrackSector at) {
  return static_cast<int>(d64_offset(at.track, at.sector) / 256);
}

Bytes expected_d64(const Bytes& base, const Expected& e) {
  Bytes out = prefix(base, 174848);
  for (const auto& [index, bytes] : e.sectors) {
    std::copy(bytes.begin(), bytes.end(), out.begin() + 256 * index);
  }
  // The block exists only if some code is not 1, so a single bad sector takes the size from 174848
  // to 175531.
  if (!e.codes.empty()) {
    Bytes block(683, 1);
    for (const auto& [index, code] : e.codes) block[static_cast<size_t>(index)] = code;
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(GcrCode, DecodeTableInvertsTheEncodeTable) {
  int valid = 0;
  for (uint8_t value = 0; value < 16; ++value) {
    EXPECT_EQ(gcr_code_value(gcr_encode_nibble(value)), value) << "value " << int{value};
  }
  for (uint8_t code = 0; code < 32; ++code) {
    const int value = gcr_code_value(code);
    if (value < 0) continue;
    ++valid;
    EXPECT_EQ(gcr_encode_nibble(static_cast<uint8_t>(value)), code) << "code " << int{code};
  }
  EXPECT_EQ(valid, 16) << "exactly 16 of the 32 codes are valid";
}

TEST(GcrCode, GroupDecodingStopsAtTheFirstInvalidCode) {
  const Bytes plain = {0x08, 0x5A, 0x03, 0x11};
  const Bytes gcr = gcr_encode(plain);
  ASSERT_EQ(gcr.size(), 5u);
  struct Case {
    int invalid_code;  // -1: none
    int bytes_written;
  };
  // Eight 5-bit codes carry the eight half bytes of a group, two to a byte, so a bad code c leaves
  // c / 2 whole bytes written: code 5 is the low half of byte 2, and only bytes 0 and 1 come out.
  const Case cases[] = {{-1, 4}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.invalid_code);
    Bytes in = gcr;
    if (c.invalid_code >= 0) gcr_put_code(in, static_cast<size_t>(c.invalid_code), 0x1F);
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const bool ok = gcr_decode_group(std::span<const uint8_t, 5>(in.data(), 5), out);
    EXPECT_EQ(ok, c.invalid_code < 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(out[k], k < c.bytes_written ? plain[static_cast<size_t>(k)] : 0xEE)
          << "byte " << k
          << (k < c.bytes_written ? " not decoded" : " overwritten after the failure");
    }
  }
}

// The result is the index of the first byte after a run of 0xFF and must be less than window_end.
// In the crossing case the run ends at index 3, so the answer would be 4, past a window end of 2.
// A run with nothing behind it does not count either.
TEST(FindSync, FindsTheByteAfterASyncRunInsideTheWindow) {
  struct Case {
    const char* title;
    Bytes bytes;
    size_t pos;
    size_t window_end;
    std::optional<size_t> expected;
  };
  const Case cases[] = {
      {"a run at the start counts", {0xFF, 0xFF, 0x52, 0x55}, 0, 4, 2},
      {"the next run is found", {0x55, 0x52, 0xFF, 0x52, 0x55}, 0, 5, 3},
      {"a candidate's first byte moves on to the next run",
       {0xFF, 0x52, 0x55, 0xFF, 0x53, 0x55},
       1,
       6,
       4},
      {"no run in the window", {0x55, 0x55, 0x55, 0x55, 0xFF, 0x52}, 0, 3, std::nullopt},
      {"a run starting at the window end is read but refused",
       {0x55, 0x55, 0x55, 0xFF, 0x52},
       0,
       3,
       std::nullopt},
      {"a run crossing the window end is refused",
       {0x55, 0xFF, 0xFF, 0xFF, 0x52},
       0,
       2,
       std::nullopt},
      {"a run ending at the buffer end is not found", {0x55, 0xFF, 0xFF}, 0, 100, std::nullopt},
      {"a search reaching the buffer end is not found", {0x55, 0x55}, 0, 100, std::nullopt},
      {"a start beyond the buffer is not found", {0xFF, 0x52}, 2, 100, std::nullopt},
      {"an empty buffer", {}, 0, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes buffer(c.bytes);
    EXPECT_EQ(find_sync(ByteView(buffer.data(), buffer.size()), c.pos, c.window_end), c.expected);
  }
}

// A damage to apply to the encoded disk and the result it must have. expect receives the undamaged
// disk because some rows mix bytes of two sectors.
struct G64Case {
  const char* title;
  std::function<void(G64Builder&)> damage;
  uint32_t size;
  std::function<Expected(const Bytes& base)> expect;
};

TEST(G64Conversion, DecodesEverySectorOrWritesFiller) {
  const Bytes base = base_disk();
  const TrackSector a1{1, 1}, a2{1, 2};
  const G64Case cases[] = {
      {"all sectors clean", [](G64Builder&) {}, 174848, [](const Bytes&) { return Expected{}; }},
      {"a wrong checksum keeps the data and gives code 5",
       [](G64Builder& g) {
         g.spoil_checksum({1, 3});
       },
       175531,
       [](const Bytes&) {
         return Expected{{}, {{sector_number({1, 3}), 5}}};
       }},
      {"a dropped sector becomes filler with code 0",
       [](G64Builder& g) {
         g.drop_sector({2, 5});
       },
       175531,
       [](const Bytes&) {
         return Expected{{{sector_number({2, 5}), filler_sector()}}, {{sector_number({2, 5}), 0}}};
       }},
      {"a track without sync gives filler for all its sectors",
       [](G64Builder& g) { g.erase_track(7); }, 175531,
       [](const Bytes&) {
         Expected e;
         for (uint8_t s = 0; s < 21; ++s) {
           e.sectors[sector_number({7, s})] = filler_sector();
           e.codes[sector_number({7, s})] = 0;
         }
         return e;
       }},
      {"the last track without sync", [](G64Builder& g) { g.erase_track(35); }, 175531,
       [](const Bytes&) {
         Expected e;
         // Track 35 has 17 sectors, numbers 666 to 682, so this row reaches the end of the image
         // and of the error block.
         for (uint8_t s = 0; s < 17; ++s) {
           e.sectors[sector_number({35, s})] = filler_sector();
           e.codes[sector_number({35, s})] = 0;
         }
         return e;
       }},
      {"another disk ID and a wrong header checksum are accepted",
       [](G64Builder& g) {
         g.spoil_header({3, 4});
         g.spoil_header({18, 0});
       },
       174848, [](const Bytes&) { return Expected{}; }},
      {"an invalid track code keeps the track the previous candidate left",
       // The search for 1/1 passes the data block of 1/0, whose first group leaves track 1.
       [&](G64Builder& g) { g.invalid_header_code(a1, 7); }, 174848,
       [](const Bytes&) { return Expected{}; }},
      {"an invalid track code with another track left over: not found",
       // The data block of 18/0 leaves the DOS version 0x41 as the track byte.
       [](G64Builder& g) {
         // Codes 6 and 7 form header byte 3, the track. With code 6 invalid that byte keeps 0x41,
         // which is 65 and not 18, so the header does not match.
         g.invalid_header_code({18, 1}, 6);
       },
       175531,
       [](const Bytes&) {
         return Expected{{{sector_number({18, 1}), filler_sector()}},
                         {{sector_number({18, 1}), 0}}};
       }},
      {"an invalid block mark code: not found",
       [](G64Builder& g) {
         g.invalid_header_code({4, 2}, 0);
       },
       175531,
       [](const Bytes&) {
         return Expected{{{sector_number({4, 2}), filler_sector()}}, {{sector_number({4, 2}), 0}}};
       }},
      {"an invalid data code keeps the previous sector's bytes from there on",
       // Code 10 is the third code of group 1: buffer bytes 5 to 7, D64 bytes 4 to 6.
       [&](G64Builder& g) { g.invalid_data_code(a2, 10); }, 175531,
       [&](const Bytes& b) {
         Bytes mixed = sector_bytes(b, a2);
         const Bytes previous = sector_bytes(b, a1);
         // Decoding resumes with the next group, so only D64 bytes 4 to 6 are stale and byte 7 is
         // the sector's own again. The stale ones come from 1/1, the sector decoded into the same
         // buffer just before.
         std::copy(previous.begin() + 4, previous.begin() + 7, mixed.begin() + 4);
         return Expected{{{sector_number(a2), mixed}}, {{sector_number(a2), 5}}};
       }},
      {"an invalid data code in the first sector keeps the zero-filled buffer",
       [](G64Builder& g) {
         // Code 3 is the low half of buffer byte 1. Byte 0, the block mark, is still decoded, so
         // the block is found and only its data suffer.
         g.invalid_data_code({1, 0}, 3);
       },
       175531,
       [](const Bytes& b) {
         Bytes mixed = sector_bytes(b, {1, 0});
         mixed[0] = mixed[1] = mixed[2] = 0;  // buffer bytes 1 to 3: the rest of group 0
         return Expected{{{0, mixed}}, {{0, 5}}};
       }},
      {"an invalid data code after a dropped sector keeps filler bytes",
       [](G64Builder& g) {
         g.drop_sector({2, 3});
         // 21 = 2 * 8 + 5, and code 5 is the low half of byte 2. The block mark takes buffer byte
         // 0, so the D64 bytes affected are 9 and 10.
         g.invalid_data_code({2, 4}, 21);  // group 2, byte 2: buffer bytes 10 and 11
       },
       175531,
       [](const Bytes& b) {
         Bytes mixed = sector_bytes(b, {2, 4});
         mixed[9] = mixed[10] = 0x01;
         return Expected{{{sector_number({2, 3}), filler_sector()}, {sector_number({2, 4}), mixed}},
                         {{sector_number({2, 3}), 0}, {sector_number({2, 4}), 5}}};
       }},
  };
  for (const G64Case& row : cases) {
    SCOPED_TRACE(row.title);
    // A new builder for each row keeps one row's damage out of the next.
    G64Builder builder(base);
    row.damage(builder);
    const Conversion c = convert(builder.build());
    ASSERT_EQ(c.size, row.size) << "wrong D64 size";
    const Bytes expected = expected_d64(base, row.expect(base));
    // std::equal below takes no end for its second range, so the sizes have to agree first.
    ASSERT_EQ(c.d64.size(), expected.size());
    for (size_t i = 0; i < 683; ++i) {
      EXPECT_TRUE(std::equal(expected.begin() + 256 * i, expected.begin() + 256 * (i + 1),
                             c.d64.begin() + 256 * i))
          << "sector " << i << " differs";
    }
    EXPECT_TRUE(std::equal(expected.begin() + 174848, expected.end(), c.d64.begin() + 174848))
        << "the error block differs";
  }
}

TEST(G64Conversion, OnlyTheSyncsMustLieInsideTheTrackWindow) {
  // Track 7 is erased but for its sector 0, put at the end of its slot: the data block's sync
  // must end before the window does; the block itself may run on into track 8's slot, where
  // it then hides the sync of track 8 sector 0.
  const Bytes base = base_disk();
  G64Builder builder(base);
  builder.erase_track(7);
  const Bytes sector = builder.encode_sector({7, 0});
  // Track 7's slot starts at 684 + 6 * 7930 = 48264 and ends where track 8's begins, at 56194.
  const size_t window_end = 684 + 7 * 7930;
  // The data block is 65 groups of 5 bytes, 325 in all, at the end of the encoded sector; its sync
  // lies just before it.
  const size_t data_start = sector.size() - 325;
  struct Case {
    const char* title;
    size_t data_offset;  // where the data block begins, from the window end
    bool found;
  };
  const Case cases[] = {
      {"a data block starting on the window's last byte is read", 1, true},
      {"a data block starting at the window end is not", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Bytes g64 = builder.build();
    // Puts the data block's first byte at window_end - data_offset: at 56193 for offset 1, so that
    // its other 324 bytes lie in track 8's slot, and at 56194 for offset 0.
    std::copy(sector.begin(), sector.end(),
              g64.begin() + static_cast<std::ptrdiff_t>(window_end - c.data_offset - data_start));
    const Conversion result = convert(g64);
    ASSERT_EQ(result.size, 175531u);
    Expected e;
    for (uint8_t s = c.found ? 1 : 0; s < 21; ++s) {
      e.sectors[sector_number({7, s})] = filler_sector();
      e.codes[sector_number({7, s})] = 0;
    }
    e.sectors[sector_number({8, 0})] = filler_sector();
    e.codes[sector_number({8, 0})] = 0;
    EXPECT_EQ(result.d64, expected_d64(base, e));
  }
}

TEST(G64Conversion, ReadsOnlyTheFirst35TrackSlots) {
  const Bytes base = base_disk();
  Bytes g64 = G64Builder(base).build();
  const Bytes extra = pattern_bytes(7 * 7930, 5);  // tracks 36 to 42, or half-tracks
  g64.insert(g64.end(), extra.begin(), extra.end());
  // The result still equals the base disk, so the place of track 1 is not taken from this table.
  g64[12] = g64[13] = 0xAB;  // a track offset table that points elsewhere
  const Conversion c = convert(g64);
  ASSERT_EQ(c.size, 174848u);
  EXPECT_EQ(c.d64, base);
}

TEST(G64Conversion, ShortBuffersGiveNoReader) {
  const Bytes g64 = G64Builder(base_disk()).build();
  struct Case {
    const char* title;
    size_t length;
  };
  // 174848 bytes hold the 683 sectors and 175531 the error block as well. The cut at 175530 loses
  // tracks, needs that block and is one byte short.
  const Case cases[] = {
      {"empty", 0},
      {"one sector short of a D64", 174847},
      {"long enough for the sectors, not for the error block its lost tracks need", 175530},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Bytes buffer = prefix(g64, c.length);
    EXPECT_EQ(convert(buffer).size, 0u) << "the D64 image does not fit";
    EXPECT_EQ(create_image(IMAGE_G64, buffer.data(), static_cast<uint32_t>(buffer.size()), discard),
              nullptr);
  }
}

TEST(G64Conversion, TruncatedImagesNeverReadPastTheirEnd) {
  const Bytes base = base_disk();
  const Bytes g64 = G64Builder(base).build();
  // Every prefix over the first sectors of track 1 (these fail early on the output size),
  // then cuts through track 23 sector 1, the first place where the result fits: a sector is
  // read exactly when its data block lies wholly inside the buffer.
  for (size_t n = 0; n <= G64Builder::data_block_end({1, 2}) + 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(convert(prefix(g64, n)).size, 0u);
  }
  const size_t end = G64Builder::data_block_end({23, 1});
  // 175531 is the smallest length that can hold the output. Track 23's slot starts at 684 + 22 *
  // 7930 = 175144, so the cuts fall within it, and the last three lie around the end of sector 1's
  // data block.
  const size_t cuts[] = {175530, 175531, 175536, 175540,  175545, 175552,
                         175560, 175600, 175700, end - 1, end,    end + 1};
  for (size_t n : cuts) {
    SCOPED_TRACE(n);
    const Conversion c = convert(prefix(g64, n));
    if (n < 175531) {
      EXPECT_EQ(c.size, 0u);
      continue;
    }
    ASSERT_EQ(c.size, 175531u);
    Expected e;
    for (uint8_t track = 23; track <= 35; ++track) {
      for (uint8_t s = 0; s < d64_sectors_on_track(track); ++s) {
        // The end offset is exclusive: at n = end the block of 23/1 is complete and kept, at end -
        // 1 its last byte is missing and the sector becomes filler.
        if (G64Builder::data_block_end({track, s}) <= n) continue;
        e.sectors[sector_number({track, s})] = filler_sector();
        e.codes[sector_number({track, s})] = 0;
      }
    }
    EXPECT_EQ(c.d64, expected_d64(base, e));
  }
}

TEST(G64Conversion, RandomBytesNeverLeaveTheBuffer) {
  struct Case {
    size_t size;
    uint32_t seed;
  };
  // 278234 = 684 + 35 * 7930 is a full 35-track image, here with 1000 bytes more; 175531 is the
  // smallest input whose result fits with an error block.
  const Case cases[] = {{175531, 1}, {278234 + 1000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const Conversion result = convert(pattern_bytes(c.size, c.seed));
    EXPECT_TRUE(result.size == 0 || result.size == 174848 || result.size == 175531) << result.size;
  }
}

TEST(G64Conversion, FactoryWritesTheD64OverTheBufferAndKeepsTheRest) {
  const Bytes base = base_disk();
  G64Builder builder(base);
  builder.drop_sector({30, 0});
  const Bytes g64 = builder.build();
  // create_image converts in place, so g64 stays as the untouched copy to compare with.
  Bytes buffer(g64);
  std::unique_ptr<CImage> reader =
      create_image(IMAGE_G64, buffer.data(), static_cast<uint32_t>(buffer.size()), discard);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->image_size, 175531u) << "the reader sees the D64 image only";
  // The reader points into the caller's buffer, which therefore has to outlive it.
  EXPECT_EQ(reader->image_data, buffer.data());
  Expected e{{{sector_number({30, 0}), filler_sector()}}, {{sector_number({30, 0}), 0}}};
  EXPECT_EQ(prefix(buffer, 175531), expected_d64(base, e)) << "the buffer starts with the D64";
  EXPECT_TRUE(std::equal(buffer.begin() + 175531, buffer.end(), g64.begin() + 175531))
      << "the bytes behind the D64 keep their G64 content";
}

TEST(G64Conversion, StartsEveryConversionFromZeroedBuffers) {
  // An earlier conversion ends on a last sector full of 0x77; the next one's first sector,
  // with an invalid code, must still keep zeros.
  D64Builder earlier;
  std::fill_n(earlier.sector({35, 16}), 256, 0x77);
  EXPECT_EQ(convert(G64Builder(earlier.build()).build()).size, 174848u);
  G64Builder damaged(base_disk());
  // As in the table of damages, code 3 leaves D64 bytes 0 to 2 undecoded; a leftover would show as
  // 0x77.
  damaged.invalid_data_code({1, 0}, 3);
  const Conversion c = convert(damaged.build());
  ASSERT_EQ(c.size, 175531u);
  EXPECT_EQ(Bytes(c.d64.begin(), c.d64.begin() + 3), Bytes(3, 0))
      << "bytes left over from the earlier conversion";
}

}  // namespace
}  // namespace quindle::test
