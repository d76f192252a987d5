/*
 * Runs the D64 disk reader over images built in memory and checks the files, error bits and
 * messages that come out. Most cases sit in one table: a builder makes the image and the expected
 * files, walk_d64 walks a copy through the factory's reader, and same_walk_as_reference then holds
 * the reader to the reference on the same bytes. The later tests construct the reader directly
 * where they need its size, label or track table. The last two feed it cut and random images,
 * where the reference decides what is right.
 */
#include "image/d64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/d64_reference.h"
#include "image/factory.h"
#include "support/d64_builder.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/reader_walk.h"

namespace quindle::test {
namespace {

// Where the readers made here write their messages, which these cases do not look at.
DiscardSink discard;

// The outcome of one complete walk. The files are held as copies of their bytes, because a reader
// that reuses one buffer overwrites a file when it reads the next.
struct Walk {
  std::vector<Bytes> files;
  uint32_t error_flags = 0;
  uint32_t first_size = 0;  // next_file_size right after construction
  std::string err;
  bool made = false;
};

// Walks a copy of `image` in an exact-size buffer, so that the sanitizer sees any over-read.
Walk walk_d64(const Bytes& image) {
  Bytes buffer(image);
  // A bound far above any directory, so that a walk that never ends fails instead of hangs.
  const ReaderWalk r = walk_reader(IMAGE_D64, buffer, 1000);
  // Checked here so that every case walked through this helper covers it without a column of its
  // own.
  EXPECT_EQ(r.out, "") << "the disk reader writes to standard error only";
  Walk w;
  for (const YieldedFile& f : r.files) w.files.push_back(f.bytes);
  w.error_flags = r.error_flags;
  w.first_size = r.first_size;
  w.err = r.err;
  w.made = r.made;
  return w;
}

// Joins the data of several sectors, to spell out what a chain that runs on into other sectors
// should read as.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// n must not exceed data.size(): the end iterator is computed without a check.
Bytes prefix(const Bytes& data, size_t n) {
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

// A file of `n` bytes that starts like a C64 program.
Bytes program(size_t n, uint32_t seed) {
  Bytes p = pattern_bytes(n, seed);
  // The two bytes are the little-endian load address 0x0801, where BASIC programs start on a C64.
  // Shorter data has no room for an address and keeps its pattern bytes.
  if (n >= 2) {
    p[0] = 0x01;
    p[1] = 0x08;
  }
  return p;
}

// An empty file list means that the very first read must already return nothing.
struct Fixture {
  Bytes image;
  std::vector<Bytes> files;  // expected, in order
};

// The image is made by a function so that it is built inside the row's trace. The flags and the
// text are compared for equality, so an extra error bit or a repeated message fails too.
struct D64Case {
  const char* title;
  std::function<Fixture()> make;
  uint32_t flags;
  std::string err;
};

// The texts are matched whole, line breaks included. A row that expects several messages joins
// them in the order they are written.
const std::string BAD_LINK = "\nErr: Bad T/S link, file is truncated\n";
const std::string LINKS_TO_BAM = "\nErr: File links to BAM\n";
const std::string LINKS_TO_DIR = "\nErr: File links to DIR\n";
const std::string EXCEEDS = "\nErr: File exceeds disk size\n";
const std::string CORRUPT = "Directory is corrupt, aborting.\n";

// A two-sector file in entry 0 whose first sector is relinked to `to`, where (with `copy`)
// the second sector's bytes are put; the image and the file that reading it should give.
Fixture relinked(TrackSector to, int tracks = 35, bool copy = true, bool error_bytes = false) {
  D64Builder b(tracks);
  // 400 bytes fill one sector with 254 and leave 146 for a second, so the chain has exactly one
  // link to redirect.
  const Bytes data = program(400, 7);
  const auto chain = b.add_file("RELINKED", data);
  if (copy) {
    // All 256 bytes move, link bytes included, so the target ends the chain with the same count of
    // used bytes as the sector it replaces.
    const Bytes second(b.sector(chain[1]), b.sector(chain[1]) + 256);
    std::copy(second.begin(), second.end(), b.sector(to));
  }
  b.link(chain[0], to);
  return {error_bytes ? b.build_with_error_bytes(0) : b.build(), {data}};
}

// The same with a link whose target cannot be read: no file comes out.
Fixture broken_link(TrackSector to, bool error_bytes = false) {
  Fixture f = relinked(to, 35, false, error_bytes);
  // The first sector's 254 bytes are copied before the bad link is met, but a truncated read
  // returns nothing at all, so no partial file is expected.
  f.files.clear();
  return f;
}

TEST(D64Reader, WalksTheDirectoryAndReadsEachChain) {
  // The lengths cover different chain ends: 300 is 254 + 46, 762 is exactly three full sectors,
  // and 1000 is 3 * 254 + 238.
  const Bytes a = program(300, 1), b762 = program(762, 2), c = program(1000, 3);
  const D64Case cases[] = {
      {"three files in directory order, the 762-byte one whole",
       [&] {
         D64Builder d;
         d.add_file("A", a);
         d.add_file("B", b762);
         d.add_file("C", c);
         return Fixture{d.build(), {a, b762, c}};
       },
       0, ""},
      {"a disk without files yields nothing",
       [] {
         // Entry 0 points at no sector, so the walk runs to the directory's end and the entry it
         // stops on has size 0.
         return Fixture{D64Builder().build(), {}};
       },
       ERR_NO_FILE, ""},
      {"a one-data-byte first file has size 0: no file at all",
       [&] {
         // One data byte gives p[1] = 2, and the size rule makes that 2 - 2 = 0. Size 0 also means
         // "no more files", so the file behind it is never reached.
         D64Builder d;
         d.add_file("ONE", {0x42});
         d.add_file("A", a);
         return Fixture{d.build(), {}};
       },
       ERR_NO_FILE, ""},
      {"a one-data-byte file ends the enumeration",
       [&] {
         // After A is read, the walk stops at ONE and sizes it as 0. The next call takes that as
         // the end; no error bit is set, since ERR_NO_FILE belongs to construction.
         D64Builder d;
         d.add_file("A", a);
         d.add_file("ONE", {0x42});
         d.add_file("C", c);
         return Fixture{d.build(), {a}};
       },
       0, ""},
      {"a last sector with byte 1 = 0 ends the enumeration",
       [&] {
         // The size is 0 + 0 - 2, which wraps to 0xFFFFFFFE. That exceeds the image, so it becomes
         // 0 without a message.
         D64Builder d;
         d.add_file("A", a);
         d.link(d.add_file("ZERO", {0x42}).front(), {0, 0});
         d.add_file("C", c);
         return Fixture{d.build(), {a}};
       },
       0, ""},
      {"a single sector with byte 1 = 1 as the first file: no file",
       [&] {
         // Here 0 + 1 - 2 wraps to 0xFFFFFFFF and is dropped the same way.
         D64Builder d;
         d.link(d.add_file("EMPTY", {}).front(), {0, 1});
         d.add_file("A", a);
         return Fixture{d.build(), {}};
       },
       ERR_NO_FILE, ""},
      {"a last sector with byte 1 = 0 after a full one: 254 bytes read",
       [&] {
         // The size is 254 + 0 - 2 = 252, not 0, so the read goes ahead. It takes the full first
         // sector, and p[1] - 1 = -1 adds nothing.
         D64Builder d;
         const auto chain = d.add_file("A", prefix(a, 300));
         d.link(chain[1], {0, 0});
         return Fixture{d.build(), {prefix(a, 254)}};
       },
       0, ""},
      {"a scratched entry 0 still pointing at data is the first file",
       [&] {
         // Entry 0 is accepted for its track and sector alone; its type is not tested.
         D64Builder d;
         d.add_file("A", a);
         d.set_type(0, 0x00);
         d.add_file("C", c);
         return Fixture{d.build(), {a, c}};
       },
       0, ""},
      {"a REL entry 0 is taken the same way",
       [&] {
         D64Builder d;
         d.add_file("A", a, D64_TYPE_REL);
         d.add_file("C", c);
         return Fixture{d.build(), {a, c}};
       },
       0, ""},
      {"scratched and REL entries after entry 0 are skipped; SEQ and USR are files",
       [&] {
         // From entry 1 on, the type must be 1 to 3, so the DEL and REL entries drop out although
         // they point at valid data.
         D64Builder d;
         d.add_file("A", a);
         d.add_file("DEL", b762, 0x00);
         d.add_file("REL", b762, D64_TYPE_REL);
         d.add_file("SEQ", c, D64_TYPE_SEQ);
         d.add_file("USR", a, D64_TYPE_USR | 0x40);  // locked: only the low three bits count
         return Fixture{d.build(), {a, c, a}};
       },
       0, ""},
      {"a walk that finds no file takes the last entry of the last sector",
       [&] {
         // The 15 empty entries put LAST in the final slot. The walk passes over it because of its
         // type and reports the end, but it stays the current entry, and construction sizes the
         // current entry again without looking at the type.
         D64Builder d;
         d.add_empty_entries(15);
         d.add_file("LAST", c, 0x00);  // entry 7 of the second directory sector
         return Fixture{d.build(), {c}};
       },
       0, ""},
      {"a scratched entry before the last one stays skipped",
       [&] {
         // GONE is entry 3, while the walk comes to rest on entry 7. That one is empty, so sizing
         // it again finds nothing.
         D64Builder d;
         d.add_empty_entries(3);
         d.add_file("GONE", c, 0x00);
         return Fixture{d.build(), {}};
       },
       ERR_NO_FILE, ""},
      {"a file linking to the BAM is read on through the BAM and the directory",
       [&] {
         // Sizing and reading differ here. Sizing stops at the link to 18/0 with a message and the
         // 254 bytes counted so far; the read has no such test and follows 18/0 to 18/1, where the
         // chain ends.
         D64Builder d;
         const auto chain = d.add_file("A", a);
         d.link(chain[1], {18, 0});
         const Bytes image = d.build();
         return Fixture{
             image,
             {concat({d64_sector_data(image, chain[0]), d64_sector_data(image, chain[1]),
                      d64_sector_data(image, {18, 0}), d64_sector_data(image, {18, 1})})}};
       },
       ERR_BAD_LINK, LINKS_TO_BAM},
      {"a file linking to the directory names DIR",
       [&] {
         D64Builder d;
         const auto chain = d.add_file("A", a);
         d.link(chain[1], {18, 1});
         const Bytes image = d.build();
         return Fixture{image,
                        {concat({d64_sector_data(image, chain[0]), d64_sector_data(image, chain[1]),
                                 d64_sector_data(image, {18, 1})})}};
       },
       ERR_BAD_LINK, LINKS_TO_DIR},
      {"a first file found by the walk is sized twice",
       [&] {
         // Entry 0 is empty, so the walk finds A and sizes it, and construction then sizes the
         // entry it stopped on once more. Each pass writes the message.
         D64Builder d;
         d.add_empty_entries(1);
         const auto chain = d.add_file("A", a);
         d.link(chain[1], {18, 0});
         const Bytes image = d.build();
         return Fixture{
             image,
             {concat({d64_sector_data(image, chain[0]), d64_sector_data(image, chain[1]),
                      d64_sector_data(image, {18, 0}), d64_sector_data(image, {18, 1})})}};
       },
       ERR_BAD_LINK, LINKS_TO_BAM + LINKS_TO_BAM},
      {"a first sector linking to the BAM gives size 0",
       [&] {
         // Sizing breaks off before it has counted any sector, so the size is 0 and the file is
         // not read.
         D64Builder d;
         d.link(d.add_file("A", prefix(a, 100)).front(), {18, 0});
         return Fixture{d.build(), {}};
       },
       ERR_BAD_LINK | ERR_NO_FILE, LINKS_TO_BAM},
      {"a looping file chain exceeds the disk",
       [&] {
         // Sizing adds 254 per step round the loop until the sum passes the image size: for 174848
         // bytes that is step 689, at 175006. The size then stays 0.
         D64Builder d;
         const auto chain = d.add_file("A", a);
         d.link(chain[1], chain[0]);
         return Fixture{d.build(), {}};
       },
       ERR_SIZE | ERR_NO_FILE, EXCEEDS},
      {"a read that grows past the image stops without a message",
       [&] {
         // Sizing stops at the link to 18/1 with size 254, so the read starts and circles in 18/1
         // until its length passes the image size. It returns before the directory walk moves on,
         // so the looping directory raises no error of its own.
         D64Builder d;
         const auto chain = d.add_file("A", a);
         d.link(chain[1], {18, 1});
         d.loop_directory();  // 18/1 links to itself: only the read follows it
         return Fixture{d.build(), {}};
       },
       ERR_BAD_LINK | ERR_TRUNCATED, LINKS_TO_DIR},
      {"a looping directory without files is aborted after 144 steps",
       [] {
         D64Builder d;
         d.loop_directory();
         return Fixture{d.build(), {}};
       },
       ERR_DIRECTORY_CORRUPT | ERR_NO_FILE, CORRUPT},
      {"a looping directory yields its file once per lap until the abort",
       [&] {
         // Steps 8, 16 and so on up to 144 land on A again, 18 times, plus the first visit. Step
         // 145 aborts, but the file just read is still returned.
         D64Builder d;
         d.add_file("A", a);
         d.loop_directory();
         return Fixture{d.build(), std::vector<Bytes>(19, a)};  // entry 0, then every 8th step
       },
       ERR_DIRECTORY_CORRUPT, CORRUPT},
      {"a directory of 18 full sectors ends normally",
       [] {
         // The 144th entry is reached after 143 steps. The walk then finds no further sector and
         // ends without counting another step, so the limit is not hit.
         D64Builder d;
         std::vector<Bytes> files;
         for (uint32_t i = 0; i < 144; ++i) files.push_back(program(20, 100 + i));
         for (const Bytes& f : files) d.add_file("F", f);
         return Fixture{d.build(), files};
       },
       0, ""},
      {"a 19th directory sector is cut after 145 entries",
       [] {
         // Entry 145 is reached at step 144, which is still allowed; the step after it aborts.
         D64Builder d;
         std::vector<Bytes> files;
         for (uint32_t i = 0; i < 152; ++i) files.push_back(program(20, 100 + i));
         for (const Bytes& f : files) d.add_file("F", f);
         files.resize(145);
         return Fixture{d.build(), files};
       },
       ERR_DIRECTORY_CORRUPT, CORRUPT},
      {"a directory link outside the image sets its bit on entering the sector",
       [&] {
         // The link is resolved when 18/1 becomes the current directory sector, which is already
         // during construction, so the bit is set before A is read.
         D64Builder d;
         d.add_file("A", a);
         d.link({18, 1}, {36, 0});
         return Fixture{d.build(), {a}};
       },
       ERR_OUTSIDE, ""},
      {"track 1 sector 21 is track 2 sector 0",
       [] {
         // Sectors up to 21 are accepted on every track, and 21 * 256 = 5376 is where track 2
         // starts.
         return relinked({1, 21});
       },
       0, ""},
      {"track 18 sector 19 is track 19 sector 0",
       [] {
         return relinked({18, 19});
       },
       0, ""},
      {"sector 22 is out of range",
       [] {
         // Sizing meets the bad link as well but writes nothing, and keeps its 254 bytes. The read
         // then fails and writes the message, which is why it appears once.
         return broken_link({1, 22});
       },
       ERR_BAD_LINK | ERR_TRUNCATED, BAD_LINK},
      {"track 41 is out of range",
       [] {
         return broken_link({41, 0});
       },
       ERR_BAD_LINK | ERR_TRUNCATED, BAD_LINK},
      {"track 36 lies outside a 174848-byte image",
       [] {
         // Track 36 is a legal number, so the failure is the range test's ERR_OUTSIDE and not
         // ERR_BAD_LINK.
         return broken_link({36, 0});
       },
       ERR_OUTSIDE | ERR_TRUNCATED, BAD_LINK},
      {"track 36 sector 1 lies in the error bytes of a 175531-byte image",
       [] {
         // The sector spans 175104 to 175360, still below 175531. Its zero bytes read as track 0
         // with byte 1 = 0, so it ends the chain and adds no data.
         Fixture f = relinked({36, 1}, 35, false, true);
         f.files = {prefix(f.files[0], 254)};  // error bytes 0: a last sector with nothing in use
         return f;
       },
       0, ""},
      {"track 36 sector 2 lies outside a 175531-byte image",
       [] {
         // This sector would end at 175616, past the 175531 bytes of the image.
         return broken_link({36, 2}, true);
       },
       ERR_OUTSIDE | ERR_TRUNCATED, BAD_LINK},
      {"track 36 is read on a 40-track image",
       [] {
         return relinked({36, 0}, 40);
       },
       0, ""},
      {"track 40 sector 16 is the last sector of a 40-track image",
       [] {
         // It starts at 192256 + 16 * 256 = 196352 and ends at 196608, exactly the image's size.
         return relinked({40, 16}, 40);
       },
       0, ""},
      {"an image ending inside track 18 sector 1 has no directory",
       [&] {
         // 18/1 ends at 91904. With one byte less the sector is not whole, and a partial sector is
         // refused.
         D64Builder d;
         d.add_file("A", a);
         return Fixture{prefix(d.build(), 91903), {}};
       },
       ERR_OUTSIDE | ERR_NO_FILE, ""},
      {"an image ending right after track 18 sector 1 is read as far as it goes",
       [&] {
         D64Builder d;
         d.add_file("A", a);
         return Fixture{prefix(d.build(), 91904), {a}};
       },
       0, ""},
      {"an empty buffer",
       [] {
         return Fixture{{}, {}};
       },
       ERR_OUTSIDE | ERR_NO_FILE, ""},
      {"a filler first sector: the walk moves on, then the read stops on track 75",
       [&] {
         // The filler is sized first, as 254 bytes. The read then moves the walk on, which sizes
         // NEXT and writes the BAM message, and only afterwards follows the filler's own link to
         // track 75. That order fixes the order of the two messages.
         D64Builder d;
         d.link(d.add_file("FILLER", prefix(a, 100)).front(), {0x4B, 0x01});
         d.link(d.add_file("NEXT", a)[1], {18, 0});
         return Fixture{d.build(), {}};
       },
       ERR_BAD_LINK | ERR_TRUNCATED, LINKS_TO_BAM + BAD_LINK},
  };
  for (const D64Case& row : cases) {
    SCOPED_TRACE(row.title);
    const Fixture f = row.make();
    const Walk w = walk_d64(f.image);
    ASSERT_TRUE(w.made) << "the factory always makes a D64 reader";
    EXPECT_EQ(w.files.size(), f.files.size()) << "wrong number of files yielded";
    // A wrong file count does not stop the test, so the loop is held to the shorter list.
    for (size_t i = 0; i < std::min(f.files.size(), w.files.size()); ++i) {
      EXPECT_EQ(w.files[i], f.files[i]) << "file " << i << " has other bytes";
    }
    EXPECT_EQ(w.error_flags, row.flags) << "wrong error bits";
    EXPECT_EQ(w.err, row.err) << "wrong messages";
    // The comparison takes a pointer to non-const bytes, so it gets a copy of its own.
    Bytes image = f.image;
    EXPECT_TRUE(same_walk_as_reference(image.data(), image.size()));
  }
}

TEST(D64Reader, ComputedSizeIsOneLessThanTheReadLength) {
  struct Case {
    size_t length;
    uint32_t computed;
  };
  // 762 bytes count as 254 + 254 + (255 - 2) = 761, and 255 as 254 + (2 - 2) = 254. A length of 1
  // would compute to 0 and yield no file, so 2 is the smallest here.
  const Case cases[] = {{762, 761}, {254, 253}, {255, 254}, {3, 2}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    D64Builder d;
    const Bytes data = program(c.length, 9);
    d.add_file("A", data);
    const Walk w = walk_d64(d.build());
    EXPECT_EQ(w.first_size, c.computed) << "the size rule counts p[1] - 2 for the last sector";
    ASSERT_EQ(w.files.size(), 1u);
    EXPECT_EQ(w.files[0], data) << "the read rule takes p[1] - 1 bytes of the last sector";
    Bytes image = d.build();
    EXPECT_TRUE(same_walk_as_reference(image.data(), image.size()));
  }
}

// The size rule sums in 32 bits: a lone last sector using 0 or 1 bytes wraps to 0xFFFFFFFE or
// 0xFFFFFFFF, which only an image of nearly 4 GiB holds (an archive member can claim one).
TEST(D64Reader, LastSectorWrapFitsANearly4GiBImage) {
#if defined(QUINDLE_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer aborts instead of failing a refused 4 GiB allocation";
#else
  struct Case {
    uint32_t image_size;
    uint8_t last_byte;
    bool yields;
  };
  // Byte 1 = 0 gives 0xFFFFFFFE and needs an image at least that large; byte 1 = 1 gives
  // 0xFFFFFFFF, which fits only the largest size. The last row is one byte too small for the first
  // sum.
  const Case cases[] = {
      {0xFFFFFFFEu, 0, true}, {0xFFFFFFFFu, 0, true},  {0xFFFFFFFEu, 1, false},
      {0xFFFFFFFFu, 1, true}, {0xFFFFFFFDu, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.image_size << " byte 1 = " << int{c.last_byte});
    // calloc hands out untouched zero pages: only the few written below are ever backed.
    std::unique_ptr<uint8_t, decltype(&std::free)> image(
        static_cast<uint8_t*>(std::calloc(c.image_size, 1)), &std::free);
    // The skip leaves the whole test, so the remaining sizes are not tried either.
    if (!image) GTEST_SKIP() << "no room for a 4 GiB image";
    uint8_t* dir = image.get() + d64_offset(18, 1);
    dir[2] = 0x82;  // PRG, first sector at track 1 sector 0
    dir[3] = 1;
    dir[4] = 0;
    image.get()[d64_offset(1, 0) + 1] = c.last_byte;  // track 0: the last sector
    const auto reader = std::make_unique<CImageD64>(image.get(), c.image_size, discard);
    ASSERT_TRUE(reader->has_buffers()) << "the file buffer is bounded by what a read can yield";
    if (c.yields) {
      EXPECT_EQ(reader->next_file_size, uint32_t(c.last_byte) + 0xFFFFFFFEu)
          << "the wrapped 32-bit sum fits the image";
      // Starts at a value the read cannot produce here, so the 0 below shows that the call stored
      // a length.
      uint32_t length = 99;
      EXPECT_NE(reader->next_file(length), nullptr) << "the file is yielded";
      EXPECT_EQ(length, 0u) << "reading takes p[1] - 1 bytes, none here";
      // The other directory entries are zero, so the walk after the first file has come to the
      // end.
      EXPECT_EQ(reader->next_file(length), nullptr);
      EXPECT_EQ(reader->error_flags, 0u);
    } else {
      EXPECT_EQ(reader->next_file_size, 0u);
      EXPECT_EQ(reader->error_flags, ERR_NO_FILE) << "the wrapped sum exceeds the image";
    }
  }
#endif
}

TEST(D64Reader, LabelPointsAtTheDiskNameOnlyInsideTheImage) {
  Bytes image = D64Builder(35, "MY DISK").build();
  CImageD64 reader(image.data(), static_cast<uint32_t>(image.size()), discard);
  // 91536 is the start of track 18 (91392) plus 0x90.
  ASSERT_EQ(reader.image_label, image.data() + 91536);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.image_label), 7), "MY DISK");
  EXPECT_EQ(reader.image_end, image.data() + image.size());

  // An image of 91536 bytes ends right before the name's first byte, so there is nothing to point
  // at.
  for (size_t size : {size_t{0}, size_t{91536}}) {
    Bytes small(size, 0);
    CImageD64 short_reader(small.data(), static_cast<uint32_t>(small.size()), discard);
    EXPECT_EQ(short_reader.image_label, nullptr) << size << " bytes hold no disk name";
  }
  // One byte of the name is enough for a label. Code that reads it must therefore stop at
  // image_end and not count on a full name.
  Bytes just(91537, 0);
  CImageD64 just_reader(just.data(), static_cast<uint32_t>(just.size()), discard);
  EXPECT_EQ(just_reader.image_label, just.data() + 91536);
}

TEST(D64Reader, TrackTableMatchesTheDiskGeometry) {
  for (uint8_t track = 1; track <= 40; ++track) {
    EXPECT_EQ(CImageD64::track_start(track), d64_offset(track, 0)) << "track " << int{track};
  }
  // The literals hold the table to fixed numbers as well, in case the helper's geometry shares a
  // mistake with it. 174848 is 683 sectors of 256 bytes, all of tracks 1 to 35.
  EXPECT_EQ(CImageD64::track_start(36), 174848u);
  EXPECT_EQ(CImageD64::track_start(40), 192256u);
}

TEST(D64Reader, TruncatedImagesStayInsideTheirBuffer) {
  // Every prefix around the directory and a stride over the rest; the sanitizer build checks
  // the reads, this checks that each walk ends and damage below the directory is reported.
  D64Builder d;
  d.add_file("A", program(2000, 4));
  d.add_file("B", program(762, 5));
  d.add_file("C", program(30, 6));
  const Bytes image = d.build();
  std::vector<size_t> sizes;
  // Tries each length from just before track 18 to just behind 18/1, so that the label and both
  // sectors are cut at every byte.
  for (size_t n = 91392 - 8; n <= 91904 + 8; ++n) sizes.push_back(n);
  // The stride is no multiple of 256, so the cuts fall at varying places within a sector.
  for (size_t n = 0; n < image.size(); n += 1531) sizes.push_back(n);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const Walk w = walk_d64(prefix(image, n));
    Bytes cut = prefix(image, n);
    EXPECT_TRUE(same_walk_as_reference(cut.data(), cut.size()));
    EXPECT_LT(w.files.size(), 4u);
    // A read goes on while its length is at most the image size and can then add one more sector
    // of up to 254 bytes.
    for (const Bytes& f : w.files) EXPECT_LE(f.size(), n + 254);
    // Without a whole 18/1 there is no directory. Just these two bits are compared; others are
    // left open.
    if (n < 91904) {
      EXPECT_TRUE(w.files.empty());
      EXPECT_EQ(w.error_flags & (ERR_OUTSIDE | ERR_NO_FILE), ERR_OUTSIDE | ERR_NO_FILE);
    }
  }
}

TEST(D64Reader, RandomBytesNeverLeaveTheBuffer) {
  // Random images of the sizes the reader knows and others, and a real disk whose directory
  // sector is random; the sanitizer build checks every read.
  struct Case {
    size_t size;
    uint32_t seed;
    bool random_directory_only;
  };
  // 91905 leaves a single byte behind 18/1, so nearly every random link points outside.
  const Case cases[] = {{174848, 1, false}, {175531, 2, false}, {196608, 3, false},
                        {300001, 4, false}, {91905, 5, false},  {174848, 6, true},
                        {174848, 7, true},  {196608, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    Bytes image = pattern_bytes(c.size, c.seed);
    if (c.random_directory_only) {
      D64Builder d(c.size == 196608 ? 40 : 35);
      // 20 files need more than one directory sector, and their lengths run from 100 to 5800
      // bytes, so random entries can land in the middle of real chains.
      for (uint32_t i = 0; i < 20; ++i) d.add_file("F", program(100 + 300 * i, c.seed + i));
      image = d.build();
      const Bytes noise = pattern_bytes(256, c.seed);
      // 91648 is 18/1, the first directory sector. Its link to the next one is overwritten along
      // with its eight entries.
      std::copy(noise.begin(), noise.end(), image.begin() + 91648);
    }
    const Walk w = walk_d64(image);
    // No expected files can be written down for random input, so the reference supplies them.
    EXPECT_TRUE(same_walk_as_reference(image.data(), image.size()));
    // 1000 is the bound walk_d64 passes on, far above the 145 entries a directory walk can visit.
    EXPECT_LT(w.files.size(), 1000u) << "the walk did not end";
    for (const Bytes& f : w.files) EXPECT_LE(f.size(), image.size() + 254);
  }
}

}  // namespace
}  // namespace quindle::test
