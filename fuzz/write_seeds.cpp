// Writes the seed corpora of the fuzz targets from the test fixture builders:
//   write_seeds <directory>   makes <directory>/<target>/<seed> for every target.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "support/crt_builder.h"
#include "support/d64_builder.h"
#include "support/deflate_builder.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"
#include "support/zip_builder.h"

namespace {

using quindle::test::Bytes;
namespace fs = std::filesystem;

// Set once from the command line, before the first seed() call, which builds its paths on it.
fs::path root;

// Directories that exist are accepted and a seed of the same name is overwritten, so the tool can
// run again over an old corpus.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root / target);
  std::ofstream out(root / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Puts the selector byte that the image and driver targets strip off in front: with_lead(7, zip)
// makes the driver target read the rest as "f.zip".
Bytes with_lead(uint8_t lead, const Bytes& body) {
  Bytes out(body.size() + 1);
  out[0] = lead;
  std::copy(body.begin(), body.end(), out.begin() + 1);
  return out;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// An image for the image target (type byte first) and the driver target (extension byte
// first: the slot order of the driver's name table is type - 1).
void image_seed(const std::string& name, quindle::ImageType type, const Bytes& image) {
  seed("image", name, with_lead(static_cast<uint8_t>(type), image));
  // -1 is stored as 0xFF; the image target reads it back as a signed byte, and -1 % 10 stays -1, a
  // negative code that asks for detection.
  seed("image", name + "-detect", with_lead(static_cast<uint8_t>(-1), image));
  seed("driver", name, with_lead(static_cast<uint8_t>(type - 1), image));
}

// Fields not set here keep the defaults of T64Slot.
quindle::test::T64Slot tape_slot(uint32_t data_offset, uint16_t start, const char* name) {
  quindle::test::T64Slot slot;
  slot.data_offset = data_offset;
  slot.start_address = start;
  slot.name = name;
  return slot;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds <directory>\n");
    return 2;
  }
  root = argv[1];
  using namespace quindle::test;

  const Bytes prg = make_prg(0x0801, pattern_bytes(300, 1));
  image_seed("prg", quindle::IMAGE_PRG, prg);
  image_seed("p00", quindle::IMAGE_P00, make_p00("GAME", prg));
  Bytes tap = text("C64-TAPE-RAW");
  tap.insert(tap.end(), 64, 0x30);
  image_seed("tap", quindle::IMAGE_TAP, tap);

  // The explicit length keeps the zero bytes that part the arguments: 3 + 1 + 2 + 1 + 8 = 15.
  // Without it the string would end after "-cc".
  seed("cli", "dump", text(std::string("-cc\0-d\0game.d64", 15)));
  seed("cli", "scan", text(std::string("-q\0-Cc\0-s\0*.t64", 16)));
  seed("cli", "empty", {});

  // The literal is broken after \xFE because a hex escape takes in all hex digits that follow, and
  // C, 6 and 4 are all hex digits. The FF FE pair is where the datfile target splits its input.
  seed("datfile", "small",
       text("C64 1.23\nAlpha;Pub;A;B;1985;002;352441C2;0000ABCD\nBeta;;;;;001;352441C2\n\xFF\xFE"
            "C64 1.23\n\x01\x00\x02\x00"));
  // With no FF FE pair the whole seed becomes the datfile and the have file is empty.
  seed("datfile", "crlf", text("C64 1.2t\r\nMr. X;P;;;;1;1\r\n"));
  // Tabs part the fields, so the tab inside a name is written as a backslash and a t. The lines
  // also vary in form: a negative time, a CR LF ending, and a last line with one field fewer and
  // no line feed.
  seed("journal", "runs",
       text("20261225T031638Z-7\t-\tmkdir\tren\n"
            "20261225T031638Z-7\t12\tren\tfrogs.d64\tren/Frog (Crew).d64\t174848\t1798168593\n"
            "20261225T031638Z-7\t-\tunmade\tsub/dupes\n"
            "20261225T031638Z-7\t3\there\tsub/a\\tb.prg\tsub/A.pr0\t0\t-5\n"
            "20261225T031700Z-9\t12\tundo\tren/Frog (Crew).d64\tfrogs.d64\t174848\t1798168593\n"
            "20261225T031700Z-9\t-\tundone\t20261225T031638Z-7\r\n"
            "20261225T031638Z-7\t1\tdupes\t../x\t/abs/dupes/x\t1"));
  // At 254 data bytes to a sector, the three files need three sectors, one and two, so both
  // chained and single-sector files occur.
  D64Builder disk;
  disk.add_file("ONE", pattern_bytes(700, 2));
  disk.add_file("TWO", pattern_bytes(40, 3));
  disk.add_file("SEQ", pattern_bytes(300, 4), D64_TYPE_SEQ);
  const Bytes d64 = disk.build();
  image_seed("d64", quindle::IMAGE_D64, d64);
  image_seed("d64-errors", quindle::IMAGE_D64, disk.build_with_error_bytes(5));
  D64Builder looping;
  looping.add_file("LOOP", pattern_bytes(100, 5));
  looping.loop_directory();
  image_seed("d64-loop", quindle::IMAGE_D64, looping.build());

  // Track 18 holds the directory of a 1541 disk. The image and driver targets get this spoiled
  // image; the clean one, from a second builder, goes to the g64 target alone.
  G64Builder g64(d64);
  g64.spoil_checksum({18, 1});
  const Bytes g64_image = g64.build();
  image_seed("g64", quindle::IMAGE_G64, g64_image);
  seed("g64", "spoiled", g64_image);
  seed("g64", "clean", G64Builder(d64).build());

  // The offsets must fit the data: the first file's 240 bytes at 160 end at 400, just where the
  // second begins.
  const Bytes t64 = T64Builder()
                        .dir_size(2)
                        .slot(tape_slot(160, 0x0801, "FIRST"))
                        .slot(tape_slot(400, 0xC000, "SECOND"))
                        .data(160, pattern_bytes(240, 6))
                        .data(400, pattern_bytes(100, 7))
                        .build();
  image_seed("t64", quindle::IMAGE_T64, t64);

  const Bytes crt = CrtBuilder()
                        .name("QUINDLE")
                        .chip(CrtChip{pattern_bytes(8192, 8), {}, {}})
                        .chip(CrtChip{pattern_bytes(8192, 9), {}, {}})
                        .build();
  image_seed("crt", quindle::IMAGE_CRT, crt);

  const Bytes zip_stored = simple_zip({{"game.prg", prg}, {"tape.t64", t64}});
  const Bytes zip_deflated =
      simple_zip({{"disk.d64", d64}, {"readme.txt", text("hello")}, {"noext", prg}}, kDeflated);
  seed("zip", "stored", zip_stored);
  seed("zip", "deflated", zip_deflated);
  // 7 is the index of "f.zip" in the driver target's name table and must move with it.
  seed("driver", "zip-stored", with_lead(7, zip_stored));
  seed("driver", "zip-deflated", with_lead(7, zip_deflated));
  // Folder entries among the members, and directory entries that all point at one member.
  const Bytes zip_folders =
      simple_zip({{"games/", {}}, {"games/game.prg", prg}, {"__MACOSX/", {}}});
  quindle::test::ZipMemberSpec zeros;
  zeros.name = "zeros.prg";
  zeros.method = kDeflated;
  // 64 KiB of zeros deflate to very little, yet 300 entries claim 300 * 65536 = 19,660,800 bytes
  // between them: a small archive that exercises the zip_may_extract limit.
  zeros.content = Bytes(64 << 10, 0);
  const Bytes zip_overlapping = overlapping_zip(zeros, 300);
  seed("zip", "folders", zip_folders);
  seed("zip", "overlapping", zip_overlapping);
  seed("driver", "zip-folders", with_lead(7, zip_folders));
  // Members as Unix zips write them: deflated, version 4.5 with OS byte 3, one whose stored CRC
  // is not its own, one with its sizes in a ZIP64 field.
  quindle::test::ZipSpec unix_layout;
  quindle::test::ZipMemberSpec unix_member;
  unix_member.name = "game.prg";
  unix_member.method = kDeflated;
  unix_member.content = prg;
  unix_member.version_made = 30;
  unix_member.host_os = 3;
  unix_member.version_needed = 45;
  unix_member.os_needed = 3;
  // The copies are taken after the version and OS fields are set, so all three members share them
  // and differ just in what is changed below.
  quindle::test::ZipMemberSpec wrong_crc = unix_member;
  wrong_crc.name = "disk.d64";
  wrong_crc.content = d64;
  wrong_crc.crc = 0x12345678;
  quindle::test::ZipMemberSpec wide = unix_member;
  wide.name = "tape.t64";
  wide.content = t64;
  unix_layout.members = {unix_member, wrong_crc, quindle::test::with_zip64_sizes(wide)};
  const Bytes zip_unix = build_zip(unix_layout);
  seed("zip", "unix", zip_unix);
  seed("driver", "zip-unix", with_lead(7, zip_unix));
  // An archive without entries: the end-of-central-directory record alone.
  Bytes ecd = {'P', 'K', 5, 6};
  // 22 bytes is the record's fixed length: the signature and 18 zeros, which give no entries, no
  // directory and no comment.
  ecd.resize(22, 0);
  seed("zip", "ecd-only", ecd);

  // The inflate target: mode, a 24-bit stated size, the payload (see fuzz_inflate.cpp).
  const auto inflate_seed = [](const std::string& name, uint8_t mode, uint32_t stated,
                               const Bytes& payload) {
    // The size goes low byte first: 40258 is 0x9D42 and becomes 42 9D 00. The target keeps just
    // the low 22 bits, so a stated size must stay below 4 MiB to arrive unchanged.
    Bytes out = {mode, static_cast<uint8_t>(stated), static_cast<uint8_t>(stated >> 8),
                 static_cast<uint8_t>(stated >> 16)};
    out.insert(out.end(), payload.begin(), payload.end());
    seed("inflate", name, out);
  };
  const Bytes& disk_bytes = d64;
  // Mode 0 passes the payload on as it is, so it must be deflated here; modes 1 and 3 below hand
  // over plain bytes, which the target deflates itself, and 3 then flips one bit of the result.
  inflate_seed("d64-stream", 0, static_cast<uint32_t>(disk_bytes.size()), deflate_raw(disk_bytes));
  inflate_seed("d64-real", 1, static_cast<uint32_t>(disk_bytes.size()), disk_bytes);
  inflate_seed("d64-flipped", 3, static_cast<uint32_t>(disk_bytes.size()), disk_bytes);
  // The surplus count sits above the two low mode bits: 20 bytes follow the stream, 10 of them
  // counted in the member.
  inflate_seed("prg-surplus", 0 | (20 << 2), static_cast<uint32_t>(prg.size()), deflate_raw(prg));
  // Bit 7 multiplies by 1024: 16 becomes 16384 surplus bytes, 8192 of them counted.
  inflate_seed("prg-far-surplus", 0x80 | (16 << 2), static_cast<uint32_t>(prg.size()),
               deflate_raw(prg));
  inflate_seed("stored-blocks", 0, static_cast<uint32_t>(prg.size()),
               deflate_stored_blocks(prg, 100));
  // One literal and 50 matches of 258, the longest deflate allows, give 12901 bytes.
  inflate_seed("fixed-matches", 0, 1 + 50 * 258, fixed_block({'A'}, 50));
  // 40000 literals and one match of 258 make 40258. Deflate's distance codes end at 29, so 30
  // stands for no distance.
  inflate_seed("distance-30", 0, 40258, fixed_block(pattern_bytes(40000, 3), 1, 30));
  // zlib takes at most 286 length and 30 distance symbols: this seed sits on both limits, and the
  // next two pass one each, where both inflate paths must still agree.
  inflate_seed("dynamic-286", 0, 300, dynamic_block(286, 30, pattern_bytes(300, 4)));
  inflate_seed("dynamic-288", 0, 300, dynamic_block(288, 30, pattern_bytes(300, 4)));
  inflate_seed("dynamic-32", 0, 300, dynamic_block(286, 32, pattern_bytes(300, 4)));
  return 0;
}
