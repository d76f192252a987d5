// Member extraction: stored and deflated members, every refusal, and zlib driven in chunks.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"
#include "zip/zip_extract.h"

namespace quindle::test {
namespace {

const char* const kCorrupt = "The zipfile seems to be corrupt, please check it";
const char* const kUnsupported =
    "The format of this zipfile is not supported, please recompress it";

constexpr uint8_t kFill = 0xA5;  // what the buffer holds before extraction

struct Extracted {
  int code = 1;
  Bytes buffer;  // exactly uncompressed_size bytes
  std::string out;
};

// Extracts every member of the archive in turn into a buffer of exactly its stated size.
std::vector<Extracted> extract_all(const TempDir& dir, const Bytes& archive) {
  dir.write("t.zip", archive);
  std::vector<Extracted> results;
  RecordingSink sink;
  std::unique_ptr<ZipArchive> a = zip_open((dir.path() / "t.zip").string(), sink);
  EXPECT_TRUE(sink.messages().empty()) << "the test archive itself did not open";
  if (!a) return results;
  while (const ZipEntry* e = zip_next_entry(*a)) {
    Extracted x;
    // A 0-byte member gets a 1-byte buffer, as the driver gives it, so zlib has an output pointer.
    x.buffer.assign(e->uncompressed_size == 0 ? 1 : e->uncompressed_size, kFill);
    const size_t before = sink.messages().size();
    x.code = zip_extract(*a, *e, x.buffer.data());
    for (size_t i = before; i < sink.messages().size(); ++i) {
      EXPECT_EQ(sink.messages()[i].stream, Stream::OUT) << "reports go to standard output";
      x.out += sink.messages()[i].bytes;
    }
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

Bytes filled(size_t n) {
  return Bytes(n, kFill);
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ExtractCase {
  const char* title;
  ZipMemberSpec member;
  int code;
  const char* message;  // nullptr: no report
  Bytes expected;       // the whole buffer after the call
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
      {"stored", member(kStored, content), ZIP_OK, nullptr, content},
      {"stored ignores version, OS byte and disk",
       with(kStored,
            [](ZipMemberSpec& m) {
              m.version_needed = 45;
              m.os_needed = 3;
              m.disk_start = 4;
            }),
       ZIP_OK, nullptr, content},
      {"stored sizes differ: buffer untouched",
       with(kStored, [&](ZipMemberSpec& m) { m.uncompressed_size = 2999; }), ZIP_ERR_CORRUPT,
       kCorrupt, filled(2999)},
      {"0-byte stored member", member(kStored, {}), ZIP_ERR_IO, kCorrupt, {}},
      {"stored data cut by the end of the file",
       with(kStored, [&](ZipMemberSpec& m) { m.compressed_size = m.uncompressed_size = 200000; }),
       ZIP_ERR_IO,
       kCorrupt,
       {}},  // checked below
      {"deflated", member(kDeflated, content), ZIP_OK, nullptr, content},
      {"deflated with version 20", with(kDeflated, [](ZipMemberSpec& m) { m.version_needed = 20; }),
       ZIP_OK, nullptr, content},
      {"deflated with version 21", with(kDeflated, [](ZipMemberSpec& m) { m.version_needed = 21; }),
       ZIP_ERR_UNSUPPORTED, kUnsupported, filled(content.size())},
      {"deflated with OS byte 3", with(kDeflated, [](ZipMemberSpec& m) { m.os_needed = 3; }),
       ZIP_ERR_UNSUPPORTED, kUnsupported, filled(content.size())},
      {"deflated on another disk", with(kDeflated, [](ZipMemberSpec& m) { m.disk_start = 1; }),
       ZIP_ERR_UNSUPPORTED, kUnsupported, filled(content.size())},
      {"method 12", with(kStored, [](ZipMemberSpec& m) { m.method = 12; }), ZIP_ERR_UNSUPPORTED,
       kUnsupported, filled(content.size())},
      {"deflated compressed_size 0",
       with(kDeflated, [](ZipMemberSpec& m) { m.compressed_size = 0; }), ZIP_ERR_CORRUPT, kCorrupt,
       filled(content.size())},
      {"deflated to fewer bytes than stated",
       with(kDeflated, [&](ZipMemberSpec& m) { m.uncompressed_size = 3010; }), ZIP_ERR_CORRUPT,
       kCorrupt, concat(content, filled(8))},
      {"deflated to more bytes than stated",
       with(kDeflated, [&](ZipMemberSpec& m) { m.uncompressed_size = 3001; }), ZIP_ERR_CORRUPT,
       kCorrupt, Bytes(content.begin(), content.begin() + 3001)},
      {"deflate stream cut short in the archive",
       with(kDeflated, [&](ZipMemberSpec& m) { m.compressed_size = 40; }),
       ZIP_ERR_CORRUPT,
       kCorrupt,
       {}},
      {"not a deflate stream", with(kDeflated, [&](ZipMemberSpec& m) { m.data = Bytes(50, 0xFF); }),
       ZIP_ERR_CORRUPT, kCorrupt, filled(content.size())},
      {"deflated 0-byte member", member(kDeflated, {}), ZIP_OK, nullptr, {}},
      {"recorded CRC wrong", with(kDeflated, [](ZipMemberSpec& m) { m.crc = 0x12345678; }), ZIP_OK,
       nullptr, content},
      {"local header lengths differ from the directory's",
       with(kDeflated,
            [](ZipMemberSpec& m) {
              m.local_name = "a/much/longer/local/name.prg";
              m.local_extra = Bytes(33, 0x55);
              m.extra = {1, 2, 3, 4};
            }),
       ZIP_OK, nullptr, content},
      {"local header beyond the end of the file",
       with(kStored, [](ZipMemberSpec& m) { m.local_header_offset = 0x00FFFFFF; }), ZIP_ERR_IO,
       kCorrupt, filled(content.size())},
      {"local header offset 4 GiB",
       with(kDeflated, [](ZipMemberSpec& m) { m.local_header_offset = 0xFFFFFFFF; }), ZIP_ERR_IO,
       kCorrupt, filled(content.size())},
      {"stored compressed_size of 4 GiB",
       with(kStored, [](ZipMemberSpec& m) { m.compressed_size = 0xFFFFFFFF; }), ZIP_ERR_CORRUPT,
       kCorrupt, filled(content.size())},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    ZipSpec layout;
    layout.members = {c.member};
    const Bytes archive = build_zip(layout);
    const std::vector<Extracted> got = extract_all(dir, archive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, c.code);
    const std::string path = (dir.path() / "t.zip").string();
    EXPECT_EQ(got[0].out,
              c.message ? "Error in zipfile " + path + "\n" + c.message + "\n" : std::string());
    if (std::string(c.title) == "stored data cut by the end of the file") {
      // The single read delivers the rest of the file: the member, the directory and the ECD.
      const Bytes rest(archive.begin() + 30 + 5, archive.end());
      ASSERT_EQ(got[0].buffer.size(), 200000u);
      EXPECT_TRUE(std::equal(rest.begin(), rest.end(), got[0].buffer.begin()));
      EXPECT_EQ(got[0].buffer[rest.size()], kFill) << "wrote past what was read";
    } else if (std::string(c.title) == "deflate stream cut short in the archive") {
      EXPECT_EQ(got[0].buffer.size(), content.size());
      EXPECT_NE(got[0].buffer, content);
    } else {
      EXPECT_EQ(got[0].buffer, c.expected);
    }
  }
}

TEST(ZipExtract, ArchiveStaysUsableAfterFailures) {
  const Bytes a = make_prg(0x0801, pattern_bytes(100, 1));
  const Bytes b = make_prg(0x0801, pattern_bytes(5000, 2));
  ZipSpec layout;
  layout.members = {member(kDeflated, a), member(kStored, a), member(kDeflated, b),
                    member(kStored, b)};
  layout.members[0].version_needed = 21;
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

}  // namespace
}  // namespace quindle::test
