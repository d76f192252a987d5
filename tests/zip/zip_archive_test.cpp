// The archive directory: locating the ECD, refusing what cannot be read, walking the entries.
#include <gtest/gtest.h>

#include <optional>

#include "platform/platform.h"
#include "support/e2e.h"
#include "support/zip_builder.h"
#include "zip/zip_archive.h"

namespace quindle::test {
namespace {

// Reported when a record or directory does not hold together: no usable end record, a directory of
// size 0 or outside the file, or a header that runs past the directory.
const char* const kCorrupt = "The zipfile seems to be corrupt, please check it";
// Reported when the end record is found but describes something that is refused: differing disk
// numbers, differing entry counts, or no entries.
const char* const kUnsupported =
    "The format of this zipfile is not supported, please recompress it";

// The whole expected stdout of a failing archive. Comparing against it also catches a message that
// is printed twice or followed by other text.
std::string report(const std::string& path, const char* message) {
  return "Error in zipfile " + path + "\n" + message + "\n";
}

// What opening and walking an archive gives: the entry names and everything on stdout.
struct Walk {
  // Stays true when the walk later hits damage, so an opened archive can still come with a report
  // in out.
  bool opened = false;
  std::vector<std::string> names;
  std::string out;
};

// The opened source goes to zip_open without a check, so a file that cannot be opened also has to
// end as a null archive plus a report in the sink.
Walk walk_file(const std::string& path) {
  Walk w;
  // zip_next_entry gets no sink, yet what it reports ends up here, so the sink has to outlive the
  // archive.
  RecordingSink sink;
  std::unique_ptr<ZipArchive> archive =
      zip_open(platform::native().open_file_source(path), path, sink);
  // A refused archive skips the walk, but the sink is still read below because the reason for the
  // refusal is in it.
  if (archive) {
    w.opened = true;
    while (const ZipEntry* e = zip_next_entry(*archive)) w.names.push_back(e->name);
    // Closing comes before the sink is read, so anything printed while closing would be part of
    // the result.
    zip_close(std::move(archive));
  }
  w.out = sink.text(Stream::OUT);
  EXPECT_EQ(sink.text(Stream::ERR), "") << "the ZIP code reports on standard output only";
  return w;
}

// The name t.zip is fixed: tests rebuild the same path from dir to form the expected report, and a
// second call with the same dir replaces the earlier archive.
Walk walk_bytes(const TempDir& dir, const Bytes& archive) {
  dir.write("t.zip", archive);
  return walk_file((dir.path() / "t.zip").string());
}

// Both names are 7 bytes long, so each directory header takes 46 + 7 = 53 bytes, and the size and
// length overrides in OpenAndWalkOutcomes are calculated from that. Changing a name, or adding an
// extra field or comment here, shifts those cases.
ZipSpec two_members() {
  ZipSpec layout;
  layout.members = {member("one.prg", {1, 8, 1, 2, 3}), member("two.prg", {1, 8, 9})};
  return layout;
}

// Only the second member gets unusual values. The first keeps the builder's defaults, which shows
// that decoding moves on by the right amount and that the second local header offset is the real
// one.
TEST(ZipArchive, OpensAndDecodesEveryField) {
  TempDir dir;
  ZipSpec layout = two_members();
  ZipMemberSpec& m = layout.members[1];
  m.version_made = 0x1E;
  m.host_os = 3;
  m.version_needed = 0x14;
  m.os_needed = 0;
  m.flags = 0x0800;
  m.method = 0;
  // The two bytes of the value differ, so reading them in the wrong order would show as 0x3412.
  m.mod_time = 0x1234;
  m.mod_date = 0x5678;
  // An arbitrary checksum is enough, since the test walks the directory and extracts nothing.
  m.crc = 0xDEADBEEF;
  m.extra = {0xAA, 0xBB};
  m.comment = {'c'};
  m.disk_start = 0;
  m.internal_attributes = 0x0001;
  m.external_attributes = 0x81A40000;
  layout.comment = {'h', 'i'};
  const Bytes bytes = build_zip(layout);
  dir.write("t.zip", bytes);
  const std::string path = (dir.path() / "t.zip").string();

  RecordingSink sink;
  std::unique_ptr<ZipArchive> a = zip_open(platform::native().open_file_source(path), path, sink);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->zip_name, path);
  EXPECT_EQ(a->length, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(a->ecd_length, 24u) << "the ECD copy holds the record and the comment";
  EXPECT_EQ(a->ecd_signature, 0x06054B50u);
  EXPECT_EQ(a->total_entries, 2);
  EXPECT_EQ(a->disk_entries, 2);
  EXPECT_EQ(a->comment_length, 2);
  // The comment member is an index into the ECD copy, here just behind the 22 fixed bytes.
  EXPECT_EQ(a->ecd[a->comment], 'h');
  EXPECT_EQ(a->cd_size, a->cd.size());
  // The directory ends exactly where the record begins: 22 fixed bytes and the 2-byte comment make
  // up the 24.
  EXPECT_EQ(a->cd_offset + a->cd_size + 24u, bytes.size());

  const ZipEntry* e = zip_next_entry(*a);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "one.prg");
  EXPECT_EQ(e->local_header_offset, 0u);
  EXPECT_EQ(e->compressed_size, 5u);
  EXPECT_EQ(e->uncompressed_size, 5u);
  e = zip_next_entry(*a);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->signature, 0x02014B50u);
  EXPECT_EQ(e->version_made, 0x1E);
  EXPECT_EQ(e->host_os, 3);
  EXPECT_EQ(e->version_needed, 0x14);
  EXPECT_EQ(e->os_needed, 0);
  EXPECT_EQ(e->flags, 0x0800);
  EXPECT_EQ(e->mod_time, 0x1234);
  EXPECT_EQ(e->mod_date, 0x5678);
  EXPECT_EQ(e->crc, 0xDEADBEEFu);
  EXPECT_EQ(e->name_length, 7);
  EXPECT_EQ(e->extra_length, 2);
  EXPECT_EQ(e->file_comment_length, 1);
  EXPECT_EQ(e->internal_attributes, 1);
  EXPECT_EQ(e->external_attributes, 0x81A40000u);
  EXPECT_EQ(e->local_header_offset, 30u + 7 + 5) << "second local header follows the first";
  EXPECT_EQ(e->name, "two.prg");
  EXPECT_EQ(e->name.c_str()[7], '\0') << "the name is terminated after name_length bytes";
  EXPECT_EQ(zip_next_entry(*a), nullptr);
  // Asking again after the end has to give null again, not restart the walk or read on.
  EXPECT_EQ(zip_next_entry(*a), nullptr) << "the walk went on after its end";
  zip_close(std::move(a));
  EXPECT_TRUE(sink.messages().empty());
}

// The four values ZIP64 widens, as an entry holds them after decoding.
struct Widened {
  uint64_t uncompressed;
  uint64_t compressed;
  uint64_t offset;
  uint32_t disk;
  bool operator==(const Widened&) const = default;
};

// Each case puts one entry in the directory, overrides its 32-bit header fields, and compares the
// decoded values with the untouched header copy. A value is taken from the ZIP64 field only if its
// header field holds the sentinel; the values taken are packed in the order uncompressed size,
// compressed size, offset, disk, with no gap for those that are not needed.
TEST(ZipArchive, SixtyFourBitValuesComeFromTheZip64FieldOnlyWhereTheHeaderSaysSo) {
  // The all-ones sentinel of the 32-bit fields. The disk number is 16 bits wide, so its sentinel
  // is 0xFFFF.
  constexpr uint32_t kAll = 0xFFFFFFFF;
  // Its header states 5 bytes of data, so the search has to step over 4 + 5 = 9 bytes to reach a
  // ZIP64 field placed behind it.
  const Bytes other_block = {0x55, 0x54, 0x05, 0x00, 0x03, 1, 2, 3, 4};  // a time stamp block
  struct Case {
    const char* title;
    std::optional<uint32_t> uncompressed, compressed, offset;  // header fields; unset: true
    uint16_t disk = 0;
    Bytes extra;
    // Overrides the length stated in the header, so that it can disagree with the bytes really
    // present in extra.
    std::optional<uint16_t> extra_length;
    Widened expected;  // with the test member's own values 5, 5, 0, 0
    // True once at least one value came out of the field. A field that is present but not needed,
    // or too short for its first value, leaves it false.
    bool zip64;
  };
  // Needs more than 32 bits; cut to 32 it would read 0x3456789A, so a narrowing on the way would
  // show.
  const uint64_t big = 0x123456789AULL;
  const Case cases[] = {
      {"both sizes", kAll, kAll, {}, 0, zip64_field({5, 5}), {}, {5, 5, 0, 0}, true},
      {"both sizes, 64-bit values",
       kAll,
       kAll,
       {},
       0,
       zip64_field({big, big + 1}),
       {},
       {big, big + 1, 0, 0},
       true},
      {"the uncompressed size alone",
       kAll,
       {},
       {},
       0,
       zip64_field({big}),
       {},
       {big, 5, 0, 0},
       true},
      {"the compressed size alone takes the first value",
       {},
       kAll,
       {},
       0,
       zip64_field({big}),
       {},
       {5, big, 0, 0},
       true},
      {"all four in order",
       kAll,
       kAll,
       kAll,
       0xFFFF,
       zip64_field({7, 8, 9}, 3),
       {},
       {7, 8, 9, 3},
       true},
      {"the offset alone", {}, {}, kAll, 0, zip64_field({0}), {}, {5, 5, 0, 0}, true},
      {"behind another block",
       kAll,
       {},
       {},
       0,
       [&] {
         Bytes b = other_block;
         const Bytes f = zip64_field({big});
         b.insert(b.end(), f.begin(), f.end());
         return b;
       }(),
       {},
       {big, 5, 0, 0},
       true},
      {"only the first ZIP64 field counts",
       kAll,
       {},
       {},
       0,
       [&] {
         // If the later field won, the size would come out as 1.
         Bytes b = zip64_field({big});
         const Bytes f = zip64_field({1});
         b.insert(b.end(), f.begin(), f.end());
         return b;
       }(),
       {},
       {big, 5, 0, 0},
       true},
      {"a field too short for the second value keeps it",
       kAll,
       kAll,
       {},
       0,
       zip64_field({big}),
       {},
       {big, kAll, 0, 0},
       true},
      {"a field of 7 bytes holds nothing",
       kAll,
       {},
       {},
       0,
       Bytes{0x01, 0x00, 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7},
       {},
       {kAll, 5, 0, 0},
       false},
      {"a block cut short by the extra length holds nothing",
       kAll,
       {},
       {},
       0,
       zip64_field({big}),
       uint16_t{10},
       {kAll, 5, 0, 0},
       false},
      {"a field reaching past the directory holds nothing",
       kAll,
       {},
       {},
       0,
       [] {
         // The full field is 4 + 8 = 12 bytes, and the header goes on claiming 12. Only 8 remain
         // inside the directory, so the value must not be completed from the ECD bytes that follow
         // in the file.
         Bytes b = zip64_field({0x1234});
         b.resize(8);  // the block's header and half its value; the directory ends there
         return b;
       }(),
       uint16_t{12},
       {kAll, 5, 0, 0},
       false},
      {"no sentinel: the field is not read",
       {},
       {},
       {},
       0,
       zip64_field({big, big}),
       {},
       {5, 5, 0, 0},
       false},
      {"a sentinel without a field stays",
       kAll,
       kAll,
       {},
       0,
       other_block,
       {},
       {kAll, kAll, 0, 0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ZipSpec layout;
    layout.members = {member("one.prg", {1, 8, 1, 2, 3})};
    ZipMemberSpec& m = layout.members[0];
    m.uncompressed_size = c.uncompressed;
    m.compressed_size = c.compressed;
    m.local_header_offset = c.offset;
    m.disk_start = c.disk;
    m.extra = c.extra;
    m.extra_length = c.extra_length;
    // The last entry of the directory, so that a field reaching past it reaches past the end.
    TempDir dir;
    dir.write("t.zip", build_zip(layout));
    RecordingSink sink;
    const std::string path = (dir.path() / "t.zip").string();
    std::unique_ptr<ZipArchive> a = zip_open(platform::native().open_file_source(path), path, sink);
    ASSERT_NE(a, nullptr);
    const ZipEntry* e = zip_next_entry(*a);
    ASSERT_NE(e, nullptr);
    // The braces need the extra parentheses, because the macro would otherwise split its arguments
    // at the commas inside them.
    EXPECT_EQ(
        (Widened{e->uncompressed_size, e->compressed_size, e->local_header_offset, e->disk_start}),
        c.expected);
    EXPECT_EQ(e->zip64, c.zip64);
    // The header copy keeps what the file states, sentinels included, even where the decoded value
    // was replaced. The fallbacks are the member's 5 stored bytes and its local header at offset
    // 0.
    EXPECT_EQ(e->header.uncompressed_size, c.uncompressed.value_or(5));
    EXPECT_EQ(e->header.compressed_size, c.compressed.value_or(5));
    EXPECT_EQ(e->header.local_header_offset, c.offset.value_or(0));
    EXPECT_EQ(e->header.disk_start, c.disk);
  }
}

// One archive and its complete outcome. Damage found while opening gives opened false and no
// names; damage found during the walk gives opened true, the names before the damage, and a
// message.
struct OpenCase {
  const char* title;
  Bytes archive;
  bool opened;
  std::vector<std::string> names;
  const char* message;  // the report, or nullptr for none
};

TEST(ZipArchive, OpenAndWalkOutcomes) {
  const Bytes sound = build_zip(two_members());
  const std::vector<std::string> both = {"one.prg", "two.prg"};

  // Applies one change to a fresh two-member layout, so cases cannot affect each other.
  auto with = [](auto change) {
    ZipSpec layout = two_members();
    change(layout);
    return build_zip(layout);
  };
  Bytes cut_ecd = sound;
  cut_ecd.pop_back();  // the signature now begins 21 bytes before the end
  Bytes no_signature = sound;
  // The sound archive has no comment, so its record is the last 22 bytes and this is the first
  // byte of the signature.
  no_signature[no_signature.size() - 22] = 0;

  // A fake record in the comment, nearest to the end, that claims a second disk.
  Bytes fake = ecd_record(1, 0, 2, 2, 0, 0, 0);
  // The extra byte makes the fake record start 23 bytes before the end, so it is not simply the
  // last 22 bytes of the file.
  Bytes fake_comment = fake;
  fake_comment.push_back('!');
  // A signature in the comment that ends less than 22 bytes before the end is not considered.
  const Bytes late_signature = {'x', 0x50, 0x4B, 0x05, 0x06, 'y'};

  // The stray bytes go behind the last directory header. Ten of them are too few for a 46-byte
  // header, which the walk has to report as damage.
  auto members = [](std::vector<ZipMemberSpec> list, size_t stray = 0) {
    ZipSpec layout;
    layout.members = std::move(list);
    layout.cd_tail = Bytes(stray, 0xEE);
    return build_zip(layout);
  };
  // A folder entry needs both the trailing '/' and no content; the cases below also try each
  // condition alone.
  const ZipMemberSpec games = member("games/", {});
  const ZipMemberSpec one = member("one.prg", {1, 8, 1});

  Bytes name_with_zero_archive;
  {
    // The explicit length keeps the bytes behind the zero, which a plain literal would lose.
    ZipSpec layout;
    layout.members = {member(std::string("ab\0cd.prg", 9), {1, 8})};
    name_with_zero_archive = build_zip(layout);
  }

  // The sound directory is 2 * 53 = 106 bytes. A cd_size of 106 + 22 leaves 22 bytes after both
  // entries, less than a header, hence the report. An extra_length of 53 on the first entry gives
  // 46 + 7 + 53 = 106, so the walk ends quietly after one name. A name_length of 8 on the second
  // needs 54 of the 53 bytes left. Only the fixed header and the name must fit; an extra field or
  // comment that runs over just ends the walk.
  const OpenCase cases[] = {
      {"sound archive", sound, true, both, nullptr},
      {"0-byte file", {}, false, {}, kCorrupt},
      {"shorter than an ECD", Bytes(21, 0x50), false, {}, kCorrupt},
      {"ECD cut by one byte", cut_ecd, false, {}, kCorrupt},
      {"no signature", no_signature, false, {}, kCorrupt},
      {"random bytes", Bytes(3000, 0x5A), false, {}, kCorrupt},
      {"disk numbers differ", with([](ZipSpec& s) { s.disk_number = 1; }), false, {}, kUnsupported},
      {"directory starts on another disk",
       with([](ZipSpec& s) { s.cd_start_disk = 2; }),
       false,
       {},
       kUnsupported},
      {"both disk numbers 1", with([](ZipSpec& s) { s.disk_number = s.cd_start_disk = 1; }), true,
       both, nullptr},
      {"disk_entries != total_entries",
       with([](ZipSpec& s) { s.disk_entries = 1; }),
       false,
       {},
       kUnsupported},
      {"total_entries 0",
       with([](ZipSpec& s) { s.disk_entries = s.total_entries = 0; }),
       false,
       {},
       kUnsupported},
      {"no members at all", build_zip(ZipSpec{}), false, {}, kUnsupported},
      {"entry counts are not consulted for the walk",
       with([](ZipSpec& s) { s.disk_entries = s.total_entries = 7; }), true, both, nullptr},
      {"cd_size 0", with([](ZipSpec& s) { s.cd_size = 0; }), false, {}, kCorrupt},
      {"cd_size beyond the file", with([](ZipSpec& s) { s.cd_size = 500; }), false, {}, kCorrupt},
      {"cd_size 4 GiB", with([](ZipSpec& s) { s.cd_size = 0xFFFFFFFF; }), false, {}, kCorrupt},
      {"cd_offset beyond the file",
       with([](ZipSpec& s) { s.cd_offset = 0x7FFFFFF0; }),
       false,
       {},
       kCorrupt},
      {"cd_offset 4 GiB", with([](ZipSpec& s) { s.cd_offset = 0xFFFFFFFF; }), false, {}, kCorrupt},
      {"directory reaching into the ECD is read as it stands",
       with([](ZipSpec& s) { s.cd_size = 2 * 53 + 22; }), true, both, kCorrupt},
      {"10 stray bytes after the directory", with([](ZipSpec& s) { s.cd_tail = Bytes(10, 0xEE); }),
       true, both, kCorrupt},
      {"46 stray bytes decode as one more header",
       with([](ZipSpec& s) { s.cd_tail = Bytes(46, 0); }),
       true,
       {"one.prg", "two.prg", ""},
       nullptr},
      {"extra field running past the directory",
       with([](ZipSpec& s) { s.members[1].extra_length = 100; }), true, both, nullptr},
      {"comment running past the directory",
       with([](ZipSpec& s) { s.members[1].comment_length = 0xFFFF; }), true, both, nullptr},
      {"extra field of the first entry swallowing the second",
       with([](ZipSpec& s) { s.members[0].extra_length = 53; }),
       true,
       {"one.prg"},
       nullptr},
      {"name running past the directory",
       with([](ZipSpec& s) { s.members[1].name_length = 8; }),
       true,
       {"one.prg"},
       kCorrupt},
      {"first name running past the directory",
       with([](ZipSpec& s) { s.members[0].name_length = 0xFFFF; }),
       true,
       {},
       kCorrupt},
      {"ECD signature in the comment is taken",
       with([&](ZipSpec& s) { s.comment = fake_comment; }),
       false,
       {},
       kUnsupported},
      {"signature too near the end is ignored",
       with([&](ZipSpec& s) { s.comment = late_signature; }), true, both, nullptr},
      {"1500-byte comment", with([](ZipSpec& s) { s.comment = Bytes(1500, 'c'); }), true, both,
       nullptr},
      {"comment_length larger than the comment",
       with([](ZipSpec& s) { s.comment_length = 0xFFFF; }), true, both, nullptr},
      {"folder entries are passed over",
       members({games, one, member("__MACOSX/", {}), member("games/two.prg", {1, 8})}),
       true,
       {"one.prg", "games/two.prg"},
       nullptr},
      {"only folder entries: nothing to walk",
       members({games, member("a/b/", {})}),
       true,
       {},
       nullptr},
      {"a name ending in '/' that holds bytes is a member",
       members({member("games/", {1, 8, 9})}),
       true,
       {"games/"},
       nullptr},
      {"a name without '/' holding nothing is a member",
       members({member("games", {})}),
       true,
       {"games"},
       nullptr},
      {"a name read up to its zero byte ends in '/'",
       members({member(std::string("games/\0.prg", 11), {}), one}),
       true,
       {"one.prg"},
       nullptr},
      {"a damaged header behind a folder entry is reported",
       members({one, games}, 10),
       true,
       {"one.prg"},
       kCorrupt},
      {"name holding a zero byte",
       name_with_zero_archive,
       true,
       {std::string("ab\0cd.prg", 9)},
       nullptr},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const Walk w = walk_bytes(dir, c.archive);
    const std::string path = (dir.path() / "t.zip").string();
    EXPECT_EQ(w.opened, c.opened);
    EXPECT_EQ(w.names, c.names);
    // Cases without a message require empty output, so an unexpected report fails them too.
    EXPECT_EQ(w.out, c.message != nullptr ? report(path, c.message) : "");
  }
}

TEST(ZipArchive, MissingFileIsAFilesystemProblem) {
  TempDir dir;
  const std::string path = (dir.path() / "none.zip").string();
  const Walk w = walk_file(path);
  EXPECT_FALSE(w.opened);
  EXPECT_EQ(w.out, report(path, "Your filesystem seems to be corrupt, please check it"));
  // The path exists here but is a folder, and it has to give the same report as a missing file.
  dir.make_dir("folder.zip");
  const std::string folder = (dir.path() / "folder.zip").string();
  EXPECT_EQ(walk_file(folder).out,
            report(folder, "Your filesystem seems to be corrupt, please check it"))
      << "a directory is not opened as an archive";
}

TEST(ZipArchive, EcdFoundWhereverItLiesBeforeTheEnd) {
  // Stray bytes behind the record put the signature far from the end, across the boundaries
  // of the backwards search.
  for (size_t stray : {0u, 1000u, 2026u, 65535u, 65536u, 65537u, 70000u, 140000u}) {
    SCOPED_TRACE(stray);
    ZipSpec layout = two_members();
    // The filler 0x4B is the second byte of the signature, so the search meets partial matches
    // throughout but no complete one. The larger counts exceed the 65535 bytes a comment can have,
    // so the search must not stop at that limit.
    layout.after_ecd = Bytes(stray, 0x4B);
    TempDir dir;
    const Walk w = walk_bytes(dir, build_zip(layout));
    EXPECT_TRUE(w.opened) << "ECD " << stray + 22 << " bytes before the end not found";
    EXPECT_EQ(w.names.size(), 2u);
  }
  // Of two records the one nearer to the end wins, wherever it lies; the nearer one here is
  // refused (no entries), the farther one is sound.
  for (size_t distance : {0u, 1u, 65534u, 65535u, 65536u, 65537u, 65540u}) {
    SCOPED_TRACE(distance);
    ZipSpec layout = two_members();
    // The sound record starts 70022 bytes before the end. The nearer one starts at most 65540 + 22
    // = 65562 bytes before it, so it lands in the zeros and leaves the sound record whole.
    layout.after_ecd = Bytes(70000, 0);
    Bytes archive = build_zip(layout);
    // With every field 0 the directory size is 0 as well, which alone would be reported as
    // corrupt. The expected report is the unsupported one, so the entry count has to be judged
    // before the directory size.
    const Bytes nearer = ecd_record(0, 0, 0, 0, 0, 0, 0);
    std::copy(nearer.begin(), nearer.end(),
              archive.end() - 22 - static_cast<std::ptrdiff_t>(distance));
    TempDir dir;
    const Walk w = walk_bytes(dir, archive);
    EXPECT_FALSE(w.opened) << "the record nearer to the end was not the one taken";
    EXPECT_EQ(w.out, report((dir.path() / "t.zip").string(), kUnsupported));
  }
}

// Cuts the archive at every length from 0 up to one byte short of complete, so the end falls once
// at each position within the local headers, the data, the directory and the end record.
TEST(ZipArchive, TruncationSweepNeverReadsOutside) {
  ZipSpec layout = two_members();
  // Three extra bytes give the first member a variable part beyond its name, so some of the cuts
  // fall inside an extra field.
  layout.members[0].extra = {1, 2, 3};
  const Bytes full = build_zip(layout);
  TempDir dir;
  const std::string path = (dir.path() / "t.zip").string();
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    const Walk w =
        walk_bytes(dir, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    // Every prefix loses the ECD's last byte.
    EXPECT_FALSE(w.opened) << "a truncated archive opened";
    // The report has to be the same at every length, including the empty file and the cuts that
    // leave the signature in place but the record incomplete.
    EXPECT_EQ(w.out, report(path, kCorrupt));
  }
}

}  // namespace
}  // namespace quindle::test
