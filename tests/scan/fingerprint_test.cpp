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
#include "support/e2e.h"
#include "support/forwarding.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

const SystemProfile PROFILE{"C64.dat", "C64have.dat", "C64miss.txt", &create_image,
                            extension_table};

// The fingerprint step over the files held in `disk`.
ImageFingerprint fingerprint_in(MemoryFiles& disk, const std::string& name,
                                const std::string* directory, const SystemProfile& profile,
                                const BufferGate& gate = {}) {
  ScanContext context(profile, disk);
  context.gate = gate;
  platform::DirEntry entry;
  // Only the name is set, and the other entry fields keep their defaults. A file is found in disk
  // under the directory followed by the name, so "coll/" and "x.zip" reach the key "coll/x.zip",
  // while a null directory leaves the bare name as the key.
  entry.name = name;
  return fingerprint_image(entry, directory, context);
}

// The method and the stated size keep the defaults of ZipMemberSpec. A test that needs a header
// disagreeing with its content changes the returned spec before it goes into the layout.
ZipMemberSpec member(const std::string& name, const Bytes& content) {
  ZipMemberSpec m;
  m.name = name;
  m.content = content;
  return m;
}

TEST(FingerprintStep, RecordsMessagesOfBothStreamsInOrderAndPrintsNothing) {
  const Bytes prg = make_prg(0x0801, pattern_bytes(200, 1));
  ZipSpec layout;
  ZipMemberSpec damaged = member("short.prg", prg);
  damaged.uncompressed_size = static_cast<uint32_t>(prg.size() + 100);  // more than is stored
  // The order of the members fixes the order of the expected messages: the missing extension of
  // GAME warns on ERR before the damaged second member reports on OUT. The third member shows that
  // the walk goes on after the damage.
  layout.members = {member("GAME", prg), damaged, member("late.prg", prg)};
  MemoryFiles disk;
  const std::string directory = "coll/";
  disk.files["coll/x.zip"] = build_zip(layout);

  // The capture has to exist before the step runs, or text printed by the step would escape the
  // two checks below.
  ConsoleCapture console;
  const ImageFingerprint image = fingerprint_in(disk, "x.zip", &directory, PROFILE);
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), "");

  EXPECT_EQ(image.name, "x.zip");
  EXPECT_EQ(image.path, "coll/x.zip");
  EXPECT_TRUE(image.opened);
  EXPECT_EQ(image.status, IMAGE_HANDLED);
  const std::vector<Message> expected = {
      {Stream::ERR, "Wrn: GAME has no extension in zipfile x.zip\n"},
      {Stream::OUT,
       "Error in zipfile coll/x.zip\nThe zipfile seems to be corrupt, please check it\n"},
  };
  EXPECT_EQ(image.messages, expected);
  // The short member is walked all the same (its damage is the extraction's to test).
  crc32_init_table();
  // The three members share one content, so a single CRC serves for values 0 and 2. Value 1 is
  // left uncompared because its member states 100 bytes more than it stores.
  const uint32_t crc = crc32_update(prg.data(), prg.size(), 0, 0);
  // This is an assertion because the lines after it index the vector up to 2, which must not
  // happen on a shorter one.
  ASSERT_EQ(image.fingerprint.size(), 3u);
  EXPECT_EQ(image.fingerprint[0], crc);
  EXPECT_EQ(image.fingerprint[2], crc);
  EXPECT_EQ(image.file_count, 3u);
}

// It has the signature of a profile's factory and finds no reader whatever the bytes are, which
// lets a valid image reach the IMAGE_NO_READER outcome.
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
  // Only the factory differs from PROFILE. The extension table stays, so a.prg and b.zip are still
  // opened before the missing reader shows.
  SystemProfile readerless = PROFILE;
  readerless.factory = &no_reader;

  struct Case {
    const char* what;
    const char* name;
    const SystemProfile* profile;
    bool opened;
    int status;
    std::string err;
  };
  // Not opened does not mean a status of its own: a missing file and a foreign extension both end
  // as IMAGE_HANDLED. The file noext is not in the disk either, so its case ends unopened with the
  // warning as its one message.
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
    // The texts are joined into one string, so the stream of each message is checked here;
    // otherwise a message sent to OUT would pass as an error text.
    for (const Message& m : image.messages) {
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
  ZipMemberSpec huge = member("huge.prg", Bytes(10, 4));
  huge.uncompressed_size = IMAGE_SIZE_LIMIT + 1;  // gets no buffer, so holds no budget
  layout.members.push_back(huge);
  disk.files["b.zip"] = build_zip(layout);

  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
  };
  // The sizes are those handed to the gate, in member order. For b.zip the 40 bytes of notes.txt
  // and the oversized claim of huge.prg must both be absent, leaving 300 and 5000.
  const Case cases[] = {
      {"a.prg", {1234}},
      {"b.zip", {300, 5000}},  // the member outside the table is never extracted
      {"gone.prg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> seen;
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
    ++key_checks;
    return key;
  }
  // The clock moves before it is read, so a step of 300 gives 300, 600, 900 and a step of 0 stands
  // still.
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
  // With nothing asked, the key is looked at once for each of the three members. A pending key is
  // found at the first look, so that count stays at 1, and a step of 1 ms leaves too little time
  // on the clock for a look at all.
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
    // Each case gets its own disk, because the clock and key_checks keep adding up over the life
    // of the object.
    StoppingFiles disk;
    disk.files["x.zip"] = build_zip(layout);
    disk.signalled = c.signalled;
    disk.key = c.key;
    disk.step = c.step;
    ScanContext context(PROFILE, disk);
    context.watch_keys = c.watch_keys;
    platform::DirEntry entry;
    entry.name = "x.zip";
    const ImageFingerprint image = fingerprint_image(entry, nullptr, context);
    EXPECT_EQ(image.interrupted, c.interrupted);
    // An interrupted image must carry no values at all, since a partial list could pass for the
    // fingerprint of a smaller archive.
    EXPECT_EQ(image.fingerprint.size(), c.interrupted ? 0u : 3u);
    EXPECT_EQ(disk.key_checks, c.key_checks);
  }
}

}  // namespace
}  // namespace quindle::test
