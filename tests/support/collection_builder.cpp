/*
 * Makes collections of disk, tape, cartridge and program images, as a map from relative path to
 * bytes, and writes them into a directory. make_collection picks a recipe by kind, and its helpers
 * fill the map with loose images and archives. One Draw is handed through all of it, so adding,
 * dropping or reordering a draw changes what is drawn later. The functions at the end stand apart:
 * they build one fixed collection, and the files and error output expected after a run on it that
 * stops early.
 */
#include "support/collection_builder.h"

#include <algorithm>
#include <random>
#include <set>

#include "app/cli.h"
#include "base/byte_source.h"
#include "base/system_profile.h"
#include "scan/crc32.h"
#include "scan/fingerprint.h"
#include "support/crt_builder.h"
#include "support/d64_builder.h"
#include "support/dat_builders.h"
#include "support/forwarding.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

class Draw {
 public:
  explicit Draw(uint32_t seed) : rng_(seed) {}
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  uint32_t seed() { return static_cast<uint32_t>(rng_()); }
  // `from` must not be empty: that would ask for a number between 0 and -1.
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(between(0, static_cast<int>(from.size()) - 1))];
  }

 private:
  std::mt19937 rng_;
};

Bytes program(Draw& d) {
  return make_prg(0x0801, pattern_bytes(static_cast<size_t>(d.between(0, 3000)), d.seed()));
}

// The disk is built whole either way; the damage is one relinked sector of the last file, which is
// why a damaged disk has at least one file.
Bytes d64(Draw& d, bool damaged) {
  D64Builder disk(d.chance(80) ? 35 : 40, "DISK " + std::to_string(d.between(1, 99)));
  const int files = d.between(damaged ? 1 : 0, 6);
  for (int i = 0; i < files; ++i) {
    const std::vector<TrackSector> chain =
        disk.add_file("FILE " + std::to_string(i), pattern_bytes(d.between(1, 2000), d.seed()));
    // A link to a track past the disk: "Bad T/S link" on standard error.
    if (damaged && i == files - 1) disk.link(chain.front(), TrackSector{77, 3});
  }
  return disk.build();
}

Bytes t64(Draw& d, bool damaged) {
  T64Builder tape;
  tape.tape_name("TAPE").seed(d.seed());
  const int files = d.between(1, 4);
  // File data starts after a 64-byte header and one 32-byte slot per file: at 160 for three files.
  uint32_t offset = 64 + 32 * static_cast<uint32_t>(files);
  for (int i = 0; i < files; ++i) {
    const auto length = static_cast<uint16_t>(d.between(1, 900));
    T64Slot slot;
    slot.data_offset = offset;
    slot.start_address = 0x0801;
    // The end address is one past the last byte: 900 bytes from 0x0801 end at 0x0B85.
    slot.end_address = static_cast<uint16_t>(0x0801 + length);
    slot.name = "PROG " + std::to_string(i);
    tape.slot(slot);
    offset += length;
  }
  // A damaged tape ends before its last file: "Err: file ... exceeds tape" on standard output.
  tape.size(damaged ? offset - 100 : offset);
  return tape.build();
}

Bytes crt(Draw& d) {
  CrtBuilder cart;
  cart.name("CART");
  const int chips = d.between(1, 3);
  for (int i = 0; i < chips; ++i) {
    CrtChip chip;
    chip.data = pattern_bytes(0x2000, d.seed());
    chip.bank = static_cast<uint16_t>(i);
    cart.chip(chip);
  }
  return cart.build();
}

Bytes tap(Draw& d) {
  Bytes t = to_bytes("C64-TAPE-RAW");
  const Bytes body = pattern_bytes(static_cast<size_t>(d.between(20, 800)), d.seed());
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// One loose image: its extension (in the case given) and bytes.
std::pair<std::string, Bytes> loose_image(Draw& d, bool damaged) {
  // Eight equally likely cases. D64 has 4 chances in 32 from case 2 and 3 in 32 from case 6, which
  // leaves 1 in 32 for G64, and that one wraps a sound disk even when `damaged` is set.
  switch (d.between(0, 7)) {
    case 0:
      return {".prg", program(d)};
    case 1:
      return {".P00", make_p00("DEMO", program(d))};
    case 2:
      return {".d64", d64(d, damaged)};
    case 3:
      return {".T64", t64(d, damaged)};
    case 4:
      return {".crt", crt(d)};
    case 5:
      return {".tap", tap(d)};
    case 6:
      if (d.chance(25)) return {".g64", G64Builder(d64(d, false)).build()};
      return {".D64", d64(d, damaged)};
    default:
      return {".Prg", Bytes{}};  // empty: "Empty"
  }
}

// The draws behind `damaged &&` are made only for damaged archives, so the two variants part ways
// there even with the same seed. A renamed member keeps the content of its image, and the last
// name given wins.
Bytes archive(Draw& d, int members, bool damaged) {
  ZipSpec layout;
  for (int i = 0; i < members; ++i) {
    auto [extension, content] = loose_image(d, damaged);
    ZipMemberSpec member;
    member.name = "m" + std::to_string(i) + extension;
    if (d.chance(10)) member.name = "readme" + std::to_string(i) + ".txt";   // skipped
    if (damaged && d.chance(15)) member.name = "noext" + std::to_string(i);  // a warning
    member.content = std::move(content);
    member.method = d.chance(60) ? kDeflated : kStored;
    // A deflate stream cut short: the ZIP code reports on standard output.
    if (damaged && member.method == kDeflated && d.chance(20)) {
      Bytes stream = deflate_raw(member.content);
      stream.resize(stream.size() / 2);
      member.data = stream;
    }
    // Some deflated members as Unix zips write them, which versions before this one refused
    // unread; some damaged members with a stored CRC that is not theirs (a warning). Chosen by
    // position, so that the draws, and with them every other file, stay as they were.
    if (member.method == kDeflated && i % 3 == 1) {
      // Of members 1, 4, 7 and 10, the deflated ones get this, and of those 4 and 10 the version
      // as well.
      member.os_needed = 3;
      if (i % 2 == 0) member.version_needed = 45;
    }
    // One flipped bit is enough to make the stored CRC differ from the true one whatever the
    // content; members 3, 7, 11 and so on get it.
    if (damaged && i % 4 == 3) member.crc = crc_of(member.content) ^ 0x00010000;
    layout.members.push_back(std::move(member));
  }
  // A member named as an archive: nothing at all is shown for the archive.
  if (damaged && d.chance(20)) {
    ZipMemberSpec inner;
    inner.name = "inner.zip";
    layout.members.push_back(inner);
  }
  return build_zip(layout);
}

// The index keeps names apart within one call of add_loose. A second call for the same directory
// would start at 0 again and could replace an earlier file.
std::string name(Draw& d, int i) {
  static const std::vector<std::string> stems = {"game", "Demo", "ZAP", "a", "b_1", "x y"};
  return d.pick(stems) + std::to_string(i);
}

void add_loose(Draw& d, Collection& c, const std::string& dir, int count, bool damaged) {
  for (int i = 0; i < count; ++i) {
    auto [extension, content] = loose_image(d, damaged);
    c.files[dir + name(d, i) + extension] = std::move(content);
  }
}

void add_archives(Draw& d, Collection& c, const std::string& dir, int count, int max_members,
                  bool damaged) {
  for (int i = 0; i < count; ++i) {
    // The right side of an assignment is evaluated first, so an archive's members are drawn before
    // the letter case of its extension.
    c.files[dir + "arch" + std::to_string(i) + (d.chance(80) ? ".zip" : ".ZIP")] =
        archive(d, d.between(1, max_members), damaged);
  }
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// C64.dat over about half of the distinct fingerprints, and sometimes a have file.
void add_database(Draw& d, Collection& c) {
  crc32_init_table();
  std::set<Fingerprint> seen;
  std::vector<DatLine> lines;
  for (const auto& [path, bytes] : c.files) {
    // Directories and hidden files get no record. Only the last part of the path is tested for the
    // dot, so an image under .git/ can still get one.
    if (path.back() == '/' || base_name(path)[0] == '.') continue;
    ImageFingerprint image = fingerprint_bytes(c64_profile(), base_name(path), bytes);
    if (image.file_count == 0 || image.status != IMAGE_HANDLED) continue;
    // A record made while some member was walked as zeros.
    if (!image.unextracted_fingerprint.empty() &&
        seen.insert(image.unextracted_fingerprint).second) {
      lines.push_back(DatLine{"Then " + std::to_string(lines.size()), "Pub", "", "", "",
                              image.unextracted_fingerprint});
    }
    // The fingerprint counts as seen even if the draw then fails, so a copy further on gets no
    // second chance; a duplicate uses up no draw.
    if (!seen.insert(image.fingerprint).second || !d.chance(55)) continue;
    DatLine line;
    // Shared titles make the rename meet its own earlier targets.
    line.title = "Title " + std::to_string(d.between(1, 6));
    if (d.chance(30)) line.crack_b = "Crk" + std::to_string(d.between(1, 3));
    line.publisher = "Pub";
    line.date = d.chance(50) ? "1987" : "";
    line.crcs = image.fingerprint;
    lines.push_back(line);
  }
  const std::string version = "C64 1.23\n";
  c.files["C64.dat"] = to_bytes(datfile(version, lines));
  if (!lines.empty() && d.chance(60)) {
    std::vector<uint16_t> held;
    // Records are numbered from 1 in the order of their lines. If none is drawn, the have file is
    // only its header.
    for (size_t i = 1; i <= lines.size(); ++i) {
      if (d.chance(40)) held.push_back(static_cast<uint16_t>(i));
    }
    c.files["C64have.dat"] = have_file(version, held);
  }
}

}  // namespace

Collection make_collection(CollectionKind kind, uint32_t seed, bool database) {
  // The odd factor keeps seeds apart even when the product wraps, and it is far larger than the
  // number of kinds: seed 0 with the last kind gives 4, seed 1 with the first gives 7919.
  Draw d(seed * 7919U + static_cast<uint32_t>(kind));
  Collection c;
  switch (kind) {
    case CollectionKind::LOOSE_MIX:
      add_loose(d, c, "", d.between(4, 14), false);
      c.files[".hidden.d64"] = d64(d, false);
      c.files["folder.d64/"] = {};
      break;
    case CollectionKind::MANY_MEMBERS:
      add_archives(d, c, "", d.between(2, 5), 30, false);
      add_loose(d, c, "", d.between(0, 3), false);
      break;
    case CollectionKind::DAMAGED:
      add_loose(d, c, "", d.between(3, 10), true);
      add_archives(d, c, "", d.between(2, 5), 6, true);
      c.files["broken.zip"] = pattern_bytes(static_cast<size_t>(d.between(0, 300)), d.seed());
      break;
    case CollectionKind::SUBDIRS:
      add_loose(d, c, "", d.between(1, 5), false);
      for (const char* sub : {"A/", "B/", "C c/"}) {
        add_loose(d, c, sub, d.between(0, 5), d.chance(30));
        if (d.chance(50)) add_archives(d, c, sub, 1, 4, false);
      }
      add_loose(d, c, "A/deep/", 2, false);
      add_loose(d, c, ".git/", 1, false);
      c.files["empty/"] = {};
      break;
    case CollectionKind::DATABASE: {
      add_loose(d, c, "", d.between(4, 10), false);
      add_archives(d, c, "", d.between(1, 3), 3, false);
      add_loose(d, c, "sub/", d.between(1, 4), false);
      // Copies of images already there, under other names and in a subdirectory.
      std::vector<std::pair<std::string, Bytes>> copies;
      // The copies are gathered first and added afterwards: a key inserted during the walk could
      // be visited by it and copied again.
      for (const auto& [path, bytes] : c.files) {
        if (d.chance(40)) copies.emplace_back(path, bytes);
      }
      // Even copies go to the top and odd ones to sub/, with the extension as it was: "game1.T64"
      // becomes "copy2.T64" or "sub/copy3.T64". Each path has a dot here, since this kind adds
      // only loose images and archives.
      for (size_t i = 0; i < copies.size(); ++i) {
        const std::string& path = copies[i].first;
        const size_t dot = path.rfind('.');
        const std::string target =
            (i % 2 == 0 ? "" : "sub/") + std::string("copy") + std::to_string(i) + path.substr(dot);
        c.files[target] = copies[i].second;
      }
      break;
    }
  }
  // The database comes last because it is computed from the files already there, copies included;
  // the images are the same with or without it.
  if (database) add_database(d, c);
  return c;
}

void write_collection(const TempDir& dir, const Collection& collection) {
  for (const auto& [path, bytes] : collection.files) {
    if (path.back() == '/') {
      dir.make_dir(path.substr(0, path.size() - 1));
    } else {
      dir.write(path, bytes);
    }
  }
}

OutputFillingCollection write_output_filling_collection(const TempDir& dir) {
  OutputFillingCollection c;
  c.a = to_bytes("image a");
  c.z = to_bytes("image z");
  dir.write("a.prg", c.a);
  ZipSpec unsupported;
  for (int i = 0; i < 100; ++i) {
    ZipMemberSpec member;
    member.name = "m" + std::to_string(100 + i) + ".prg";
    member.content = to_bytes("x");
    member.method = 12;
    unsupported.members.push_back(member);
  }
  c.m_zip = build_zip(unsupported);
  c.z_zip = simple_zip({{"z.prg", c.z}});
  dir.write("m.zip", c.m_zip);
  dir.write("z.zip", c.z_zip);
  // a.prg is record 1 and z is record 2; tree_after_output_failed counts on this order when it
  // expects a have file holding only 1.
  c.dat = datfile("C64 1.00\n",
                  {{"a.prg", "", "", "", "", {crc_of(c.a)}}, {"z", "", "", "", "", {crc_of(c.z)}}});
  dir.write("C64.dat", c.dat);
  return c;
}

// The journal lists the directory before the move into it, and the move carries the size of a.prg.
// Both archives stay at the top with their bytes unchanged.
std::map<std::string, Bytes> tree_after_output_failed(const OutputFillingCollection& c) {
  return {{"C64.dat", to_bytes(c.dat)},
          {"C64have.dat", have_file("C64 1.00\n", {1})},
          {"m.zip", c.m_zip},
          {"ren/", {}},
          {"ren/a.prg", c.a},
          {"z.zip", c.z_zip},
          {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                     {1, "ren", "a.prg", "ren<S>a.prg", c.a.size()}})}};
}

std::string err_after_output_failed(const TempDir& dir, const std::string& stop) {
  const std::string line = "Dir: " + dir_prefix(dir) + "\n";
  std::string lines[9];
  // lines[n] is the directory line n times over; lines[0] stays empty.
  for (int n = 1; n < 9; ++n) lines[n] = lines[n - 1] + line;
  // Of the two images counted, a.prg is the identified one and m.zip the unknown one; z.zip shows
  // only in the 3 planned.
  return disks(3) + lines[3] + "." + lines[5] + "." + stop + "\nUnloading Data\n" +
         summary_line({.images = 2,
                       .identified = 1,
                       .ren = 1,
                       .unknown = 1,
                       .held = 1,
                       .records = 2,
                       .taken = 2,
                       .of_planned = 3}) +
         done_text();
}

}  // namespace quindle::test
