// The format registry held to plain references written out by hand: detection as one test
// after another in its fixed order, a factory that constructs each reader itself, and the
// archive test as a match against ".ZIP". Every fixture, every prefix of one and a seeded
// sweep of random buffers must come out the same: type, reader, files, error bits, messages
// and the buffer as the walk leaves it.
#include "image/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "image/crt.h"
#include "image/d64.h"
#include "image/factory.h"
#include "image/g64.h"
#include "image/p00.h"
#include "image/prg.h"
#include "image/t64.h"
#include "support/crt_builder.h"
#include "support/d64_builder.h"
#include "support/g64_builder.h"
#include "support/program_builders.h"
#include "support/t64_builder.h"

namespace quindle::test {
namespace {

// The length check comes before memcmp, so a buffer shorter than the signature gives false and is
// never read past its end.
bool begins_with(const Bytes& buffer, const char* text) {
  const size_t n = std::strlen(text);
  return buffer.size() >= n && std::memcmp(buffer.data(), text, n) == 0;
}

// The first match wins, so the order matters: "C64" is itself the start of the three longer
// signatures and has to come after them, or "C64File" would be taken for a T64. IMAGE_G64 and
// IMAGE_ZIP are never returned; a caller has to ask for those by type code.
ImageType reference_detect(const Bytes& buffer) {
  if (buffer.size() >= 2 && buffer[0] == 0x01 && buffer[1] == 0x08) return IMAGE_PRG;
  if (begins_with(buffer, "C64 CARTRIDGE")) return IMAGE_CRT;
  if (begins_with(buffer, "C64File")) return IMAGE_P00;
  if (begins_with(buffer, "C64-TAPE-RAW")) return IMAGE_TAP;
  if (begins_with(buffer, "C64")) return IMAGE_T64;
  // The size test needs at least 91802 bytes and also keeps both index reads inside the buffer.
  // The two bytes open track 18 sector 0 and link to track 18 (0x12) sector 1.
  if (buffer.size() > 91801 && buffer[91392] == 0x12 && buffer[91393] == 0x01) return IMAGE_D64;
  return IMAGE_UNKNOWN;
}

template <typename Reader>
std::unique_ptr<CImage> construct(uint8_t* buffer, uint32_t size, MessageSink& sink) {
  // A reader that reports no buffers is dropped, so the caller sees null just as for a type
  // without a reader.
  std::unique_ptr<CImage> reader = std::make_unique<Reader>(buffer, size, sink);
  if (!reader->has_buffers()) reader.reset();
  return reader;
}

// The reader is handed a pointer into `buffer`, so the buffer has to outlive it and must not be
// resized meanwhile. For a G64 the buffer's content is changed as well.
std::unique_ptr<CImage> reference_create(ImageType type, Bytes& buffer, MessageSink& sink) {
  const auto size = static_cast<uint32_t>(buffer.size());
  // Any negative code asks for detection, not just one particular value; the tests pass -2 as well
  // as -1.
  if (type < 0) type = reference_detect(buffer);
  switch (type) {
    case IMAGE_D64:
      return construct<CImageD64>(buffer.data(), size, sink);
    case IMAGE_T64:
      return construct<CImageT64>(buffer.data(), size, sink);
    case IMAGE_PRG:
    case IMAGE_TAP:
      return construct<CImagePRG>(buffer.data(), size, sink);
    case IMAGE_P00:
      return construct<CImageP00>(buffer.data(), size, sink);
    case IMAGE_CRT:
      return construct<CImageCRT>(buffer.data(), size, sink);
    case IMAGE_G64: {
      // The conversion goes to a scratch buffer first, so a failed one (n == 0) leaves the
      // caller's bytes as they were. The result is then copied back because `converted` dies with
      // this block while the reader goes on reading. The reader gets n as its size, so the old
      // bytes behind n are not part of its image but still show in the buffer comparison.
      Bytes converted(buffer.size());
      const uint32_t n = g64_to_d64(buffer.data(), converted.data(), size);
      if (n == 0) return nullptr;
      std::memcpy(buffer.data(), converted.data(), n);
      return construct<CImageD64>(buffer.data(), n, sink);
    }
    default:
      return nullptr;
  }
}

// Everything a walk shows, the buffer as the walk left it included.
struct Walk {
  // Stays false when the factory gave no reader; the reader name, size, files and error bits then
  // keep their defaults, while messages and buffer are still recorded.
  bool made = false;
  std::string reader;
  uint32_t image_size = 0;
  std::vector<Bytes> files;
  uint32_t error_flags = 0;
  std::vector<Message> messages;
  Bytes buffer_after;

  bool operator==(const Walk&) const = default;
};

// Takes the buffer by value, so each walk works on its own copy: what one reader writes can't
// reach the other walk or the caller's original.
template <typename Make>
Walk walk_with(Bytes buffer, Make make) {
  Walk w;
  RecordingSink sink;
  {
    // The inner block destroys the reader before the messages are taken and before the buffer it
    // points into is moved away.
    std::unique_ptr<CImage> reader = make(buffer, sink);
    if (reader) {
      w.made = true;
      // CImage has virtual functions, so typeid of the dereferenced pointer names the concrete
      // reader, not the base class.
      w.reader = typeid(*reader).name();
      w.image_size = reader->image_size;
      uint32_t length = 0;
      // A bound on the walk: a reader that never ended would fail here instead of hanging.
      while (w.files.size() <= buffer.size()) {
        const uint8_t* file = reader->next_file(length);
        if (file == nullptr) break;
        // The bytes are copied at once, since a reader may reuse one file buffer for every file it
        // returns.
        w.files.emplace_back(file, file + length);
      }
      // Read only after the last call, so bits raised anywhere in the walk are included.
      w.error_flags = reader->error_flags;
    }
  }
  w.messages = sink.take();
  w.buffer_after = std::move(buffer);
  return w;
}

Walk registry_walk(ImageType type, const Bytes& buffer) {
  return walk_with(buffer, [type](Bytes& b, MessageSink& sink) {
    return create_image(type, b.data(), static_cast<uint32_t>(b.size()), sink);
  });
}

Walk reference_walk(ImageType type, const Bytes& buffer) {
  return walk_with(buffer,
                   [type](Bytes& b, MessageSink& sink) { return reference_create(type, b, sink); });
}

// The terminating zero is left out, so text("C64") is exactly three bytes.
Bytes text(const char* t) {
  return Bytes(t, t + std::strlen(t));
}

T64Slot tape_slot(uint32_t offset, uint16_t start, const char* name) {
  T64Slot slot;
  slot.data_offset = offset;
  slot.start_address = start;
  slot.name = name;
  return slot;
}

// One clean or damaged image of every format the builders make, and some that are none.
std::vector<Bytes> fixtures() {
  const Bytes prg = make_prg(0x0801, pattern_bytes(300, 1));
  Bytes tap = text("C64-TAPE-RAW");
  tap.insert(tap.end(), 64, 0x30);
  D64Builder disk;
  disk.add_file("ONE", pattern_bytes(700, 2));
  disk.add_file("TWO", pattern_bytes(40, 3));
  const Bytes d64 = disk.build();
  D64Builder looping;
  looping.add_file("LOOP", pattern_bytes(100, 5));
  looping.loop_directory();
  G64Builder spoiled(d64);
  spoiled.spoil_checksum({18, 1});
  // The second slot's data starts where the first one's ends: 160 + 240 = 400.
  const Bytes t64 = T64Builder()
                        .dir_size(2)
                        .slot(tape_slot(160, 0x0801, "FIRST"))
                        .slot(tape_slot(400, 0xC000, "SECOND"))
                        .data(160, pattern_bytes(240, 6))
                        .data(400, pattern_bytes(100, 7))
                        .build();
  const Bytes t64_past_end = T64Builder().slot(tape_slot(90, 0x0801, "LONG")).size(120).build();
  const Bytes crt = CrtBuilder()
                        .name("QUINDLE")
                        .chip(CrtChip{pattern_bytes(8192, 8), {}, {}})
                        .chip(CrtChip{pattern_bytes(100, 9), {}, {}})
                        .build();
  return {
      {},
      {0x01},
      prg,
      make_prg(0xC000, pattern_bytes(40, 10)),
      make_p00("GAME", prg),
      tap,
      t64,
      t64_past_end,
      crt,
      d64,
      disk.build_with_error_bytes(5),
      looping.build(),
      D64Builder(40).build(),
      G64Builder(d64).build(),
      spoiled.build(),
      pattern_bytes(1000, 11),
      text("C64"),
  };
}

// A seeded sweep around every signature: each one whole, cut short or with a byte changed,
// in buffers of sizes on both sides of the D64 test, with or without its link bytes.
std::vector<Bytes> random_buffers(size_t count) {
  // No head holds a zero byte, so strlen gives the full length of the binary ones too.
  const char* const heads[] = {
      "",
      "\x01\x08",
      "\x01",
      "\x08\x01",
      "C",
      "C6",
      "C64",
      "c64",
      "C64 ",
      "C64 CARTRIDG",
      "C64 CARTRIDGE",
      "c64 cartridge",
      "C64File",
      "C64Fil",
      "C64file",
      "C64-TAPE-RA",
      "C64-TAPE-RAW",
      "C64S tape image file",
  };
  // 91393 bytes cut off the second link byte, 91394 hold both, 91801 is the last size the D64 test
  // refuses and 91802 the first it accepts.
  const size_t large_sizes[] = {91392, 91393, 91394, 91801, 91802, 91803, 174848, 175531};
  // The fixed seed gives the same buffers on every run, so a failing index can be reproduced. A
  // smaller count yields the first buffers of a larger one.
  std::mt19937 random(29);
  std::vector<Bytes> buffers;
  for (size_t i = 0; i < count; ++i) {
    const char* head = heads[random() % std::size(heads)];
    const size_t head_length = std::strlen(head);
    size_t size = head_length + random() % 24;
    if (random() % 8 == 0) size = large_sizes[random() % std::size(large_sizes)];
    // About one buffer in sixteen is cut to less than its head, 0 to head_length - 1 bytes, even
    // if a large size was just chosen. The check for an empty head avoids a modulo by zero.
    if (random() % 16 == 0 && head_length > 0) size = random() % head_length;
    Bytes buffer(size, 0);
    if (random() % 2 == 0) {
      for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
    }
    // Copied after the random fill, which would otherwise overwrite the signature; min covers
    // heads that were cut short.
    std::copy_n(head, std::min(size, head_length), buffer.begin());
    // The XOR value is 1 to 255 and never 0, so the chosen byte really changes.
    if (size > 0 && random() % 8 == 0)
      buffer[random() % size] ^= static_cast<uint8_t>(1 + random() % 255);
    // Three in four of the buffers long enough get link bytes, and each of the two is wrong one
    // time in eight, so near misses occur beside real matches.
    if (size >= 91394 && random() % 4 != 0) {
      buffer[91392] = random() % 8 == 0 ? 0x13 : 0x12;
      buffer[91393] = random() % 8 == 0 ? 0x00 : 0x01;
    }
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

TEST(FormatRegistry, DetectsEveryBufferAsTheFixedOrderOfTestsDoes) {
  std::vector<Bytes> buffers = fixtures();
  // Every prefix up to the longest signature, and every length around the D64 test.
  for (const Bytes& fixture : fixtures()) {
    // The longest signature has 13 bytes, so 24 goes well past it. The whole fixture is already in
    // the list, hence n < size.
    for (size_t n = 0; n <= 24 && n < fixture.size(); ++n)
      buffers.emplace_back(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t n : {91393u, 91394u, 91801u, 91802u}) {
      if (n < fixture.size())
        buffers.emplace_back(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  const std::vector<Bytes> random = random_buffers(3000);
  buffers.insert(buffers.end(), random.begin(), random.end());
  // Indexed by type code, so every detection result has to lie between 0 and IMAGE_ZIP.
  size_t detected[IMAGE_ZIP + 1] = {};
  for (size_t i = 0; i < buffers.size(); ++i) {
    const Bytes& b = buffers[i];
    const ImageType expected = reference_detect(b);
    ASSERT_EQ(detect_image_type(b.data(), static_cast<uint32_t>(b.size())), expected)
        << "buffer " << i << " of " << b.size() << " bytes";
    ++detected[expected];
  }
  // The sweep is worth something only when it reaches every outcome.
  for (ImageType type :
       {IMAGE_UNKNOWN, IMAGE_D64, IMAGE_T64, IMAGE_PRG, IMAGE_P00, IMAGE_CRT, IMAGE_TAP}) {
    EXPECT_GT(detected[type], 10u) << "type " << type;
  }
}

TEST(FormatRegistry, MakesTheReaderOfEveryTypeCodeAsAHandWrittenFactoryDoes) {
  std::vector<Bytes> buffers = fixtures();
  const std::vector<Bytes> random = random_buffers(200);
  buffers.insert(buffers.end(), random.begin(), random.end());
  for (size_t i = 0; i < buffers.size(); ++i) {
    // Runs from negative codes, which ask for detection, to two codes past the last format, where
    // both factories must give no reader.
    for (ImageType type = -2; type <= IMAGE_ZIP + 2; ++type) {
      SCOPED_TRACE(testing::Message()
                   << "buffer " << i << " of " << buffers[i].size() << " bytes, type " << type);
      const Walk expected = reference_walk(type, buffers[i]);
      const Walk got = registry_walk(type, buffers[i]);
      // Compared field by field so that a failure names what differs; the trace adds the buffer
      // and the type.
      ASSERT_EQ(got.made, expected.made);
      ASSERT_EQ(got.reader, expected.reader);
      ASSERT_EQ(got.image_size, expected.image_size);
      ASSERT_EQ(got.files, expected.files);
      ASSERT_EQ(got.error_flags, expected.error_flags);
      ASSERT_EQ(got.messages, expected.messages);
      ASSERT_TRUE(got.buffer_after == expected.buffer_after) << "the buffer after the walk";
    }
  }
}

// The driver takes the bytes behind a short read or extraction as zeros without looking at
// them; that holds only while the reader leaves the buffer alone, as its row promises.
TEST(FormatRegistry, AReaderThatDoesNotSayItWritesLeavesItsBufferAlone) {
  std::vector<Bytes> buffers = fixtures();
  const std::vector<Bytes> random = random_buffers(300);
  buffers.insert(buffers.end(), random.begin(), random.end());
  for (const ImageFormat& format : image_formats()) {
    // Rows without a factory have no reader to run, and those that declare writes are exempt from
    // the promise.
    if (format.make == nullptr || format.writes_buffer()) continue;
    for (size_t i = 0; i < buffers.size(); ++i) {
      SCOPED_TRACE(testing::Message() << format.extension << " over buffer " << i);
      // The type is forced on every buffer, so each reader also meets content of other formats.
      const Walk w = registry_walk(format.type, buffers[i]);
      ASSERT_TRUE(w.buffer_after == buffers[i]);
    }
  }
}

TEST(FormatRegistry, RowsGiveTheExtensionTableAndTheTypeCodes) {
  const std::vector<std::string> expected = {"????", ".D64", ".T64", ".PRG", ".P00",
                                             ".CRT", ".G64", ".TAP", ".ZIP", ""};
  std::vector<std::string> table;
  // The empty string ends the table and is stored before the break, so it's compared as the last
  // expected entry.
  for (size_t slot = 0; slot < expected.size() + 5; ++slot) {
    table.emplace_back(extension_table[slot]);
    if (table.back().empty()) break;
  }
  EXPECT_EQ(table, expected);
  // The type code doubles as the index into extension_table, so rows and table have to keep the
  // same order.
  for (ImageType type = IMAGE_D64; type <= IMAGE_ZIP; ++type) {
    ASSERT_NE(image_format(type), nullptr);
    EXPECT_EQ(image_format(type)->type, type);
    EXPECT_STREQ(image_format(type)->extension, extension_table[type]);
  }
  for (ImageType type : {IMAGE_DETECT, IMAGE_UNKNOWN, IMAGE_ZIP + 1}) {
    EXPECT_EQ(image_format(type), nullptr) << "type " << type;
  }
  const Bytes prg = make_prg(0x0801, {});
  // Rows are compared by address: detection must return the very row that the type code looks up.
  // The program has no data, so its two bytes are just the address 0x0801, low byte first; with
  // one byte the PRG test can't match.
  EXPECT_EQ(resolve_format(IMAGE_DETECT, prg.data(), 2), image_format(IMAGE_PRG));
  EXPECT_EQ(resolve_format(IMAGE_DETECT, prg.data(), 1), nullptr) << "undetectable";
  EXPECT_EQ(resolve_format(IMAGE_G64, prg.data(), 2), image_format(IMAGE_G64))
      << "a type code is taken as it is, whatever the content";
}

TEST(FormatRegistry, AnExtensionNamesAnArchiveByThePrefixRuleAgainstZip) {
  // Only the shorter of the two lengths is compared, ignoring case, so "." and ".zipx" both match.
  // The empty extension is the exception and names no archive.
  for (const char* extension : {".zip", ".ZIP", ".Zip", ".z", ".zi", ".zipx", "."}) {
    EXPECT_TRUE(archive_extension(extension)) << extension;
  }
  for (const char* extension : {"", ".zap", ".d64", ".tap", "zip", ".z1p"}) {
    EXPECT_FALSE(archive_extension(extension)) << extension;
  }
  // Every extension of up to four letters from the ones that matter.
  const std::string letters = ".zZiIpPxd6";
  std::vector<std::string> extensions = {""};
  for (size_t length = 1; length <= 4; ++length) {
    // Taken before the loop because push_back grows the list. Only strings one letter shorter are
    // extended, so none appears twice: 1 + 10 + 100 + 1000 + 10000 = 11111 in all.
    const size_t before = extensions.size();
    for (size_t i = 0; i < before; ++i) {
      if (extensions[i].size() + 1 != length) continue;
      for (char c : letters) extensions.push_back(extensions[i] + c);
    }
  }
  for (const std::string& extension : extensions) {
    EXPECT_EQ(archive_extension(extension.c_str()), extension_match(extension.c_str(), ".ZIP") != 0)
        << "'" << extension << "'";
  }
}

}  // namespace
}  // namespace quindle::test
