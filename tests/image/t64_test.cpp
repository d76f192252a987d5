/*
 * Checks the tape reader against directories that are sound, damaged or random. A file's length
 * comes from the distance to the next slot's data offset, not from the end address, and the reader
 * writes the slot's start address into the two bytes before the data, so walking changes the
 * buffer. The table cases therefore compare files, messages, flags and the buffer left behind with
 * a model that repeats those writes. The prefix and random cases know no expected files and check
 * only that reads and writes stay within bounds.
 */
#include "image/t64.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image/factory.h"
#include "support/program_builders.h"
#include "support/reader_walk.h"
#include "support/t64_builder.h"

namespace quindle {
namespace {

using test::Bytes;
using test::T64Builder;
using test::T64Slot;

// The exact text expected when slot 1 is larger than the whole image, including its leading line
// break and the tab.
const std::string kNotSupposed =
    "\nErr: Not supposed to be here CImageT64::next_file()\n\tif(next_file_size > image_size)\n";

using Walk = test::ReaderWalk;

// Walks an exact-size copy of the image, as the driver does.
Walk walk(Bytes& buffer) {
  Walk w = test::walk_reader(IMAGE_T64, buffer, buffer.size() + 1);
  EXPECT_TRUE(w.made) << "the factory makes a reader for every T64 buffer";
  EXPECT_EQ(w.err, "") << "the tape reader writes to standard output only";
  return w;
}

using File = test::T64File;

// One image and what its walk must give. A file is listed as begin, length and start address:
// begin is the data offset less 2, and the length counts the two address bytes. Slot 1 at 1024
// followed by 3000 gives begin 1022 and length 3000 - 1024 + 2 = 1978. A negative begin means that
// the address bytes fall before the buffer.
struct Case {
  const char* title;
  Bytes image;
  std::vector<File> files;
  uint32_t error_flags;
  std::string out;
};

T64Slot slot(uint32_t offset, uint16_t address = 0x0801, std::string name = "FILE") {
  T64Slot s;
  s.data_offset = offset;
  s.start_address = address;
  s.name = std::move(name);
  return s;
}

// The fake slots that a too-large directory reads from the first file's data.
Bytes fake_slots() {
  // These bytes go to position 128, where slot 3 starts (64 + 2 * 32), so index 8 is slot 3's data
  // offset and index 32 the start of slot 4. Slot 4 then yields a file at 4998 with 6000 - 5000 +
  // 2 = 1002 bytes.
  Bytes data = test::pattern_bytes(200, 9);
  test::put_le32(data, 8, 0);            // slot 3: empty, so slot 2 runs to the end
  test::put_le16(data, 32 + 2, 0xBEEF);  // slot 4: start address
  test::put_le32(data, 32 + 8, 5000);    // slot 4: data offset inside the image
  return data;
}

// Slot 1 follows stricter rules than the later slots: a bad length there ends the walk without a
// file, while a later slot with offsets out of order is skipped and the walk goes on. Offsets
// 1000, 3000, 2000 in 6000 bytes give slot 2 a negative length, so it is dropped with ERR_BAD_LINK
// and slot 3 runs to the end with 4002 bytes. Equal offsets also yield nothing, but set no bit.
std::vector<Case> cases() {
  // With 29 bytes placed at 96 the image ends at 125, three bytes before slot 2 would be complete.
  // Its offset field is readable all the same and would cut the file to 110 - 96 + 2 = 16 bytes;
  // the expected 31 shows that the partial slot is ignored.
  Bytes partial_slot_data(29, 0);
  test::put_le32(partial_slot_data, 8, 110);  // bytes 104..107: slot 2's offset field
  // Two limits apply to a later slot. A length above the image size skips it: 2000 to 8500 is 6502
  // bytes of 6000, which sets ERR_BAD_LINK. A length that fits but passes the end is cut: 3000 to
  // 7000 would be 4002 bytes, so 3002 are yielded with ERR_OUTSIDE and a message. Slot 1 is cut
  // without bit or message. At data offset 0 with no following slot it would need 6002 bytes, two
  // more than the image, which gives ERR_SIZE.
  return {
      {"three files back to back; end addresses ignored",
       T64Builder()
           .slot({1024, 0x0801, 0x9999, 1, 0x82, "ONE"})
           .slot({3000, 0xC000, 0x0001, 1, 0x82, "TWO"})
           .slot({5000, 0x1234, 0x0000, 1, 0x82, "THREE"})
           .size(6000)
           .build(),
       {{1022, 1978, 0x0801}, {2998, 2002, 0xC000}, {4998, 1002, 0x1234}},
       0,
       ""},
      {"the last file runs to the end, trailing bytes included",
       T64Builder().slot(slot(200, 0x0801)).slot(slot(1000, 0x2000)).size(1500).build(),
       {{198, 802, 0x0801}, {998, 502, 0x2000}},
       0,
       ""},
      {"an empty following slot: run to the end, the empty slot skipped",
       T64Builder().slot(slot(1024, 1)).slot(slot(0, 2)).slot(slot(3000, 3)).size(6000).build(),
       {{1022, 4978, 1}, {2998, 3002, 3}},
       0,
       ""},
      {"a later slot out of order is skipped with bit 0x80",
       T64Builder().slot(slot(1000, 1)).slot(slot(3000, 2)).slot(slot(2000, 3)).size(6000).build(),
       {{998, 2002, 1}, {1998, 4002, 3}},
       ERR_BAD_LINK,
       ""},
      {"slot 1 out of order: no file at all, bit 0x80",
       T64Builder().slot(slot(3000, 1)).slot(slot(1000, 2)).size(6000).build(),
       {},
       ERR_BAD_LINK,
       ""},
      {"equal offsets on slot 1: no file and no bit",
       T64Builder().slot(slot(1000, 1)).slot(slot(1000, 2)).slot(slot(3000, 3)).size(6000).build(),
       {},
       0,
       ""},
      {"equal offsets on a later slot: skipped silently",
       T64Builder()
           .slot(slot(500, 1))
           .slot(slot(1000, 2))
           .slot(slot(1000, 3))
           .slot(slot(3000, 4))
           .size(6000)
           .build(),
       {{498, 502, 1}, {998, 2002, 3}, {2998, 3002, 4}},
       0,
       ""},
      {"dir_size 0 reads slot 1 only, to the end",
       T64Builder().dir_size(0).slot(slot(1000, 1)).slot(slot(3000, 2)).size(6000).build(),
       {{998, 5002, 1}},
       0,
       ""},
      {"dir_size 1 reads slot 1 only, to the end",
       T64Builder().dir_size(1).slot(slot(1000, 1)).slot(slot(3000, 2)).size(6000).build(),
       {{998, 5002, 1}},
       0,
       ""},
      {"dir_size too large: file data read as further slots",
       T64Builder()
           .dir_size(4)
           .slot(slot(128, 1))
           .slot(slot(3000, 2))
           .data(128, fake_slots())
           .size(6000)
           .build(),
       {{126, 2874, 1}, {2998, 3002, 2}, {4998, 1002, 0xBEEF}},
       0,
       ""},
      {"a following slot not wholly in the buffer is absent",
       T64Builder().dir_size(65535).slot(slot(96, 0xA0A0)).data(96, partial_slot_data).build(),
       {{94, 31, 0xA0A0}},
       0,
       ""},
      {"slot 1 at data offset 0: address and the image's first bytes, in a buffer of its own",
       T64Builder().slot(slot(0, 0x0801)).slot(slot(1000, 2)).size(6000).build(),
       {{-2, 1002, 0x0801}, {998, 5002, 2}},
       0,
       ""},
      {"slot 1 at data offset 1: the high byte lands on buffer position 0",
       T64Builder().slot(slot(1, 0xC00B)).slot(slot(1000, 2)).size(6000).build(),
       {{-1, 1001, 0xC00B}, {998, 5002, 2}},
       0,
       ""},
      {"slot 1 at data offset 0 alone is larger than the image: bit 0x40",
       T64Builder().slot(slot(0, 0x0801)).size(6000).build(),
       {},
       ERR_SIZE,
       kNotSupposed},
      {"a later slot at data offset 1 with a length is assembled too",
       T64Builder()
           .slot(slot(1000, 1))
           .slot(slot(0, 2))
           .slot(slot(1, 0x3344))
           .slot(slot(500, 4))
           .size(6000)
           .build(),
       {{998, 5002, 1}, {-1, 501, 0x3344}, {498, 5502, 4}},
       0,
       ""},
      {"a later slot at data offset 1 without length: exceeds tape, walk over",
       T64Builder()
           .slot(slot(1000, 1))
           .slot(slot(0, 2))
           .slot(slot(1, 3, "ONE"))
           .slot(slot(1, 4))
           .slot(slot(3000, 5))
           .size(6000)
           .build(),
       {{998, 5002, 1}},
       ERR_OUTSIDE,
       "Err: file ONE" + std::string(13, ' ') + " exceeds tape\n"},
      {"exceeds tape with a 16-byte name: yielded cut, walk goes on",
       T64Builder()
           .slot(slot(1000, 1))
           .slot(slot(3000, 2, "ABCDEFGHIJKLMNOP"))
           .slot(slot(7000, 3))
           .slot(slot(5000, 4))
           .size(6000)
           .build(),
       {{998, 2002, 1}, {2998, 3002, 2}, {4998, 1002, 4}},
       ERR_OUTSIDE,
       "Err: file ABCDEFGHIJKLMNOP exceeds tape\n"},
      {"exceeds tape prints the name up to its first zero byte",
       T64Builder()
           .slot(slot(1000, 1))
           .slot(slot(3000, 2, std::string("AB\0CD", 5)))
           .slot(slot(6001, 3))
           .size(6000)
           .build(),
       {{998, 2002, 1}, {2998, 3002, 2}},
       ERR_OUTSIDE,
       "Err: file AB exceeds tape\n"},
      {"slot 1 cut at the end of the buffer without a bit",
       T64Builder().slot(slot(1000, 1)).slot(slot(6500, 2)).size(6000).build(),
       {{998, 5002, 1}},
       0,
       ""},
      {"slot 1 longer than the image: bit 0x80, no file",
       T64Builder().slot(slot(100, 1)).slot(slot(6200, 2)).size(6000).build(),
       {},
       ERR_BAD_LINK,
       ""},
      {"a later slot longer than the image is skipped with bit 0x80",
       T64Builder()
           .slot(slot(1000, 1))
           .slot(slot(2000, 2))
           .slot(slot(8500, 3))
           .slot(slot(4000, 4))
           .size(6000)
           .build(),
       {{998, 1002, 1}, {3998, 2002, 4}},
       ERR_BAD_LINK,
       ""},
      {"slot 1 beyond the image: nothing yielded, nothing written",
       T64Builder().slot(slot(7000, 1)).slot(slot(7500, 2)).size(6000).build(),
       {},
       0,
       ""},
      {"slot 1 one byte beyond the image",
       T64Builder().slot(slot(6001, 1)).slot(slot(6100, 2)).size(6000).build(),
       {},
       0,
       ""},
      {"slot 1 at the very end: only its address bytes are there",
       T64Builder().slot(slot(6000, 0x0801)).slot(slot(6100, 2)).size(6000).build(),
       {{5998, 2, 0x0801}},
       0,
       ""},
      {"address written over its own slot: the high byte copies the low byte just written",
       // Data offset 69 puts the address bytes on slot 1's bytes 3 and 4: the low byte lands
       // on the high byte's place before that is read.
       T64Builder().slot(slot(69, 0xBBAA)).slot(slot(1000, 2)).size(6000).build(),
       {{67, 933, 0xAAAA}, {998, 5002, 2}},
       0,
       ""},
      {"96 bytes: slot 1 fits exactly",
       T64Builder().slot(slot(90, 0x0801)).size(96).build(),
       {{88, 8, 0x0801}},
       0,
       ""},
  };
}

// What the walk must have done to a copy of the original, file by file.
void check(const Case& c, const Bytes& original, Bytes& buffer, const Walk& w) {
  EXPECT_EQ(w.error_flags, c.error_flags);
  EXPECT_EQ(w.out, c.out) << "messages on standard output";
  // Fatal on purpose, since the loop below indexes both lists by the same number.
  ASSERT_EQ(w.files.size(), c.files.size()) << "number of files";
  // The model starts from the untouched image and takes the address writes of the listed files. It
  // is compared with the walked buffer at the end, so a missing write is found as well as a stray
  // one.
  Bytes model = original;
  const std::vector<Bytes> expected = test::t64_files(model, c.files);
  for (size_t n = 0; n < c.files.size(); ++n) {
    SCOPED_TRACE("file " + std::to_string(n + 1));
    const File& f = c.files[n];
    EXPECT_EQ(w.files[n].bytes.size(), f.length) << "length";
    EXPECT_TRUE(w.files[n].bytes == expected[n]) << "the file's bytes: address, then data";
    const uint8_t* data = buffer.data();
    if (f.begin >= 0) {
      EXPECT_EQ(w.files[n].pointer, data + f.begin) << "the file is handed out in place";
    } else {
      // The file may lie in another allocation, where the built-in comparison of pointers has no
      // specified result; std::less orders them in any case.
      EXPECT_TRUE(std::less<const uint8_t*>()(w.files[n].pointer, data) ||
                  !std::less<const uint8_t*>()(w.files[n].pointer, data + buffer.size()))
          << "a file starting before the buffer comes from the reader's own buffer";
    }
  }
  EXPECT_TRUE(buffer == model) << "only the two address bytes before each file may change";
}

// A fatal failure inside the check returns only from that helper, so the remaining cases still
// run, each named by its title.
TEST(T64Reader, WalksTheDirectory) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.title);
    const Bytes original = c.image;
    Bytes buffer = original;  // exact size, so any over-read trips the sanitizer
    const Walk w = walk(buffer);
    check(c, original, buffer, w);
  }
}

// The first slot ends at 64 + 32 = 96, so 95 bytes is the longest image without a whole slot.
// Sizes 35 and 36 lie on either side of the end of the directory size field at 34, and 63 and 64
// do the same for the header.
TEST(T64Reader, ImagesShorterThanOneSlotYieldNothing) {
  const Bytes full = T64Builder().slot(slot(96, 1)).slot(slot(200, 2)).size(300).build();
  for (size_t size : {0, 1, 35, 36, 63, 64, 95}) {
    SCOPED_TRACE(size);
    Bytes buffer(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    const Bytes original = buffer;
    const Walk w = walk(buffer);
    EXPECT_TRUE(w.files.empty());
    EXPECT_EQ(w.error_flags, 0u);
    EXPECT_EQ(w.out, "");
    EXPECT_TRUE(buffer == original);
  }
}

TEST(T64Reader, LabelAndDirectorySize) {
  // The 204 zero bytes from 96 on fill the image to 300 and make slots 2 to 7 empty. Slot 1
  // therefore runs to the end: 300 - 200 + 2 = 102 bytes.
  Bytes image = T64Builder()
                    .tape_name("MYTAPE")
                    .dir_size(7)
                    .slot(slot(200, 1))
                    .data(96, Bytes(204, 0))
                    .build();
  DiscardSink sink;
  CImageT64 reader(image.data(), static_cast<uint32_t>(image.size()), sink);
  // Label and header are pointers into the caller's buffer, so the image has to stay alive as long
  // as they are used.
  EXPECT_EQ(reader.image_label, image.data() + 40);
  EXPECT_EQ(reader.tape_header, image.data());
  EXPECT_EQ(reader.dir_size, 7u);
  EXPECT_EQ(reader.next_file_size, 102u) << "slot 1's length is known after construction";
}

TEST(T64Reader, AfterTheEndEveryCallReturnsNone) {
  Bytes image = T64Builder().slot(slot(200, 1)).size(300).build();
  DiscardSink sink;
  CImageT64 reader(image.data(), static_cast<uint32_t>(image.size()), sink);
  uint32_t length = 0;
  ASSERT_NE(reader.next_file(length), nullptr);
  for (int i = 0; i < 3; ++i) {
    // A value other than 0 is set before each call, so the check below fails if the reader leaves
    // the length alone when it has no more files.
    length = 99;
    EXPECT_EQ(reader.next_file(length), nullptr);
    EXPECT_EQ(length, 0u);
  }
}

// Every prefix of an image and a spread of hostile buffers: files lie in the buffer (or in the
// reader's own), and the walk writes nowhere but the address bytes of the files it yields.
void check_bounds(Bytes& buffer) {
  // Kept for the comparison at the end, because the walk itself writes address bytes into the
  // buffer.
  const Bytes original = buffer;
  DiscardSink messages;
  auto reader =
      create_image(IMAGE_T64, buffer.data(), static_cast<uint32_t>(buffer.size()), messages);
  ASSERT_NE(reader, nullptr);
  // Position 0 is allowed from the start: a file at data offset 1 has its high address byte
  // written there, but is handed out from the reader's own buffer, so its pointer can't lead to
  // that position.
  std::set<size_t> allowed = {0};
  const uint8_t* begin = buffer.data();
  const uint8_t* end = begin + buffer.size();
  uint32_t length = 0;
  size_t count = 0;
  while (const uint8_t* file = reader->next_file(length)) {
    ASSERT_LE(length, buffer.size()) << "a file longer than the image";
    // A pointer equal to the end still counts as inside, and the length check below then accepts
    // only an empty file there.
    const bool inside =
        !std::less<const uint8_t*>()(file, begin) && std::less<const uint8_t*>()(file, end + 1);
    if (inside) {
      ASSERT_LE(length, static_cast<size_t>(end - file)) << "a file running past the buffer";
      // These two positions hold the file's start address, the only bytes the reader may change
      // for it.
      allowed.insert(static_cast<size_t>(file - begin));
      allowed.insert(static_cast<size_t>(file - begin) + 1);
    }
    // Being volatile, it keeps the compiler from dropping the reads, so a sanitizer build sees an
    // access to each byte of the file.
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < length; ++i) sink = sink ^ file[i];  // touch every byte
    // Bounds the walk, so a reader that never reports its end fails here instead of looping
    // forever.
    ASSERT_LE(++count, buffer.size());
  }
  EXPECT_EQ(reader->error_flags & ~uint32_t{ERR_SIZE | ERR_BAD_LINK | ERR_OUTSIDE}, 0u);
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != original[i]) {
      EXPECT_TRUE(allowed.count(i)) << "byte " << i << " changed";
    }
  }
}

// Cutting the image byte by byte moves its end through the header, the slots and the file data. At
// 191 bytes slot 4 is one byte short, at 192 it is complete, and offsets such as 450 lie beyond
// many of the shorter buffers. Slots 3 and 4 add the data offsets 0 and 1.
TEST(T64Reader, EveryPrefixStaysInsideTheBuffer) {
  const Bytes full = T64Builder()
                         .dir_size(5)
                         .slot(slot(160, 1))
                         .slot(slot(300, 2))
                         .slot(slot(0, 3))
                         .slot(slot(1, 4))
                         .slot(slot(450, 5))
                         .size(600)
                         .build();
  for (size_t size = 0; size <= full.size(); ++size) {
    SCOPED_TRACE(size);
    Bytes buffer(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    check_bounds(buffer);
  }
}

TEST(T64Reader, HostileDirectoriesStayInsideTheBuffer) {
  for (uint32_t seed = 0; seed < 600; ++seed) {
    SCOPED_TRACE(seed);
    // A second pattern with its own seed drives the choices: byte 0 sets the size, byte 1 the
    // directory size, bytes 2 to 9 a free offset for each slot and bytes 10 to 15 which offset is
    // taken. The same seed repeats the same image, so a failure can be run again.
    Bytes random = test::pattern_bytes(16, seed + 1000);
    // Gives sizes from 60 to 570, so some buffers end before the first slot is complete.
    const size_t size = 60 + random[0] * 2u;
    Bytes buffer = test::pattern_bytes(size, seed);
    const uint16_t dir_sizes[] = {0, 1, 2, 3, 8, 65535};
    if (buffer.size() >= 36) test::put_le16(buffer, 34, dir_sizes[random[1] % 6]);
    for (size_t n = 0; n < 8; ++n) {
      // Position of the data offset field in slot n, 72 for the first slot. The loop stops at the
      // first field that doesn't fit wholly into the buffer.
      const size_t at = 64 + 32 * n + 8;
      if (at + 4 > buffer.size()) break;
      // The fixed values sit on the edges: 0 and 1 put address bytes before the buffer, 2 is the
      // first offset whose file starts in place, the size itself leaves no data behind the
      // address, and one more lies outside.
      const uint32_t choices[] = {0,
                                  1,
                                  2,
                                  static_cast<uint32_t>(size),
                                  static_cast<uint32_t>(size + 1),
                                  static_cast<uint32_t>(random[2 + n] % (size + 40))};
      test::put_le32(buffer, at, choices[random[10 + n % 6] % 6]);
    }
    check_bounds(buffer);
  }
}

}  // namespace
}  // namespace quindle
