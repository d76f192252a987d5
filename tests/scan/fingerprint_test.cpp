// The fingerprint step alone: it prints nothing and hands back, in order, every message the
// readers and the ZIP code produced, so that the emit step can replay them where they belong.
#include "scan/fingerprint.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "image/factory.h"
#include "image/image.h"
#include "scan/crc32.h"
#include "scan/image_buffer.h"
#include "support/console_capture.h"
#include "support/crt_builder.h"
#include "support/d64_builder.h"
#include "support/e2e.h"
#include "support/forwarding.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"
#include "support/zip_builder.h"

namespace quindle {
// Messages as text in failure output.
void PrintTo(const Message& m, std::ostream* os) {
  *os << (m.stream == Stream::OUT ? "OUT " : "ERR ") << ::testing::PrintToString(m.bytes);
}
}  // namespace quindle

namespace quindle::test {
namespace {

// Shared by every test here as a constant. The test that needs a factory without readers changes a
// copy of it, so the order in which the tests run does not matter.
const SystemProfile PROFILE{"C64.dat", "C64have.dat", "C64miss.txt", &create_image,
                            extension_table};

// The fingerprint step over the files held in `disk`.
ImageFingerprint fingerprint_in(MemoryFiles& disk, const std::string& name,
                                const std::string* directory, const SystemProfile& profile,
                                const BufferGate& gate = {}) {
  // A fresh context is built for each call, so a gate given to one call cannot act on the next.
  // What two calls share is the disk, which the caller owns and fills beforehand.
  ScanContext context(profile, disk);
  context.gate = gate;
  // The entry stands for what a directory listing would deliver. Only the name is set, and
  // everything else keeps its default, so the step has to find the file by directory and name.
  platform::DirEntry entry;
  entry.name = name;
  return fingerprint_image(entry, directory, context);
}

// One archive provokes a message on each stream: GAME has no extension, which goes to ERR, and
// short.prg has sizes that disagree, which goes to OUT. The sound late.prg comes last to show that
// the walk goes on after both.
TEST(FingerprintStep, RecordsMessagesOfBothStreamsInOrderAndPrintsNothing) {
  const Bytes prg = make_prg(0x0801, pattern_bytes(200, 1));
  ZipSpec layout;
  ZipMemberSpec damaged = member("short.prg", prg);
  damaged.uncompressed_size = static_cast<uint32_t>(prg.size() + 100);  // more than is stored
  layout.members = {member("GAME", prg), damaged, member("late.prg", prg)};
  MemoryFiles disk;
  const std::string directory = "coll/";
  disk.files["coll/x.zip"] = build_zip(layout);

  // The capture has to exist before the step runs, or text printed by the step would slip past the
  // two checks below.
  ConsoleCapture console;
  const ImageFingerprint image = fingerprint_in(disk, "x.zip", &directory, PROFILE);
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), "");

  EXPECT_EQ(image.name, "x.zip");
  EXPECT_EQ(image.path, "coll/x.zip");
  EXPECT_TRUE(image.opened);
  EXPECT_EQ(image.status, IMAGE_HANDLED);
  // Both streams share one list, so their order relative to each other is checked too: the ERR
  // line for the first member comes before the OUT report for the second. late.prg adds nothing.
  const std::vector<Message> expected = {
      {Stream::ERR, "Wrn: GAME has no extension in zipfile x.zip\n"},
      {Stream::OUT,
       "Error in zipfile coll/x.zip\nThe zipfile seems to be corrupt, please check it\n"},
  };
  EXPECT_EQ(image.messages, expected);
  // The short member is walked all the same (its damage is the extraction's to test).
  crc32_init_table();
  const uint32_t crc = crc32_update(prg.data(), prg.size(), 0, 0);
  // Each member leaves one entry, in archive order. The first and last hold the same bytes and so
  // must show the same CRC; for the short member between them only the presence of an entry is
  // checked.
  ASSERT_EQ(image.fingerprint.size(), 3u);
  EXPECT_EQ(image.fingerprint[0], crc);
  EXPECT_EQ(image.fingerprint[2], crc);
  EXPECT_EQ(image.file_count, 3u);
}

// The fingerprint step over an archive of these members, named coll/x.zip.
ImageFingerprint fingerprint_zip(const std::vector<ZipMemberSpec>& members) {
  // The directory ends in a slash because the file is stored under directory plus name,
  // "coll/x.zip". The expected messages in the tests spell out that path, so changing either
  // string here breaks them. The disk is gone once this returns, so callers work from the result
  // alone.
  ZipSpec layout;
  layout.members = members;
  MemoryFiles disk;
  const std::string directory = "coll/";
  disk.files["coll/x.zip"] = build_zip(layout);
  return fingerprint_in(disk, "x.zip", &directory, PROFILE);
}

// The fingerprint step over `content` as a loose file named `name`.
ImageFingerprint fingerprint_loose(const std::string& name, const Bytes& content) {
  // Without a directory the file is stored and looked up under its bare name. Tests also pass
  // whole archives this way, with a name such as a.zip.
  MemoryFiles disk;
  disk.files[name] = content;
  return fingerprint_in(disk, name, nullptr, PROFILE);
}

// Builds the exact line expected for a CRC mismatch, with the CRC of the extracted bytes first and
// the one from the archive second. The CRCs are padded to eight upper-case digits, so a stored 0
// reads 00000000. Text beyond 255 characters would be cut off, which the short member names here
// stay well below.
std::string damaged(const std::string& member, uint32_t computed, uint32_t stored) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Wrn: member %s of coll/x.zip is damaged (CRC %08X, the archive says %08X)\n",
                member.c_str(), computed, stored);
  return text;
}

// The size is that of the whole tape and is chosen apart from the slots, so a test can place a
// slot's data beyond the end: offset 1200 in a tape of 1000 bytes makes a damaged one.
Bytes tape_of(std::initializer_list<T64Slot> slots, size_t size) {
  T64Builder builder;
  for (const T64Slot& s : slots) builder.slot(s);
  return builder.size(size).build();
}

// Sets just the two fields the tests vary; the rest of the slot keeps the builder's defaults.
T64Slot tape_slot(uint32_t offset, uint16_t address) {
  T64Slot s;
  s.data_offset = offset;
  s.start_address = address;
  return s;
}

// Every way the walk comes by the member's CRC (from its own single file, from the CRC of a
// damaged image, by a pass of its own before a reader that writes into the buffer, or after one
// that hands out bytes of its own) names the same CRC: that of the bytes extracted.
TEST(FingerprintStep, ADamagedMemberIsNamedWithTheCrcOfItsBytesOnEveryReaderPath) {
  // The table must be filled before this test computes a CRC itself, which it does for each case
  // before the fingerprint step has run on it.
  crc32_init_table();
  D64Builder two_files;
  two_files.add_file("ONE", make_prg(0x0801, pattern_bytes(300, 1)));
  two_files.add_file("TWO", make_prg(0x0801, pattern_bytes(900, 2)));
  D64Builder links_to_bam;
  const auto chain = links_to_bam.add_file("BAD", make_prg(0x0801, pattern_bytes(600, 3)));
  // Points the first sector of the file at track 18, sector 0, where a 1541 disk keeps its BAM.
  // The file's chain then runs into a sector that is not its own, which the reader reports as
  // damage.
  links_to_bam.link(chain[0], {18, 0});
  CrtChip chip;
  chip.data = pattern_bytes(8192, 4);
  // The same data in another bank: two chips that differ only in their header.
  CrtChip second = chip;
  second.bank = 1;
  // Only the signature is that of a real tape image; the 3000 bytes behind it are pattern.
  Bytes tap = to_bytes("C64-TAPE-RAW");
  const Bytes tap_body = pattern_bytes(3000, 5);
  tap.insert(tap.end(), tap_body.begin(), tap_body.end());
  struct Case {
    const char* title;
    std::string member;  // its name in the archive
    std::string loose;   // a loose file of the same type, which says what its readers say
    Bytes content;
  };
  const Case cases[] = {
      {"PRG: its one file is the whole buffer", "a.prg", "a.prg",
       make_prg(0x0801, pattern_bytes(5000, 6))},
      {"P00: the header before its one file", "a.p00", "a.p00",
       make_p00("DEMO", make_prg(0xC000, pattern_bytes(777, 7)))},
      {"TAP", "a.tap", "a.tap", tap},
      {"CRT of one chip: headers before it", "a.crt", "a.crt", CrtBuilder().chip(chip).build()},
      {"CRT of two chips", "a.crt", "a.crt", CrtBuilder().chip(chip).chip(second).build()},
      {"D64: files of the reader's own", "a.d64", "a.d64", two_files.build()},
      {"D64 without files", "a.d64", "a.d64", D64Builder().build()},
      {"D64 damaged: the CRC of the whole buffer", "a.d64", "a.d64", links_to_bam.build()},
      {"G64: converted in the buffer", "a.g64", "a.g64", G64Builder(two_files.build()).build()},
      {"T64: written into by its reader", "a.t64", "a.t64",
       tape_of({tape_slot(160, 0x0801), tape_slot(400, 0x0900)}, 1000)},
      {"T64 damaged, with reports on standard output", "a.t64", "a.t64",
       tape_of({tape_slot(160, 0x0801), tape_slot(400, 0x0900), tape_slot(1200, 0x0A00)}, 1000)},
      {"T64 known by its content", "TAPE", "a.t64",
       tape_of({tape_slot(160, 0x0801), tape_slot(400, 0x0900)}, 1000)},
  };
  for (const Case& c : cases) {
    // The byte-wise routine gives the expected CRC, so an error in the fast paths cannot appear on
    // both sides of the comparison.
    const uint32_t crc = crc32_update_bytewise(c.content.data(), c.content.size(), 0, 0);
    // The same bytes read as a loose file serve as the yardstick. Putting them into an archive may
    // add messages about the member, but must leave the fingerprint, the readers' messages and the
    // damage flag as they are here.
    const ImageFingerprint loose = fingerprint_loose(c.loose, c.content);
    ASSERT_EQ(loose.status, IMAGE_HANDLED) << c.title;
    for (const uint16_t method : {kStored, kDeflated}) {
      for (const bool sound : {true, false}) {
        SCOPED_TRACE(std::string(c.title) + (method == kStored ? ", stored" : ", deflated") +
                     (sound ? ", its CRC stored" : ", another CRC stored"));
        ZipMemberSpec m = member(c.member, c.content);
        m.method = method;
        // Flipping two fixed bits gives a value that differs from the right CRC whatever that is;
        // a constant could happen to match. For example, 0x352441C2 becomes 0x35A441C3.
        const uint32_t stored = sound ? crc : crc ^ 0x00800001;
        m.crc = stored;
        const ImageFingerprint image = fingerprint_zip({m});
        EXPECT_EQ(image.fingerprint, loose.fingerprint) << "the fingerprint is the bytes read";
        // The list is built in the order the step must report: first the missing extension, then
        // the wrong CRC, then whatever the readers say. Only the member named TAPE has no dot and
        // gets the first line.
        std::vector<Message> expected;
        if (c.member.find('.') == std::string::npos) {
          expected.push_back(
              {Stream::ERR, "Wrn: " + c.member + " has no extension in zipfile x.zip\n"});
        }
        if (!sound) expected.push_back({Stream::ERR, damaged(c.member, crc, stored)});
        // What the member's readers say follows the word on its damage.
        expected.insert(expected.end(), loose.messages.begin(), loose.messages.end());
        EXPECT_EQ(image.messages, expected);
        // A wrong CRC alone must not bring about the second fingerprint, the one taken over zeros.
        EXPECT_TRUE(image.unextracted_fingerprint.empty());
        EXPECT_EQ(image.damaged, loose.damaged) << "a wrong stored CRC is no reader's damage";
      }
    }
  }
}

// Whether a reader reported damage (the image known by the CRC of a whole buffer), and the
// bytes the fingerprint covers, come with the result.
TEST(FingerprintStep, DamageAndSizeComeWithTheResult) {
  crc32_init_table();
  D64Builder sound;
  sound.add_file("ONE", make_prg(0x0801, pattern_bytes(300, 1)));
  D64Builder links_to_bam;
  const auto chain = links_to_bam.add_file("BAD", make_prg(0x0801, pattern_bytes(600, 3)));
  links_to_bam.link(chain[0], {18, 0});
  // The third slot starts at offset 1200 of a 1000-byte tape, so its data lies wholly past the
  // end.
  const Bytes damaged_tape =
      tape_of({tape_slot(160, 0x0801), tape_slot(400, 0x0900), tape_slot(1200, 0x0A00)}, 1000);
  const Bytes prg = make_prg(0x0801, pattern_bytes(40, 2));
  struct Case {
    const char* title;
    std::string name;
    Bytes content;
    bool damaged;
  };
  // The damaged disk comes after a sound member, so the flag must be gathered over the whole
  // archive and not taken from its first member.
  ZipSpec damaged_member;
  damaged_member.members = {member("a.prg", prg), member("b.d64", links_to_bam.build())};
  ZipSpec sound_member;
  sound_member.members = {member("a.prg", prg), member("b.d64", sound.build())};
  const Case cases[] = {
      {"a sound disk", "a.d64", sound.build(), false},
      {"a disk whose file links to its BAM", "a.d64", links_to_bam.build(), true},
      {"a tape whose entry reaches past its end", "a.t64", damaged_tape, true},
      {"an archive with a damaged disk after a sound member", "a.zip", build_zip(damaged_member),
       true},
      {"an archive of sound members", "a.zip", build_zip(sound_member), false},
  };
  for (const Case& c : cases) {
    const ImageFingerprint image = fingerprint_loose(c.name, c.content);
    EXPECT_EQ(image.damaged, c.damaged) << c.title;
    // For an archive this is the size of the zip file itself, not the sum of its members' sizes.
    EXPECT_EQ(image.bytes, c.content.size()) << c.title;
  }
  MemoryFiles nothing;
  const ImageFingerprint missing = fingerprint_in(nothing, "gone.d64", nullptr, PROFILE);
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.bytes, 0u);
}

TEST(FingerprintStep, OnlyAMemberExtractedWholeIsHeldToItsCrc) {
  const Bytes prg = make_prg(0x0801, pattern_bytes(2000, 8));
  Bytes flipped = prg;
  // One bit changes and the length stays the same, so the sizes in the archive still agree and
  // only the CRC can reveal it. A CRC-32 catches every single-bit change.
  flipped[1000] ^= 0x10;
  crc32_init_table();
  const uint32_t crc = crc32_update(prg.data(), prg.size(), 0, 0);
  const uint32_t flipped_crc = crc32_update(flipped.data(), flipped.size(), 0, 0);
  const std::string corrupt =
      "Error in zipfile coll/x.zip\nThe zipfile seems to be corrupt, please check it\n";
  const std::string unsupported =
      "Error in zipfile coll/x.zip\nThe format of this zipfile is not supported, please "
      "recompress it\n";
  struct Case {
    const char* title;
    ZipMemberSpec member;
    std::vector<Message> messages;
  };
  // Each case starts from the same sound member and changes only what it is about. Replacing just
  // the data leaves the stored CRC that of the unchanged program, which is why the first case
  // expects crc as the archive's value.
  const auto with = [&](auto change) {
    ZipMemberSpec m = member("a.prg", prg);
    change(m);
    return m;
  };
  const Case cases[] = {
      {"one flipped byte in a stored member",
       with([&](ZipMemberSpec& m) { m.data = flipped; }),
       {{Stream::ERR, damaged("a.prg", flipped_crc, crc)}}},
      {"a deflated member whose stored CRC is wrong",
       with([](ZipMemberSpec& m) {
         m.method = kDeflated;
         m.crc = 0;
       }),
       {{Stream::ERR, damaged("a.prg", crc, 0)}}},
      {"stored sizes differ: reported, not called damaged",
       with([](ZipMemberSpec& m) {
         m.uncompressed_size = 100;
         // This CRC is wrong on purpose. The sizes already disagree, so the report must be the
         // corrupt one alone, with no line about the CRC. The cases below for an unsupported
         // method and a cut stream likewise expect a single report.
         m.crc = 1;
       }),
       {{Stream::OUT, corrupt}}},
      {"a deflate stream cut short: reported, not called damaged",
       with([&](ZipMemberSpec& m) {
         m.method = kDeflated;
         Bytes stream = deflate_raw(prg);
         stream.resize(stream.size() / 2);
         m.data = stream;
       }),
       {{Stream::OUT, corrupt}}},
      {"an unsupported method: reported, never extracted",
       with([](ZipMemberSpec& m) {
         m.method = 12;
         m.crc = 1;
       }),
       {{Stream::OUT, unsupported}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(fingerprint_zip({c.member}).messages, c.messages);
  }
}

// The fingerprint of members that versions before this one refused unread, walked as zeros of
// their size, beside the one of their true bytes.
TEST(FingerprintStep, MembersRefusedBeforeKeepTheFingerprintTheyHadThen) {
  crc32_init_table();
  const Bytes a = make_prg(0x0801, pattern_bytes(700, 9));
  const Bytes b = make_prg(0x0801, pattern_bytes(1500, 10));
  const Bytes tape = tape_of({tape_slot(160, 0x0801), tape_slot(400, 0x0900)}, 1000);
  const auto crc = [](const Bytes& bytes) {
    return crc32_update_bytewise(bytes.data(), bytes.size(), 0, 0);
  };
  // Lets the reader for the name's type judge a file of nothing but zeros, since the result
  // depends on the type. A PRG gives a single CRC, so callers take element 0; for the tape the
  // whole list is compared.
  const auto zeros = [](const std::string& name, size_t size) {
    return fingerprint_loose(name, Bytes(size, 0)).fingerprint;
  };
  // The version is ten times the number in the case titles, so 21 means 2.1 and 45 means 4.5. The
  // OS byte is a field of its own, which lets a case vary either one.
  const auto deflated = [](const std::string& name, const Bytes& content, uint8_t version,
                           uint8_t os) {
    ZipMemberSpec m = member(name, content);
    m.method = kDeflated;
    m.version_needed = version;
    m.os_needed = os;
    return m;
  };
  // Its OS byte of 3 earns the member a second fingerprint, while half of its stream is gone. It
  // is therefore extracted in part for the first fingerprint and taken as zeros for the second.
  ZipMemberSpec cut = deflated("b.prg", b, 20, 3);
  Bytes cut_stream = deflate_raw(b);
  cut_stream.resize(cut_stream.size() / 2);
  cut.data = cut_stream;
  // Version 2.1 alone would now be accepted; the start on another disk is what still gets this
  // member refused. Its zeros then stand in the main fingerprint, and there is no second one.
  ZipMemberSpec other_disk = deflated("b.prg", b, 21, 0);
  other_disk.disk_start = 1;
  const Fingerprint a_then_zeros = {crc(a), zeros("b.prg", b.size())[0]};
  const std::string unsupported =
      "Error in zipfile coll/x.zip\nThe format of this zipfile is not supported, please "
      "recompress it\n";
  const std::string corrupt =
      "Error in zipfile coll/x.zip\nThe zipfile seems to be corrupt, please check it\n";
  struct Case {
    const char* title;
    std::vector<ZipMemberSpec> members;
    Fingerprint fingerprint;
    Fingerprint unextracted;  // empty: none
    std::string out;          // the reports: none of the refusal they made then
  };
  // A second fingerprint is expected only where it would differ from the first and hold something.
  // In the case extracted in part, the expected first fingerprint comes from running the same
  // step, so that case pins down just the second fingerprint and the report.
  const Case cases[] = {
      {"made on Unix (OS byte 3)",
       {member("a.prg", a), deflated("b.prg", b, 20, 3)},
       {crc(a), crc(b)},
       a_then_zeros,
       ""},
      {"version 2.1",
       {member("a.prg", a), deflated("b.prg", b, 21, 0)},
       {crc(a), crc(b)},
       a_then_zeros,
       ""},
      {"version 4.5 made on Unix",
       {member("a.prg", a), deflated("b.prg", b, 45, 3)},
       {crc(a), crc(b)},
       a_then_zeros,
       ""},
      {"a tape, whose zeros its reader finds damaged",
       {deflated("t.t64", tape, 20, 3)},
       fingerprint_loose("t.t64", tape).fingerprint,
       zeros("t.t64", tape.size()),
       ""},
      {"a stored member was never refused",
       {[&] {
         // Carries both the higher version and the Unix OS byte, yet expects no second
         // fingerprint: for stored members these fields made no difference.
         ZipMemberSpec m = member("b.prg", b);
         m.version_needed = 45;
         m.os_needed = 3;
         return m;
       }()},
       {crc(b)},
       {},
       ""},
      {"version 4.6 is refused now as then",
       {member("a.prg", a), deflated("b.prg", b, 46, 3)},
       {crc(a), zeros("b.prg", b.size())[0]},
       {},
       unsupported},
      {"another disk is refused now as then",
       {member("a.prg", a), other_disk},
       {crc(a), zeros("b.prg", b.size())[0]},
       {},
       unsupported},
      {"extracted in part now, zeros then",
       {member("a.prg", a), cut},
       fingerprint_zip({member("a.prg", a), cut}).fingerprint,
       a_then_zeros,
       corrupt},
      {"zeros now as then give no second fingerprint",
       {deflated("z.prg", Bytes(3000, 0), 20, 3)},
       zeros("z.prg", 3000),
       {},
       ""},
      {"a member without extension whose zeros no reader takes: nothing was shown then",
       {member("a.prg", a), deflated("GAME", b, 20, 3)},
       {crc(a), crc(b)},
       {},
       ""},
      {"ZIP64 sizes: then the member was too large to hold and skipped",
       {member("a.prg", a), with_zip64_sizes(member("b.prg", b))},
       {crc(a), crc(b)},
       {crc(a)},
       ""},
      {"ZIP64 sizes of the only member: then nothing but Empty",
       {with_zip64_sizes(deflated("b.prg", b, 45, 0))},
       {crc(b)},
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ImageFingerprint image = fingerprint_zip(c.members);
    EXPECT_EQ(image.status, IMAGE_HANDLED);
    EXPECT_EQ(image.fingerprint, c.fingerprint);
    EXPECT_EQ(image.unextracted_fingerprint, c.unextracted);
    // Only standard output is compared. The warning about GAME having no extension goes to the
    // other stream and is left out here.
    std::string out;
    for (const Message& m : image.messages) {
      if (m.stream == Stream::OUT) out += m.bytes;
    }
    EXPECT_EQ(out, c.out);
  }
}

// Stands in for the factory and finds no reader for any type. Its signature must match
// create_image, since the profile holds either one in the same field.
std::unique_ptr<CImage> no_reader(int, uint8_t*, uint32_t, MessageSink&) {
  return nullptr;
}

TEST(FingerprintStep, OutcomesWithoutAFingerprint) {
  const Bytes prg = make_prg(0x0801, pattern_bytes(50, 2));
  MemoryFiles disk;
  disk.files["a.prg"] = prg;
  ZipSpec layout;
  layout.members = {member("one.prg", prg), member("two.prg", prg)};
  disk.files["b.zip"] = build_zip(layout);
  // A copy, so the shared profile keeps its real factory. It must outlive the cases, which hold
  // pointers to it.
  SystemProfile readerless = PROFILE;
  readerless.factory = &no_reader;

  // The status alone does not tell these outcomes apart: a file that was not opened still counts
  // as handled, and only a missing reader gives IMAGE_NO_READER. That is why each case states
  // both.
  struct Case {
    const char* what;
    const char* name;
    const SystemProfile* profile;
    bool opened;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a file that cannot be opened", "gone.prg", &PROFILE, false, IMAGE_HANDLED, ""},
      {"an extension outside the table is never opened", "a.txt", &PROFILE, false, IMAGE_HANDLED,
       ""},
      {"a loose file without a reader", "a.prg", &readerless, true, IMAGE_NO_READER, ""},
      {"an archive member without a reader drops the whole archive", "b.zip", &readerless, true,
       IMAGE_NO_READER, ""},
      {"no extension: a warning, then detection", "noext", &PROFILE, false, IMAGE_HANDLED,
       "Wrn: can't find extension for noext\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageFingerprint image = fingerprint_in(disk, c.name, nullptr, *c.profile);
    EXPECT_EQ(image.opened, c.opened);
    EXPECT_EQ(image.status, c.status);
    EXPECT_TRUE(image.fingerprint.empty());
    EXPECT_EQ(image.file_count, 0u);
    std::string err;
    for (const Message& m : image.messages) {
      // None of these outcomes may report on standard output. The texts are joined, so an
      // unexpected extra message fails the comparison below as well.
      EXPECT_EQ(m.stream, Stream::ERR);
      err += m.bytes;
    }
    EXPECT_EQ(err, c.err);
  }
}

TEST(FingerprintStep, TheGateSeesEachBufferBeforeItIsMade) {
  MemoryFiles disk;
  disk.files["a.prg"] = Bytes(1234, 7);
  ZipSpec layout;
  layout.members = {member("a.prg", Bytes(300, 1)), member("notes.txt", Bytes(40, 3)),
                    member("b.d64", Bytes(5000, 2))};
  // Only the declared size is too large; ten bytes are really stored. The step must decide from
  // the declared size, before it asks the gate.
  ZipMemberSpec huge = member("huge.prg", Bytes(10, 4));
  huge.uncompressed_size = IMAGE_SIZE_LIMIT + 1;  // gets no buffer, so holds no budget
  layout.members.push_back(huge);
  disk.files["b.zip"] = build_zip(layout);

  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
  };
  // The sizes are expected in archive order. The 40 bytes of notes.txt and the huge member do not
  // appear, and neither does the size of b.zip itself.
  const Case cases[] = {
      {"a.prg", {1234}},
      {"b.zip", {300, 5000}},  // the member outside the table is never extracted
      {"gone.prg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> seen;
    // The list is captured by reference and made anew for each case, so it holds the calls of one
    // image only. This gate merely records and never holds the step back.
    const BufferGate gate = [&seen](uint64_t size) { seen.push_back(size); };
    (void)fingerprint_in(disk, c.name, nullptr, PROFILE, gate);
    EXPECT_EQ(seen, c.sizes);
  }
}

// Files in memory with a stop signal, a pending key and a clock that moves `step` ms a look.
class StoppingFiles final : public MemoryFiles {
 public:
  bool signalled = false;
  bool key = false;
  uint64_t step = 0;
  int key_checks = 0;
  bool stop_signalled() override { return signalled; }
  bool key_pending() override {
    // Counts every look, whatever the answer, so a test can tell a key that was not pressed from
    // one that was never asked about.
    ++key_checks;
    return key;
  }
  // Time moves only when it is asked for, which keeps the test free of real waiting. With a step
  // of 300 the looks return 300, 600, 900 and so on; with a step of 1 the clock hardly leaves
  // zero.
  uint64_t monotonic_milliseconds() override { return clock_ += step; }

 private:
  uint64_t clock_ = 0;
};

TEST(FingerprintStep, AStopBetweenTwoMembersCutsTheArchiveShort) {
  ZipSpec layout;
  layout.members = {member("a.prg", Bytes(300, 1)), member("b.prg", Bytes(300, 2)),
                    member("c.prg", Bytes(300, 3))};
  struct Case {
    const char* what;
    bool signalled, key, watch_keys;
    uint64_t step;
    bool interrupted;
    int key_checks;
  };
  // The last case shows the rhythm: three members and nothing pressed give three looks at the
  // keyboard. With a key pending the first look ends the walk, hence 1. The 1000 ms step in the
  // worker's case shows that no amount of time makes up for watch_keys being off.
  const Case cases[] = {
      {"a stop signal, before the first member", true, false, false, 0, true, 0},
      {"a key on a worker's thread is never looked at", false, true, false, 1000, false, 0},
      {"a key on the run's thread, once the archive has taken long", false, true, true, 300, true,
       1},
      {"a key on the run's thread within the first moments is not looked at", false, true, true, 1,
       false, 0},
      {"nothing asked", false, false, true, 300, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoppingFiles disk;
    disk.files["x.zip"] = build_zip(layout);
    disk.signalled = c.signalled;
    disk.key = c.key;
    disk.step = c.step;
    // The context is built here and not through fingerprint_in because watch_keys has to be set
    // before the step runs.
    ScanContext context(PROFILE, disk);
    context.watch_keys = c.watch_keys;
    platform::DirEntry entry;
    entry.name = "x.zip";
    const ImageFingerprint image = fingerprint_image(entry, nullptr, context);
    EXPECT_EQ(image.interrupted, c.interrupted);
    // An interrupted archive hands back no fingerprint at all, so a partial walk cannot be
    // mistaken for a smaller archive.
    EXPECT_EQ(image.fingerprint.size(), c.interrupted ? 0u : 3u);
    EXPECT_EQ(disk.key_checks, c.key_checks);
  }
}

}  // namespace
}  // namespace quindle::test
