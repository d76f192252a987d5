/*
 * Runs the cartridge reader over built, cut and scrambled images and compares the place and length
 * of each chip it yields. The images come from CrtBuilder and pass through walk(), which turns the
 * yielded pointers into file offsets and checks on the way that nothing leaves the buffer, is
 * printed or is written. The tables rest on one layout: a 64-byte file header, then packets of a
 * 16-byte header followed by the chip's data. One test skips walk() and looks at the reader's
 * fields right after construction.
 */
#include "image/crt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/factory.h"
#include "support/crt_builder.h"
#include "support/program_builders.h"
#include "support/reader_walk.h"

namespace quindle {
namespace {

// Where the readers made here write their messages, which these cases do not look at.
DiscardSink discard;

using test::Bytes;
using test::CrtBuilder;
using test::CrtChip;

struct Chip {
  size_t offset;  // in the file
  size_t length;
};

// Holds offsets instead of pointers, because the buffer that was walked is gone once walk()
// returns.
struct Walk {
  std::vector<Chip> chips;
  uint32_t error_flags = 0;
};

// Walks an exact-size copy, as the driver does; every chip must lie inside the buffer.
Walk walk(const Bytes& image) {
  // The caller's image stays untouched, so comparing the two at the end shows whether the reader
  // wrote anything.
  Bytes buffer = image;
  Walk w;
  const test::ReaderWalk r = test::walk_reader(IMAGE_CRT, buffer, buffer.size() + 1);
  EXPECT_TRUE(r.made) << "the factory makes a reader for every CRT buffer";
  const uint8_t* begin = buffer.data();
  for (const test::YieldedFile& chip : r.files) {
    // std::less orders pointers even when they belong to different objects, where a plain < has no
    // specified result. The end of the buffer counts as inside, since a chip of 0 bytes may start
    // there, as in an 80-byte image.
    const bool inside = !std::less<const uint8_t*>()(chip.pointer, begin) &&
                        !std::less<const uint8_t*>()(begin + buffer.size(), chip.pointer);
    EXPECT_TRUE(inside) << "a chip outside the buffer";
    // Subtracting begin from a pointer outside the buffer would be undefined, so the walk's record
    // stops here.
    if (!inside) break;
    const size_t offset = static_cast<size_t>(chip.pointer - begin);
    EXPECT_LE(chip.bytes.size(), buffer.size() - offset) << "a chip running past the buffer";
    w.chips.push_back({offset, chip.bytes.size()});
  }
  w.error_flags = r.error_flags;
  EXPECT_EQ(r.out + r.err, "") << "the cartridge reader prints nothing";
  EXPECT_TRUE(buffer == image) << "the reader never writes";
  return w;
}

CrtChip chip(size_t size, uint32_t seed = 1) {
  CrtChip c;
  c.data = test::pattern_bytes(size, seed);
  return c;
}

// The size bytes are set apart from the real data length, so a packet can claim a size its data
// does not have.
CrtChip chip_with_size_bytes(size_t data_size, uint8_t hi, uint8_t lo) {
  CrtChip c = chip(data_size, 2);
  c.size_hi = hi;
  c.size_lo = lo;
  return c;
}

// Takes the image by value, so one built image can be cut to many sizes.
Bytes cut(Bytes image, size_t size) {
  image.resize(size);
  return image;
}

TEST(CrtReader, WalksThePackets) {
  struct Case {
    const char* title;
    Bytes image;
    std::vector<Chip> chips;
  };
  CrtChip unsigned_first = chip(8192);
  unsigned_first.signature = "XXXX";
  const Bytes one_chip = CrtBuilder().chip(chip(8192)).build();
  const Bytes two_chips = CrtBuilder().chip(chip(8192, 1)).chip(chip(8192, 2)).build();
  // A chip's length is the high byte times 256 plus the low nibble of the low byte: 0x20 0xFF
  // gives 8192 + 15 = 8207, and the next chip's data starts at 80 + 8207 + 16 = 8303. What follows
  // a chip decides whether it counts: the end of the file or "CHIP" keeps it, while one to three
  // stray bytes or four other bytes drop it. A length of 0 or a high byte with its top bit set
  // ends the walk at that packet.
  const Case cases[] = {
      {"one 8 KiB chip in 8272 bytes", one_chip, {{80, 8192}}},
      {"two 8 KiB chips in file order", two_chips, {{80, 8192}, {8288, 8192}}},
      {"one stray byte drops the last chip",
       CrtBuilder().chip(chip(8192)).stray({0x00}).build(),
       {}},
      {"two stray bytes", CrtBuilder().chip(chip(8192)).stray({'C', 'H'}).build(), {}},
      {"three stray bytes", CrtBuilder().chip(chip(8192)).stray({'C', 'H', 'I'}).build(), {}},
      {"stray bytes after two chips drop only the second",
       CrtBuilder().chip(chip(8192, 1)).chip(chip(8192, 2)).stray({1, 2}).build(),
       {{80, 8192}}},
      {"ABCD after the chip",
       CrtBuilder().chip(chip(8192)).stray({'A', 'B', 'C', 'D'}).build(),
       {}},
      {"CHIP alone after the chip ends the walk after it",
       CrtBuilder().chip(chip(8192)).stray({'C', 'H', 'I', 'P'}).build(),
       {{80, 8192}}},
      {"CHIP with a 15-byte header ends the walk after it",
       CrtBuilder()
           .chip(chip(8192))
           .stray({'C', 'H', 'I', 'P', 0, 0, 0x20, 0x10, 0, 0, 0, 0, 0x80, 0, 0x20})
           .build(),
       {{80, 8192}}},
      {"size bytes 0x20 0xF0: the high nibble is ignored",
       CrtBuilder().chip(chip_with_size_bytes(8192, 0x20, 0xF0)).chip(chip(256)).build(),
       {{80, 8192}, {8288, 256}}},
      {"size bytes 0x20 0xFF: 8207 bytes",
       CrtBuilder().chip(chip_with_size_bytes(8207, 0x20, 0xFF)).chip(chip(256)).build(),
       {{80, 8207}, {8303, 256}}},
      {"size 0 as the first packet: nothing",
       CrtBuilder().chip(chip_with_size_bytes(0, 0x00, 0x10)).chip(chip(256)).build(),
       {}},
      {"size 0 as the second packet ends the walk",
       CrtBuilder()
           .chip(chip(256))
           .chip(chip_with_size_bytes(0, 0x00, 0x10))
           .chip(chip(256))
           .build(),
       {{80, 256}}},
      {"high byte 0x80 as the first packet: nothing",
       CrtBuilder().chip(chip_with_size_bytes(256, 0x80, 0x00)).build(),
       {}},
      {"high byte 0xFF as the second packet ends the walk without it",
       CrtBuilder().chip(chip(256)).chip(chip_with_size_bytes(256, 0xFF, 0x00)).build(),
       {{80, 256}}},
      {"the first packet's signature is not tested",
       CrtBuilder().chip(unsigned_first).build(),
       {{80, 8192}}},
      {"the header length field is not read",
       CrtBuilder().header_length(0x20).chip(chip(256)).chip(chip(256)).build(),
       {{80, 256}, {352, 256}}},
      {"a truncated last chip is cut", cut(one_chip, 80 + 5000), {{80, 5000}}},
      {"a truncated second chip is cut", cut(two_chips, 8288 + 1000), {{80, 8192}, {8288, 1000}}},
      {"a header with no data: a chip of 0 bytes", cut(one_chip, 80), {{80, 0}}},
      {"79 bytes: too short for the first packet", cut(one_chip, 79), {}},
      {"64 bytes: the header alone", cut(one_chip, 64), {}},
      {"empty", {}, {}},
  };
  // Pins the layout the offsets above rely on: 64 + 16 + 8192 bytes.
  ASSERT_EQ(one_chip.size(), 8272u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Walk w = walk(c.image);
    EXPECT_EQ(w.error_flags, 0u) << "the CRT reader sets no bit";
    // Stops on a mismatch, since the loop below indexes both lists with the same n.
    ASSERT_EQ(w.chips.size(), c.chips.size()) << "number of chips";
    for (size_t n = 0; n < c.chips.size(); ++n) {
      EXPECT_EQ(w.chips[n].offset, c.chips[n].offset) << "chip " << n + 1 << " offset";
      EXPECT_EQ(w.chips[n].length, c.chips[n].length) << "chip " << n + 1 << " length";
    }
  }
}

// Nothing has been walked yet: the constructor alone has to find the first packet at 64, its data
// 16 bytes later and its size. The label and header are pointers into the image, not copies.
TEST(CrtReader, LabelAndFirstPacket) {
  Bytes image = CrtBuilder().name("MY CART").chip(chip(256)).build();
  CImageCRT reader(image.data(), static_cast<uint32_t>(image.size()), discard);
  EXPECT_EQ(reader.image_label, image.data() + 32);
  EXPECT_EQ(reader.cart_header, image.data());
  EXPECT_EQ(reader.header_size, 64u);
  EXPECT_EQ(reader.packet, 64u);
  EXPECT_EQ(reader.chip_data, 80u);
  EXPECT_EQ(reader.next_file_size, 256u);
}

TEST(CrtReader, EveryPrefixOfTwoChips) {
  // Two 256-byte chips: packets at 64 and 336, data at 80 and 352, 608 bytes in all.
  const Bytes full = CrtBuilder().chip(chip(256, 1)).chip(chip(256, 2)).build();
  ASSERT_EQ(full.size(), 608u);
  // Sizes below 80 leave the expected list empty, as the first packet's header is not whole.
  for (size_t size = 0; size <= full.size(); ++size) {
    SCOPED_TRACE(size);
    std::vector<Chip> expected;
    // At 200 bytes the first chip is cut to 120; at 336 it has all its 256 and nothing follows.
    if (size >= 80 && size <= 336) expected = {{80, size - 80}};  // the first chip, cut
    if (size >= 340 && size < 352) expected = {{80, 256}};        // "CHIP" but no whole header
    // The second chip is cut in the same way: 0 bytes at 352, 48 at 400 and 256 at the full 608.
    if (size >= 352) expected = {{80, 256}, {352, size - 352}};
    // 337 to 339: the following packet is too short to say "CHIP", so the first chip is dropped.
    const Walk w = walk(cut(full, size));
    EXPECT_EQ(w.error_flags, 0u);
    ASSERT_EQ(w.chips.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
      EXPECT_EQ(w.chips[n].offset, expected[n].offset);
      EXPECT_EQ(w.chips[n].length, expected[n].length);
    }
  }
}

// Expects no particular chips here; the bounds, silence and no-write checks inside walk() are the
// test, along with the error flags.
TEST(CrtReader, HostilePacketsStayInsideTheBuffer) {
  for (uint32_t seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    Bytes image = test::pattern_bytes(64 + seed % 700, seed);
    // Small sizes with "CHIP" where the walk looks next, so that walks go on for a while.
    size_t packet = 64;
    // A whole packet header must fit before its size bytes at 14 and 15 are touched. Each step
    // moves on by at least 16 bytes, so the loop ends.
    while (packet + 16 <= image.size()) {
      // The high byte becomes 0x80, 0 or 1, which mixes packets that end the walk with chips of at
      // most 271 bytes.
      image[packet + 14] =
          static_cast<uint8_t>(image[packet + 14] % 3 == 0 ? 0x80 : image[packet + 14] % 2);
      // Follows the reader's size rule with the top bit masked off: size bytes 0x01 0x2A in the
      // packet at 64 put the next one at 64 + 16 + 256 + 10 = 346.
      const size_t next = packet + 16 + 256 * static_cast<size_t>(image[packet + 14] & 0x7F) +
                          (image[packet + 15] & 0x0F);
      if (next + 4 > image.size()) break;
      // About one packet in four keeps its random signature, so some walks also stop at a bad one.
      if (image[next] % 4 != 0)
        std::copy_n("CHIP", 4, image.begin() + static_cast<std::ptrdiff_t>(next));
      packet = next;
    }
    const Walk w = walk(image);
    EXPECT_EQ(w.error_flags, 0u);
  }
}

}  // namespace
}  // namespace quindle
