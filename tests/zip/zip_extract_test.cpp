// Member extraction: stored and deflated members, every refusal, and zlib driven in chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"
#include "zip/zip_extract.h"

namespace quindle::test {
namespace {

const char* const kCorrupt = "The zipfile seems to be corrupt, please check it";
const char* const kUnsupported =
    "The format of this zipfile is not supported, please recompress it";

constexpr uint8_t kFill = 0xA5;  // what the buffer holds before extraction, unless it is zeroed

struct Extracted {
  int code = 1;
  uint32_t written = 0;
  Bytes buffer;  // exactly uncompressed_size bytes
  std::string out;
};

// Extracts every member of the archive in turn into a buffer of exactly its stated size, every
// byte `fill` before the call.
std::vector<Extracted> extract_all(const TempDir& dir, const Bytes& archive, uint8_t fill = kFill) {
  dir.write("t.zip", archive);
  std::vector<Extracted> results;
  RecordingSink sink;
  const std::string path = (dir.path() / "t.zip").string();
  std::unique_ptr<ZipArchive> a = zip_open(platform::native().open_file_source(path), path, sink);
  EXPECT_TRUE(sink.messages().empty()) << "the test archive itself did not open";
  if (!a) return results;
  while (const ZipEntry* e = zip_next_entry(*a)) {
    Extracted x;
    // A 0-byte member gets a 1-byte buffer, as the driver gives it, so zlib has an output pointer.
    x.buffer.assign(e->uncompressed_size == 0 ? 1 : e->uncompressed_size, fill);
    const size_t before = sink.messages().size();
    x.code = zip_extract(*a, *e, x.buffer.data(), x.written);
    for (size_t i = before; i < sink.messages().size(); ++i) {
      EXPECT_EQ(sink.messages()[i].stream, Stream::OUT) << "reports go to standard output";
      x.out += sink.messages()[i].bytes;
    }
    EXPECT_LE(x.written, e->uncompressed_size);
    x.buffer.resize(e->uncompressed_size);
    results.push_back(std::move(x));
  }
  zip_close(std::move(a));
  return results;
}

ZipMemberSpec member(uint16_t method, const Bytes& content) {
  ZipMemberSpec m;
  m.name = "m.prg";
  m.method = method;
  m.content = content;
  return m;
}

struct ExtractCase {
  const char* title;
  ZipMemberSpec member;
  int code;
  const char* message;  // nullptr: no report
  Bytes expected;       // what the extraction wrote: the first `written` bytes of the buffer
  bool untouched;       // refused before any byte was read: the buffer is as it was
};

TEST(ZipExtract, MembersAndRefusals) {
  Bytes body;
  for (int i = 0; i < 150; ++i) {
    for (char ch : std::string("10 PRINT \"HELLO\" "))
      body.push_back(static_cast<uint8_t>(ch + i % 7));
  }
  body.resize(3000);
  const Bytes content = make_prg(0x0801, body);
  const Bytes stream = deflate_raw(content);
  ASSERT_LT(stream.size(), content.size());

  auto with = [&](uint16_t method, auto change) {
    ZipMemberSpec m = member(method, content);
    change(m);
    return m;
  };

  const ExtractCase cases[] = {
      {"stored", member(kStored, content), ZIP_OK, nullptr, content, false},
      {"stored ignores version, OS byte and disk",
       with(kStored,
            [](ZipMemberSpec& m) {
              m.version_needed = 45;
              m.os_needed = 3;
              m.disk_start = 4;
            }),
       ZIP_OK, nullptr, content, false},
      {"stored sizes differ: buffer untouched",
       with(kStored, [&](ZipMemberSpec& m) { m.uncompressed_size = 2999; }),
       ZIP_ERR_CORRUPT,
       kCorrupt,
       {},
       true},
      {"0-byte stored member", member(kStored, {}), ZIP_ERR_IO, kCorrupt, {}, true},
      {"stored data cut by the end of the file",
       with(kStored, [&](ZipMemberSpec& m) { m.compressed_size = m.uncompressed_size = 200000; }),
       ZIP_ERR_IO,
       kCorrupt,
       {} /* checked below */,
       false},
      {"deflated", member(kDeflated, content), ZIP_OK, nullptr, content, false},
      {"deflated with version 20", with(kDeflated, [](ZipMemberSpec& m) { m.version_needed = 20; }),
       ZIP_OK, nullptr, content, false},
      {"deflated with version 21", with(kDeflated, [](ZipMemberSpec& m) { m.version_needed = 21; }),
       ZIP_OK, nullptr, content, false},
      {"deflated with version 45 (ZIP64 sizes)",
       with(kDeflated, [](ZipMemberSpec& m) { m.version_needed = 45; }), ZIP_OK, nullptr, content,
       false},
      {"deflated with OS byte 3 (made on Unix)",
       with(kDeflated, [](ZipMemberSpec& m) { m.os_needed = 3; }), ZIP_OK, nullptr, content, false},
      {"deflated with version 45 and OS byte 3",
       with(kDeflated,
            [](ZipMemberSpec& m) {
              m.version_needed = 45;
              m.os_needed = 3;
            }),
       ZIP_OK, nullptr, content, false},
      {"deflated with OS byte 255", with(kDeflated, [](ZipMemberSpec& m) { m.os_needed = 255; }),
       ZIP_OK, nullptr, content, false},
      {"deflated with version 46",
       with(kDeflated, [](ZipMemberSpec& m) { m.version_needed = 46; }),
       ZIP_ERR_UNSUPPORTED,
       kUnsupported,
       {},
       true},
      {"deflated with version 63 and OS byte 3",
       with(kDeflated,
            [](ZipMemberSpec& m) {
              m.version_needed = 63;
              m.os_needed = 3;
            }),
       ZIP_ERR_UNSUPPORTED,
       kUnsupported,
       {},
       true},
      {"deflated on another disk",
       with(kDeflated, [](ZipMemberSpec& m) { m.disk_start = 1; }),
       ZIP_ERR_UNSUPPORTED,
       kUnsupported,
       {},
       true},
      {"method 12",
       with(kStored, [](ZipMemberSpec& m) { m.method = 12; }),
       ZIP_ERR_UNSUPPORTED,
       kUnsupported,
       {},
       true},
      {"deflated compressed_size 0",
       with(kDeflated, [](ZipMemberSpec& m) { m.compressed_size = 0; }),
       ZIP_ERR_CORRUPT,
       kCorrupt,
       {},
       true},
      {"deflated to fewer bytes than stated",
       with(kDeflated, [&](ZipMemberSpec& m) { m.uncompressed_size = 3010; }), ZIP_ERR_CORRUPT,
       kCorrupt, content, false},
      {"deflated to more bytes than stated",
       with(kDeflated, [&](ZipMemberSpec& m) { m.uncompressed_size = 3001; }), ZIP_ERR_CORRUPT,
       kCorrupt, Bytes(content.begin(), content.begin() + 3001), false},
      {"deflate stream cut short in the archive",
       with(kDeflated, [&](ZipMemberSpec& m) { m.compressed_size = 40; }),
       ZIP_ERR_CORRUPT,
       kCorrupt,
       {} /* checked below */,
       false},
      {"not a deflate stream",
       with(kDeflated, [&](ZipMemberSpec& m) { m.data = Bytes(50, 0xFF); }),
       ZIP_ERR_CORRUPT,
       kCorrupt,
       {},
       false},
      {"deflated 0-byte member", member(kDeflated, {}), ZIP_OK, nullptr, {}, false},
      {"recorded CRC wrong", with(kDeflated, [](ZipMemberSpec& m) { m.crc = 0x12345678; }), ZIP_OK,
       nullptr, content, false},
      {"local header lengths differ from the directory's",
       with(kDeflated,
            [](ZipMemberSpec& m) {
              m.local_name = "a/much/longer/local/name.prg";
              m.local_extra = Bytes(33, 0x55);
              m.extra = {1, 2, 3, 4};
            }),
       ZIP_OK, nullptr, content, false},
      {"local header beyond the end of the file",
       with(kStored, [](ZipMemberSpec& m) { m.local_header_offset = 0x00FFFFFF; }),
       ZIP_ERR_IO,
       kCorrupt,
       {},
       true},
      {"local header offset 4 GiB",
       with(kDeflated, [](ZipMemberSpec& m) { m.local_header_offset = 0xFFFFFFFF; }),
       ZIP_ERR_IO,
       kCorrupt,
       {},
       true},
      {"stored compressed_size of 4 GiB",
       with(kStored, [](ZipMemberSpec& m) { m.compressed_size = 0xFFFFFFFF; }),
       ZIP_ERR_CORRUPT,
       kCorrupt,
       {},
       true},
  };
  for (const ExtractCase& c : cases) {
    // Into a zeroed buffer, as the driver's large buffers come, and into one holding kFill.
    for (const uint8_t fill : {uint8_t{0}, kFill}) {
      SCOPED_TRACE(std::string(c.title) + (fill == 0 ? ", zeroed buffer" : ", filled buffer"));
      TempDir dir;
      ZipSpec layout;
      layout.members = {c.member};
      const Bytes archive = build_zip(layout);
      const std::vector<Extracted> got = extract_all(dir, archive, fill);
      ASSERT_EQ(got.size(), 1u);
      const Extracted& x = got[0];
      EXPECT_EQ(x.code, c.code);
      const std::string path = (dir.path() / "t.zip").string();
      EXPECT_EQ(x.out,
                c.message ? "Error in zipfile " + path + "\n" + c.message + "\n" : std::string());
      Bytes expected = c.expected;
      if (std::string(c.title) == "stored data cut by the end of the file") {
        // The single read delivers the rest of the file: the member, the directory and the ECD.
        expected.assign(archive.begin() + 30 + 5, archive.end());
      } else if (std::string(c.title) == "deflate stream cut short in the archive") {
        // What comes out of the 40 bytes (and the one offered behind them) is zlib's affair.
        EXPECT_LT(x.written, content.size());
        expected.assign(x.buffer.begin(), x.buffer.begin() + x.written);
      }
      ASSERT_EQ(x.written, expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), x.buffer.begin()))
          << "the bytes written are not the member's";
      const Bytes behind(x.buffer.begin() + x.written, x.buffer.end());
      if (fill == 0 || c.untouched) {
        EXPECT_EQ(behind, Bytes(behind.size(), fill)) << "changed bytes behind what it wrote";
      }
    }
  }
}

TEST(ZipExtract, ArchiveStaysUsableAfterFailures) {
  const Bytes a = make_prg(0x0801, pattern_bytes(100, 1));
  const Bytes b = make_prg(0x0801, pattern_bytes(5000, 2));
  ZipSpec layout;
  layout.members = {member(kDeflated, a), member(kStored, a), member(kDeflated, b),
                    member(kStored, b)};
  layout.members[0].version_needed = 46;
  layout.members[1].uncompressed_size = 99;
  layout.members[2].data = Bytes(20, 0);  // a stored block header with a bad NLEN
  TempDir dir;
  const std::vector<Extracted> got = extract_all(dir, build_zip(layout));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].code, ZIP_ERR_UNSUPPORTED);
  EXPECT_EQ(got[1].code, ZIP_ERR_CORRUPT);
  EXPECT_EQ(got[2].code, ZIP_ERR_CORRUPT);
  EXPECT_EQ(got[3].code, ZIP_OK) << "a failed extraction left the archive unusable";
  EXPECT_EQ(got[3].buffer, b);
}

// A deflate stream of exactly `stream_length` bytes (one stored block), followed in the
// archive by surplus bytes up to `compressed_size`.
ZipMemberSpec padded_stream(size_t stream_length, uint32_t compressed_size, Bytes& content) {
  content = pattern_bytes(stream_length - 5, 9);
  Bytes data = deflate_stored_blocks(content);
  EXPECT_EQ(data.size(), stream_length);
  data.resize(compressed_size, 0x77);
  ZipMemberSpec m = member(kDeflated, content);
  m.data = data;
  return m;
}

TEST(ZipExtract, SurplusAfterTheStreamIsAcceptedOnlyInTheLastChunk) {
  struct Case {
    const char* title;
    size_t stream_length;
    uint32_t compressed_size;
    int code;
  };
  const Case cases[] = {
      {"no surplus", 10000, 10000, ZIP_OK},
      {"10000 of 16000: surplus in the only chunk", 10000, 16000, ZIP_OK},
      {"10000 of 16384: surplus in the only chunk", 10000, 16384, ZIP_OK},
      {"10000 of 16385: the stream ends in an earlier chunk", 10000, 16385, ZIP_ERR_CORRUPT},
      {"10000 of 20000: the stream ends in an earlier chunk", 10000, 20000, ZIP_ERR_CORRUPT},
      {"20000 of 32768: the stream ends in the last chunk", 20000, 32768, ZIP_OK},
      {"16384 of 16385: one surplus byte in the second chunk", 16384, 16385, ZIP_ERR_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Bytes content;
    ZipSpec layout;
    layout.members = {padded_stream(c.stream_length, c.compressed_size, content)};
    TempDir dir;
    const std::vector<Extracted> got = extract_all(dir, build_zip(layout));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, c.code);
    EXPECT_EQ(got[0].buffer, content) << "the stream itself always inflates whole";
  }
}

TEST(ZipExtract, FortyThousandBytesComeInChunksOf16384_16384_7232) {
  // A 40001-byte stream stated as 40000: the missing last byte is the one offered behind the
  // last chunk, which is what the input buffer still holds there from the chunk before. With
  // chunks of 16384, 16384 and 7232 that is stream byte 16384 + 7232. The stream is one
  // stored block, so each of its bytes after the 5-byte block header is a content byte.
  Bytes content = pattern_bytes(40001 - 5, 21);
  const size_t stale = 16384 + 7232 - 5;  // content index of stream byte 23616
  content.back() = static_cast<uint8_t>(content[stale] ^ 0xFF);
  Bytes data = deflate_stored_blocks(content);
  ASSERT_EQ(data.size(), 40001u);
  data.pop_back();
  ZipMemberSpec m = member(kDeflated, content);
  m.data = data;
  ZipSpec layout;
  layout.members = {m};
  TempDir dir;
  const std::vector<Extracted> got = extract_all(dir, build_zip(layout));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, ZIP_OK) << "the byte behind the last chunk was not offered";
  Bytes expected = content;
  expected.back() = content[stale];
  EXPECT_EQ(got[0].buffer, expected) << "the chunks were not 16384, 16384 and 7232 bytes";

  // The whole 40000-byte member of a compressible stream, for contrast: only the last chunk
  // gets the extra byte, so every earlier chunk is inflated exactly as read.
  const Bytes big = pattern_bytes(200000, 3);
  const Bytes stream = deflate_raw(big, 1);
  ASSERT_GT(stream.size(), 32768u);
  ZipSpec whole;
  whole.members = {member(kDeflated, big)};
  TempDir dir2;
  const std::vector<Extracted> all = extract_all(dir2, build_zip(whole));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, ZIP_OK);
  EXPECT_EQ(all[0].buffer, big);
}

TEST(ZipExtract, AllowanceIsWhatTheArchiveCanHoldPlusOneMember) {
  struct Case {
    int64_t length;
    uint64_t member_limit;
    uint64_t allowance;
  };
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 1032},
      {1000, 256u << 20, 1032000 + (256u << 20)},
      {-1, 7, 7},  // a length that could not be read counts as none
      {std::numeric_limits<int64_t>::max(), 1, kMost},
      {static_cast<int64_t>(kMost / 1032), 0, kMost / 1032 * 1032},
      {static_cast<int64_t>(kMost / 1032), kMost, kMost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(zip_extract_allowance(c.length, c.member_limit), c.allowance);
  }
}

// Walks the archive as the driver does: a member within the allowance is extracted, the others
// are refused. Whether each member was extracted, in directory order.
std::vector<bool> walk_with_allowance(const TempDir& dir, const Bytes& archive,
                                      uint64_t member_limit) {
  dir.write("t.zip", archive);
  std::vector<bool> taken;
  DiscardSink sink;
  const std::string path = (dir.path() / "t.zip").string();
  std::unique_ptr<ZipArchive> a = zip_open(platform::native().open_file_source(path), path, sink);
  EXPECT_NE(a, nullptr);
  if (!a) return taken;
  uint64_t given = 0;
  while (const ZipEntry* e = zip_next_entry(*a)) {
    const bool allowed = zip_may_extract(*a, e->uncompressed_size, member_limit);
    taken.push_back(allowed);
    if (!allowed) continue;
    Bytes buffer(e->uncompressed_size + size_t{1});
    uint32_t written = 0;
    (void)zip_extract(*a, *e, buffer.data(), written);
    given += e->uncompressed_size;
    EXPECT_EQ(a->extracted, given) << "every extraction counts its member's stated size";
  }
  EXPECT_LE(given, zip_extract_allowance(static_cast<int64_t>(archive.size()), member_limit));
  zip_close(std::move(a));
  return taken;
}

std::vector<bool> first_taken(size_t taken, size_t all) {
  std::vector<bool> v(all, false);
  std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(taken), true);
  return v;
}

TEST(ZipExtract, EntriesPointingAtOneMemberStopAtTheAllowance) {
  constexpr uint32_t kMiB = 1u << 20;
  const Bytes zeros(kMiB, 0);
  ZipMemberSpec dense = member(kDeflated, zeros);  // deflate's densest: about 1030 to 1
  dense.name = "z.prg";
  TempDir dir;

  // 64 entries over one 1 MiB member, and a member limit of 1 MiB: the archive's few KiB and
  // the limit hold some of them, never all.
  const Bytes overlapping = overlapping_zip(dense, 64);
  const uint64_t allowance = zip_extract_allowance(static_cast<int64_t>(overlapping.size()), kMiB);
  const size_t fit = static_cast<size_t>(allowance / kMiB);
  ASSERT_GT(fit, 1u);
  ASSERT_LT(fit, 64u);
  EXPECT_EQ(walk_with_allowance(dir, overlapping, kMiB), first_taken(fit, 64));

  // Members that are refused unread count all the same: each still gets a buffer of its size.
  ZipMemberSpec unsupported = dense;
  unsupported.method = 12;
  unsupported.data = Bytes(10, 0);
  unsupported.uncompressed_size = kMiB;
  const Bytes refused = overlapping_zip(unsupported, 200);
  const size_t refused_fit =
      static_cast<size_t>(zip_extract_allowance(static_cast<int64_t>(refused.size()), kMiB) / kMiB);
  ASSERT_LT(refused_fit, 200u);
  EXPECT_EQ(walk_with_allowance(dir, refused, kMiB), first_taken(refused_fit, 200));

  // Eight distinct members at deflate's densest fit even without the member limit.
  ZipSpec sound;
  for (int i = 0; i < 8; ++i) {
    sound.members.push_back(dense);
    sound.members.back().name = std::to_string(i) + ".prg";
  }
  EXPECT_EQ(walk_with_allowance(dir, build_zip(sound), 0), std::vector<bool>(8, true));

  // A member too large for what remains is refused without using any of it: a smaller one
  // behind it still fits.
  ZipSpec mixed;
  mixed.members = {dense, dense, dense};
  mixed.members[1].uncompressed_size = 0xFFFFFFF0;
  EXPECT_EQ(walk_with_allowance(dir, build_zip(mixed), kMiB),
            (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace quindle::test
