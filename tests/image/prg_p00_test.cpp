/*
 * Checks the two readers that yield at most one file: one hands out the whole buffer, the other
 * what follows a 26-byte header. The cases choose the reader by type, walk it to its end and
 * compare the copied bytes and the error flags. A buffer with nothing to yield gives no file and
 * sets no flag.
 */
#include <gtest/gtest.h>

#include <memory>

#include "image/factory.h"
#include "image/p00.h"
#include "image/prg.h"
#include "support/program_builders.h"
#include "support/reader_walk.h"

namespace quindle {
namespace {

// Where the readers made here write their messages, which these cases do not look at.
DiscardSink discard;

struct Walk {
  std::vector<std::vector<uint8_t>> files;
  uint32_t error_flags = 0;
};

Walk walk(ImageType type, std::vector<uint8_t>& buffer) {
  const test::ReaderWalk r = test::walk_reader(type, buffer, 2);
  // The helper returns a value, so it can't use the ASSERT macros, which return from a void
  // function; a failed check is recorded and the walk's result still goes back.
  EXPECT_TRUE(r.made);
  EXPECT_LE(r.files.size(), 1u) << "these readers yield at most one file";
  Walk w;
  for (const test::YieldedFile& f : r.files) w.files.push_back(f.bytes);
  w.error_flags = r.error_flags;
  return w;
}

TEST(PrgReader, YieldsTheWholeBufferOnce) {
  for (ImageType type : {IMAGE_PRG, IMAGE_TAP}) {
    std::vector<uint8_t> prg = test::make_prg(0x0801, test::pattern_bytes(300, 1));
    const Walk w = walk(type, prg);
    ASSERT_EQ(w.files.size(), 1u);
    EXPECT_EQ(w.files[0], prg) << "the load address is part of the file";
    EXPECT_EQ(w.error_flags, 0u);
  }
}

TEST(PrgReader, EmptyBufferYieldsNothing) {
  std::vector<uint8_t> empty;
  const Walk w = walk(IMAGE_PRG, empty);
  EXPECT_TRUE(w.files.empty());
  EXPECT_EQ(w.error_flags, 0u);
}

// The file is the size less 26: 27 bytes give one byte, 500 give 474, and a bare header gives no
// file rather than an empty one. The content is plain pattern bytes, as the type is named by the
// caller.
TEST(P00Reader, YieldsEverythingBehindTheHeader) {
  struct Case {
    size_t size;
    size_t expected_file;  // 0: no file
  };
  const Case cases[] = {{0, 0}, {25, 0}, {26, 0}, {27, 1}, {28, 2}, {500, 474}};
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer = test::pattern_bytes(c.size, 3);
    const Walk w = walk(IMAGE_P00, buffer);
    if (c.expected_file == 0) {
      EXPECT_TRUE(w.files.empty()) << c.size << " bytes";
    } else {
      ASSERT_EQ(w.files.size(), 1u) << c.size << " bytes";
      EXPECT_EQ(w.files[0], std::vector<uint8_t>(buffer.begin() + 26, buffer.end()))
          << c.size << " bytes";
    }
    EXPECT_EQ(w.error_flags, 0u);
  }
}

TEST(P00Reader, LabelPointsAtTheNameField) {
  // Both pointers are checked before a file is asked for, so they must be set by the constructor.
  std::vector<uint8_t> p00 = test::make_p00("GAME", test::make_prg(0x0801, {9}));
  CImageP00 reader(p00.data(), static_cast<uint32_t>(p00.size()), discard);
  EXPECT_EQ(reader.image_label, p00.data() + 8);
  EXPECT_EQ(reader.file_start, p00.data());
}

}  // namespace
}  // namespace quindle
