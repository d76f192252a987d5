// The D64 reader held to the reference reader, which sized and read each chain on its own:
// real disks, every prefix of one, converted G64 images with filler, and a seeded sweep of
// damaged disks, compared call by call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/d64_reference.h"
#include "image/g64.h"
#include "support/d64_builder.h"
#include "support/e2e.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

Bytes program(size_t n, uint32_t seed) {
  Bytes p = pattern_bytes(n, seed);
  if (n >= 2) {
    p[0] = 0x01;
    p[1] = 0x08;
  }
  return p;
}

// Compares the walk of an exact-size copy, so that the sanitizer sees any over-read.
testing::AssertionResult same_walk(const Bytes& image) {
  Bytes copy(image);
  return same_walk_as_reference(copy.data(), copy.size());
}

// The clean disks the sweep damages: sizes on and around sector boundaries, every file type,
// several directory sectors, a chain into tracks 36 to 40, error bytes.
std::vector<Bytes> builder_disks() {
  std::vector<Bytes> disks;
  {
    D64Builder d;
    const size_t sizes[] = {0, 1, 2, 3, 253, 254, 255, 508, 509, 762, 4000, 20000};
    uint32_t seed = 1;
    for (const size_t n : sizes) d.add_file("F", program(n, seed++));
    d.add_file("DEL", program(600, seed++), D64_TYPE_DEL);
    d.add_file("SEQ", program(700, seed++), D64_TYPE_SEQ);
    d.add_file("REL", program(800, seed++), D64_TYPE_REL);
    d.add_file("USR", program(900, seed++), D64_TYPE_USR);
    disks.push_back(d.build());
    disks.push_back(d.build_with_error_bytes(1));
  }
  {
    D64Builder d;
    for (uint32_t i = 0; i < 40; ++i) d.add_file("SMALL", program(10 + 37 * i, 100 + i));
    disks.push_back(d.build());
  }
  {
    D64Builder d(40);
    d.add_file("A", program(3000, 200));
    d.add_file("HUGE", program(170000, 201));  // on to track 40
    d.add_file("B", program(500, 202));
    disks.push_back(d.build());
  }
  {
    D64Builder d;
    d.add_empty_entries(9);
    d.add_file("LATE", program(2000, 300));
    d.add_file("GONE", program(300, 301), 0x00);
    disks.push_back(d.build_with_error_bytes(0));
  }
  return disks;
}

// Whole sectors of `image` that hold something, and the BAM and first directory sector: where
// damage changes a walk.
std::vector<TrackSector> used_sectors(const Bytes& image) {
  std::vector<TrackSector> used;
  for (int track = 1; track <= 40; ++track) {
    for (int sector = 0; sector < d64_sectors_on_track(track); ++sector) {
      const size_t offset = d64_offset(track, sector);
      if (offset + 256 > image.size()) return used;
      const bool blank = std::all_of(image.begin() + static_cast<std::ptrdiff_t>(offset),
                                     image.begin() + static_cast<std::ptrdiff_t>(offset + 256),
                                     [](uint8_t b) { return b == 0; });
      if (!blank || (track == 18 && sector <= 1)) {
        used.push_back({static_cast<uint8_t>(track), static_cast<uint8_t>(sector)});
      }
    }
  }
  return used;
}

class Damage {
 public:
  Damage(uint32_t seed, const std::vector<TrackSector>& used) : rng_(seed), used_(used) {}

  // Applies one to four random kinds of damage to `image`.
  void apply(Bytes& image) {
    const uint32_t count = 1 + below(4);
    for (uint32_t i = 0; i < count; ++i) one(image);
    if (below(5) == 0) cut(image);
  }

 private:
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  TrackSector any_used() { return used_[below(static_cast<uint32_t>(used_.size()))]; }

  // A link target: a sector in use (loops, links back), the BAM and the directory, the end of
  // a chain with each last-byte index, the filler's track, and numbers at and past the limits.
  TrackSector target() {
    switch (below(9)) {
      case 0:
      case 1:
        return any_used();
      case 2:
        return {18, static_cast<uint8_t>(below(2))};
      case 3:
        return {0, static_cast<uint8_t>(below(4) == 0 ? below(4) : below(256))};
      case 4:
        return {FILLER_FIRST_BYTE, FILLER_BYTE};
      case 5:
        return {static_cast<uint8_t>(35 + below(7)), static_cast<uint8_t>(below(22))};
      case 6:
        return {static_cast<uint8_t>(1 + below(40)), static_cast<uint8_t>(17 + below(7))};
      default:
        return {static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256))};
    }
  }

  size_t offset_of(TrackSector at) const { return d64_offset(at.track, at.sector); }

  void put(Bytes& image, size_t offset, uint8_t value) {
    if (offset < image.size()) image[offset] = value;
  }

  void one(Bytes& image) {
    switch (below(8)) {
      case 0:
      case 1: {  // relink a sector
        const TrackSector to = target();
        const size_t at = offset_of(any_used());
        put(image, at, to.track);
        put(image, at + 1, to.sector);
        break;
      }
      case 2: {  // a directory entry's type and first sector
        const size_t entry = offset_of(any_used()) + 32 * below(8);
        const TrackSector to = target();
        if (below(2) == 0) put(image, entry + 2, static_cast<uint8_t>(below(256)));
        put(image, entry + 3, to.track);
        put(image, entry + 4, to.sector);
        break;
      }
      case 3: {  // the directory chain: a link within track 18
        const size_t at = offset_of({18, static_cast<uint8_t>(1 + below(18))});
        put(image, at, 18);
        put(image, at + 1, static_cast<uint8_t>(below(20)));
        break;
      }
      case 4: {  // the filler a G64 conversion writes for a lost sector
        const size_t at = offset_of(any_used());
        put(image, at, FILLER_FIRST_BYTE);
        for (size_t i = 1; i < 256; ++i) put(image, at + i, FILLER_BYTE);
        break;
      }
      case 5:  // a byte near the start of a sector
        put(image, offset_of(any_used()) + below(8), static_cast<uint8_t>(below(256)));
        break;
      case 6:  // a byte anywhere
        put(image, below(static_cast<uint32_t>(image.size() + 1)),
            static_cast<uint8_t>(below(256)));
        break;
      default:  // error bytes, or a longer image
        image.resize(image.size() + (below(2) == 0 ? 683 : 1 + below(300)),
                     static_cast<uint8_t>(below(3)));
        break;
    }
  }

  // Cuts the image around a size that matters: the directory, the end of 35 tracks, of 35
  // tracks with error bytes, of 40 tracks, or anywhere.
  void cut(Bytes& image) {
    const size_t marks[] = {91904, 174848, 175531, 196608, image.size()};
    size_t size = 0;
    if (below(3) == 0) {
      size = below(static_cast<uint32_t>(image.size() + 1));
    } else {
      const size_t around = marks[below(5)] + below(600);
      size = around >= 300 ? around - 300 : 0;
    }
    image.resize(std::min(size, image.size()));
  }

  std::mt19937 rng_;
  const std::vector<TrackSector>& used_;
};

// Applies `cases` seeded damages to copies of each disk; at most a few differences reported.
void sweep(const std::vector<Bytes>& disks, uint32_t cases, uint32_t first_seed) {
  int failures = 0;
  for (size_t d = 0; d < disks.size(); ++d) {
    const std::vector<TrackSector> used = used_sectors(disks[d]);
    for (uint32_t i = 0; i < cases && failures < 5; ++i) {
      const uint32_t seed = first_seed + static_cast<uint32_t>(d) * cases + i;
      Damage damage(seed, used);
      Bytes image = disks[d];
      damage.apply(image);
      const testing::AssertionResult same = same_walk_as_reference(image.data(), image.size());
      if (!same) {
        ++failures;
        ADD_FAILURE() << "disk " << d << ", damage seed " << seed << ": " << same.message();
      }
    }
  }
}

TEST(D64AgainstReference, CleanDisksAndTheirDamagedCopies) {
  const std::vector<Bytes> disks = builder_disks();
  for (size_t d = 0; d < disks.size(); ++d) EXPECT_TRUE(same_walk(disks[d])) << "disk " << d;
  sweep(disks, 1500, 1);
}

TEST(D64AgainstReference, ReadsOnThroughTheDirectory) {
  // A file linking into the directory is read on through the directory chain, which the walk
  // has not entered yet: what that read meets there (a link off the disk, a loop, a last
  // sector) counts only once the file is read.
  struct Case {
    const char* title;
    TrackSector into;      // where the file's second sector links
    TrackSector dir_link;  // the second directory sector's link
    int tracks;
  };
  const Case cases[] = {
      {"the directory links off the disk", {18, 1}, {36, 0}, 35},
      {"the directory links to a bad track", {18, 1}, {41, 0}, 35},
      {"the directory ends", {18, 1}, {0, 0xFF}, 35},
      {"the directory loops", {18, 0}, {18, 1}, 35},
      {"track 36 is there on 40 tracks", {18, 1}, {36, 0}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    D64Builder d(c.tracks);
    const auto chain = d.add_file("A", program(600, 1));
    d.add_empty_entries(10);  // a second directory sector
    d.add_file("B", program(300, 2));
    d.link(chain[1], c.into);
    d.link(d.directory_sectors()[1], c.dir_link);
    EXPECT_TRUE(same_walk(d.build()));
    EXPECT_TRUE(same_walk(d.build_with_error_bytes(1)));
  }
}

TEST(D64AgainstReference, EveryPrefixOfADisk) {
  // Small files spread over the disk, up to track 40: the scratched spacers between them are
  // never read, which keeps each of the many walks short.
  D64Builder d(40);
  d.add_file("A", program(700, 1));
  d.add_file("SPACER", program(88000, 2), 0x00);
  const auto b = d.add_file("B", program(3000, 3));
  d.add_file("C", program(3, 4));
  d.add_file("SPACER", program(75400, 5), 0x00);
  const auto e = d.add_file("D", program(2000, 6));
  d.add_file("SPACER", program(17272, 7), 0x00);
  const auto f = d.add_file("E", program(1000, 8));
  ASSERT_EQ(b.front().track, 17) << "B runs from track 17 to track 19";
  ASSERT_EQ(b.back().track, 19);
  ASSERT_EQ(e.front().track, 35) << "D runs from track 35 to track 36";
  ASSERT_EQ(e.back().track, 36);
  ASSERT_EQ(f.front().track, 40) << "E lies on track 40";
  Bytes image = d.build_with_error_bytes(1);
  // In place, each prefix a shorter view of one buffer: the copy per prefix would cost far
  // more than the walks. The sanitizer's look at short buffers is the other tests' part.
  int failures = 0;
  for (size_t n = 0; n <= image.size() && failures < 5; ++n) {
    const testing::AssertionResult same = same_walk_as_reference(image.data(), n);
    if (!same) {
      ++failures;
      ADD_FAILURE() << "prefix of " << n << " bytes: " << same.message();
    }
  }
}

TEST(D64AgainstReference, ConvertedG64ImagesWithLostSectors) {
  D64Builder d;
  const auto a = d.add_file("A", program(3000, 1));
  const auto b = d.add_file("B", program(600, 2));
  const auto c = d.add_file("C", program(10000, 3));
  const Bytes disk = d.build();
  const std::vector<std::vector<TrackSector>> lost = {
      {}, {a[0]}, {a[3]}, {b[0]}, {b[1], c[0]}, {{18, 1}}, {{18, 0}}, {c[39]}, {a[0], b[0], c[0]}};
  for (const auto& sectors : lost) {
    G64Builder g(disk);
    for (const TrackSector at : sectors) g.drop_sector(at);
    const Bytes g64 = g.build();
    Bytes d64(g64.size());
    const uint32_t size = g64_to_d64(g64.data(), d64.data(), static_cast<uint32_t>(g64.size()));
    ASSERT_NE(size, 0u);
    d64.resize(size);
    EXPECT_TRUE(same_walk(d64)) << sectors.size() << " sectors lost";
    sweep({d64}, 150, 900000 + static_cast<uint32_t>(sectors.size()));
  }
}

TEST(D64AgainstReference, CbmconvertDisksAndTheirDamagedCopies) {
  QUINDLE_NEED_TOOL(cbmconvert, "cbmconvert", "cbmconvert");
  struct Disk {
    std::vector<size_t> sizes;
  };
  const Disk layouts[] = {
      {{500, 762, 2, 254, 255, 6000}},
      {{30, 300, 3000, 100, 10, 20, 40, 80,   160,  320,  640, 1280, 2560, 5120, 9,
        8,  7,   6,    5,   4,  3,  2,  1000, 2000, 4000, 100, 200,  300,  400,  500}},
      {{150000, 700, 7000}},
  };
  std::vector<Bytes> disks;
  for (size_t l = 0; l < std::size(layouts); ++l) {
    TempDir dir;
    std::vector<std::string> args = {"-n", "-i0", "-D4", "disk.d64"};
    for (size_t i = 0; i < layouts[l].sizes.size(); ++i) {
      const std::string name = "f" + std::to_string(i) + ".prg";
      dir.write(name, program(layouts[l].sizes[i], static_cast<uint32_t>(50 * l + i)));
      args.push_back(name);
    }
    const ProcessResult made = run_process(cbmconvert, args, dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    disks.push_back(dir.read("disk.d64"));
    ASSERT_EQ(disks.back().size(), 174848u) << "cbmconvert wrote no 35-track image";
    EXPECT_TRUE(same_walk(disks.back())) << "cbmconvert disk " << l;
  }
  sweep(disks, 1000, 500000);
}

}  // namespace
}  // namespace quindle::test
