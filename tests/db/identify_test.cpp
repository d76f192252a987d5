// Identification and the have and miss files, in process.
#include "db/identify.h"
#include "app/cli.h"
#include "db/datfile.h"
#include "walk/emit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <optional>

#include "db/version.h"
#include "scan/dump_line.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/fault_platform.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

// D lies above 0x80000000, so a fingerprint holding it ends up in the right order only when values
// are compared as unsigned: {B, D, A} has to become A, B, D. Compared as signed, D would come
// first.
constexpr uint32_t A = 0x11111111, B = 0x22222222, C = 0x33333333, D = 0x90000000;

// The datfile goes through the shared db(), and the load reads the have file too, so a test that
// wants one must write it before calling this. The result is one more than the highest record
// number that takes part: four complete records give 5.
unsigned load_quietly(const TempDir& dir, const std::string& content) {
  dir.write("C64.dat", content);
  ConsoleCapture out(Stream::OUT);  // the loader's limit messages; the have file's go on
  return LoadDat(db());
}

TEST(FindMatch, FirstRecordWithTheSameValues) {
  struct Case {
    const char* title;
    std::string datfile;
    std::vector<uint32_t> fingerprint;
    unsigned expected;  // record number, 0: none
  };
  const std::string v = "C64 1.23\n";
  // Two lists match when they hold the same values, each the same number of times. {A, A, B} finds
  // {B, A, A} as record 3; A B has one A too few and A A B C one value too many, so neither will
  // do. The cases built by hand, without datfile(), leave out the final line feed: R1 and R2 then
  // leave only record 1 to be found.
  const Case cases[] = {
      {"values in another order", datfile(v, {{"R1", "", "", "", "", {B, D, A}}}), {D, A, B}, 1},
      {"A A B matches B A A",
       datfile(v, {{"AB", "", "", "", "", {A, B}},
                   {"AABC", "", "", "", "", {A, A, B, C}},
                   {"BAA", "", "", "", "", {B, A, A}}}),
       {A, A, B},
       3},
      {"A A B matches neither A B nor A A B C",
       datfile(v, {{"AB", "", "", "", "", {A, B}}, {"AABC", "", "", "", "", {A, A, B, C}}}),
       {A, A, B},
       0},
      {"a beginning of a longer list does not match",
       datfile(v, {{"AB", "", "", "", "", {A, B}}}),
       {A},
       0},
      {"two records with the same list: the lower number wins",
       datfile(v, {{"X", "", "", "", "", {C}},
                   {"First", "", "", "", "", {A, B}},
                   {"Second", "", "", "", "", {B, A}}}),
       {B, A},
       2},
      {"the last line without line feed never takes part",
       v + "R1;;;;;001;" + crc_text(A) + "\nR2;;;;;001;" + crc_text(B),
       {B},
       0},
      {"the line before it does",
       v + "R1;;;;;001;" + crc_text(A) + "\nR2;;;;;001;" + crc_text(B),
       {A},
       1},
      {"a lone record without line feed: db().count 1, nothing takes part",
       v + "R1;;;;;001;" + crc_text(A),
       {A},
       0},
      {"80000000 and above sort after smaller values",
       datfile(v, {{"R1", "", "", "", "", {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1}}}),
       {0xFFFFFFFF, 1, 0x80000000, 0x7FFFFFFF},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    (void)load_quietly(scratch.dir(), c.datfile);
    // find_match sorts the list it is given in place, and the case is const, so it gets a copy.
    std::vector<uint32_t> fingerprint = c.fingerprint;
    const DatRecord* found = find_match(db(), fingerprint);
    // Checked before looking at the result, so the order is required of a search that finds
    // nothing as well.
    EXPECT_TRUE(std::is_sorted(fingerprint.begin(), fingerprint.end()))
        << "the caller gets the fingerprint back in ascending order";
    if (c.expected == 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Comparing addresses, not titles, proves which record was chosen: for X, First and Second,
      // the list {B, A} must give the slot of record 2 although record 3 holds the same values.
      EXPECT_EQ(found, &db().records[c.expected]);
    }
  }
}

// db().count 5: records 1 to 4 take part.
std::string four_records() {
  return datfile(kVersion, {{"One", "", "", "", "", {A}},
                            {"Two", "", "", "", "", {B}},
                            {"Three", "", "", "", "", {C}},
                            {"Four", "", "", "", "", {D}}});
}

// The same text is expected for every have file that does not begin with the datfile's version: a
// different one, one cut short such as "C64 1.", and an empty one. A have file that does not exist
// gives no message.
std::string mismatch_text() {
  return "Datfile version has changed, ignoring C64have.dat\nRe-scan all files to include them "
         "(the old file is kept as C64have.dat.old when replaced).\n";
}

TEST(HaveFile, IsReadAfterLoading) {
  struct Case {
    const char* title;
    std::optional<Bytes> have;  // nullopt: no have file
    std::vector<unsigned> held;
    std::string err;
  };
  // With db().count 5 the legal numbers are 1 to 4. Number 5 is reported and dropped, while 0 is
  // dropped without a word; in both cases the numbers around them still count.
  const Case cases[] = {
      {"missing", std::nullopt, {}, ""},
      {"empty", Bytes{}, {}, mismatch_text()},
      {"shorter than the version text", to_bytes("C64 1."), {}, mismatch_text()},
      {"another version", have_file("C64 9.99\n", {1, 2}), {}, mismatch_text()},
      {"header only", have_file(kVersion, {}), {}, ""},
      {"numbers 0, 3 and db().count",
       have_file(kVersion, {0, 3, 5}),
       {3},
       "C64have.dat contains illegal index: 5, ignoring\n"},
      {"every illegal number is reported",
       have_file(kVersion, {65535, 1, 6000}),
       {1},
       "C64have.dat contains illegal index: 65535, ignoring\n"
       "C64have.dat contains illegal index: 6000, ignoring\n"},
      {"an odd trailing byte is ignored",
       [] {
         // Two whole pairs, then half a pair: the lone byte yields neither a number nor a message.
         Bytes b = have_file(kVersion, {2, 4});
         b.push_back(1);
         return b;
       }(),
       {2, 4},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    // Has to happen before the load, which is the moment the flags are set from this file.
    if (c.have) scratch.dir().write("C64have.dat", *c.have);
    // Receives the have file's messages, since the capture inside load_quietly takes the standard
    // output alone.
    test::ConsoleCapture capture;
    // The count comes from the datfile: a have file that is ignored, or has illegal numbers, does
    // not change it.
    EXPECT_EQ(load_quietly(scratch.dir(), four_records()), 5u);
    EXPECT_EQ(capture.err(), c.err);
    std::vector<unsigned> held;
    for (unsigned i = 1; i < db().count; ++i) {  // slot 0 names no record
      if (db().records[i].have != 0) held.push_back(i);
    }
    EXPECT_EQ(held, c.held);
  }
}

TEST(HaveFile, IsWrittenWhenSomethingIsHeld) {
  const std::string v19t = "C64 release 1.0 alt";  // 19 characters, ending in 't'
  struct Case {
    const char* title;
    std::string datfile;
    std::vector<unsigned> held;
    std::optional<Bytes> have;  // nullopt: left as it was
    std::optional<std::string> miss;
  };
  // Not a have file of any version used here, so the load ignores it and its flags cannot leak
  // into a case. Being different from what is written, it also shows whether the file was
  // replaced.
  const Bytes old_have = to_bytes("old have");
  const std::string old_miss = "old miss\n";
  // After v19t the first record starts on the version line itself, directly behind the 19
  // characters, which is why "One" is appended by hand. Holding record 2 of three leaves 1 and 3,
  // hence "One\nThree\n". In the NUL case the text used is "C64": the header is 3 bytes long, and
  // its last character is '4', so no miss file is written although the line goes on to end in 't'.
  const Case cases[] = {
      {"only record 2 held", four_records(), {2}, have_file(kVersion, {2}), std::nullopt},
      {"records 1, 3 and 4 held",
       four_records(),
       {1, 3, 4},
       have_file(kVersion, {1, 3, 4}),
       std::nullopt},
      {"nothing held writes nothing", four_records(), {}, std::nullopt, std::nullopt},
      {"the last record stored never counts", four_records(), {5}, std::nullopt, std::nullopt},
      {"a version text ending in t writes the miss file, record 1 included",
       datfile(v19t + "One;;;;;001;" + crc_text(A) + "\n",
               {{"Two", "", "", "", "", {B}}, {"Three", "", "", "", "", {C}}}),
       {2},
       have_file(v19t, {2}),
       std::string("One\nThree\n")},
      {"a NUL byte in the version line: the header and the 't' test stop before it",
       datfile(std::string("C64\0release 1.0 alt", 19) + "One;;;;;001;" + crc_text(A) + "\n",
               {{"Two", "", "", "", "", {B}}}),
       {1},
       have_file("C64", {1}),
       std::nullopt},
      {"every record held: an empty miss file",
       datfile(v19t + "One;;;;;001;" + crc_text(A) + "\n", {}),
       {1},
       have_file(v19t, {1}),
       std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    scratch.dir().write("C64have.dat", old_have);
    scratch.dir().write("C64miss.txt", old_miss);
    test::ConsoleCapture capture;
    (void)load_quietly(scratch.dir(), c.datfile);
    // Clears every slot, so that the flags are exactly those of the case. The size is used, not
    // the count, because records has a slot at index db().count too: the case holding record 5
    // sets that one.
    for (unsigned i = 0; i < db().records.size(); ++i) db().records[i].have = 0;
    for (unsigned i : c.held) db().records[i].have = 1;
    (void)save_have_and_miss(db());
    // Comes after the save, because it empties the records that both files are made from.
    release_dat(db());
    EXPECT_EQ(db().count, 0u);
    EXPECT_TRUE(db().records.empty());
    EXPECT_EQ(scratch.dir().read("C64have.dat"), c.have.value_or(old_have));
    // An empty string and nullopt differ here: with every record held the miss file is replaced by
    // one of zero bytes, with nullopt the old bytes must still be there.
    EXPECT_EQ(scratch.dir().read("C64miss.txt"), c.miss ? text_file(*c.miss) : to_bytes(old_miss));
    // The old have file is of another version: it is kept when it is replaced.
    if (c.have) {
      // Holds the old bytes unchanged, so a user who swapped the datfile by mistake can still get
      // the old list back.
      EXPECT_EQ(scratch.dir().read("C64have.dat.old"), old_have);
    }
    // Three files are the datfile, the have file and the miss file; the fourth is C64have.dat.old.
    // A replaced miss file gets no such copy, or the count would be 5 in the cases that write one.
    EXPECT_EQ(scratch.dir().tree().size(), c.have ? 4u : 3u) << "no temporary file is left behind";
  }
}

TEST(HaveFile, RoundTripRestoresTheFlags) {
  DbDir scratch;
  (void)load_quietly(scratch.dir(), four_records());
  // The lowest and the highest number that take part, so a loop that starts or stops one record
  // off would lose a flag.
  db().records[1].have = db().records[4].have = 1;
  (void)save_have_and_miss(db());
  // Drops the flags in memory: what the second load shows can come only from the file.
  release_dat(db());
  test::ConsoleCapture capture;
  EXPECT_EQ(load_quietly(scratch.dir(), four_records()), 5u);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(db().records[1].have + db().records[2].have + db().records[3].have, 1);
  EXPECT_EQ(db().records[4].have, 1);
}

// Record numbers up to 65535 are 16-bit values of the have file: written low byte first, read
// back, and the miss file lists the titles past 6000 too.
TEST(HaveFile, RecordNumbersUpTo65535RoundTrip) {
  const std::string v19t = "C64 release 1.0 alt";  // 19 characters, ending in 't': a miss file
  std::string dat = v19t;  // record 1 begins on the version line, after its 19 characters
  // Each record's number is also its fingerprint, so no two records share one. The word in front
  // of the number makes the titles easy to check: record 256 is "Even256".
  for (unsigned i = 1; i <= 65535; ++i) {
    dat += (i % 2 == 0 ? "Even" : "Odd") + std::to_string(i) + ";;;;;001;" + crc_text(i) + "\n";
  }
  // 256 is stored as 00 01 and would come back as 1 if the two bytes were swapped; 65535, FF FF,
  // is the highest number a pair can hold. The list is ascending because it is compared with
  // numbers collected in that order.
  const std::vector<unsigned> held = {256, 6000, 6001, 40000, 65534, 65535};
  DbDir scratch;
  // One more than the last record number no longer fits 16 bits: a count kept in a uint16_t would
  // be 0 here.
  EXPECT_EQ(load_quietly(scratch.dir(), dat), 65536u);
  for (unsigned i : held) db().records[i].have = 1;
  (void)save_have_and_miss(db());
  release_dat(db());
  const Bytes have = scratch.dir().read("C64have.dat");
  EXPECT_EQ(have, have_file(v19t, {256, 6000, 6001, 40000, 65534, 65535}));
  const Bytes miss = scratch.dir().read("C64miss.txt");
  // The line feed in front lets the first title be found like the rest. Searching with a line feed
  // on both sides matches whole titles, so "Odd1" is not found inside "Odd1001".
  std::string lines = "\n";  // each title between line feeds, CR LF folded
  for (uint8_t c : miss) {
    if (c != '\r') lines.push_back(static_cast<char>(c));
  }
  for (const char* title : {"Odd1", "Odd5999", "Even65532", "Odd65533"}) {
    EXPECT_NE(lines.find(std::string("\n") + title + "\n"), std::string::npos) << title;
  }
  for (const char* title : {"Even256", "Even6000", "Odd6001", "Even40000", "Odd65535"}) {
    EXPECT_EQ(lines.find(std::string("\n") + title + "\n"), std::string::npos)
        << title << " is held, not missing";
  }
  // 65535 titles less the 6 held make 65529 lines; the line feed put in front brings it to 65530.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 65535 - 6 + 1);

  test::ConsoleCapture capture;
  EXPECT_EQ(load_quietly(scratch.dir(), dat), 65536u);
  EXPECT_EQ(capture.err(), "") << "no number is illegal";
  std::vector<unsigned> read_back;
  for (unsigned i = 1; i < db().count; ++i) {
    if (db().records[i].have != 0) read_back.push_back(i);
  }
  EXPECT_EQ(read_back, held);
}

// Against a datfile of 6001 records the numbers from 6001 on are illegal, those below are not.
TEST(HaveFile, IllegalIndexIsFromTheRecordsStored) {
  std::string dat = kVersion;
  for (unsigned i = 1; i <= 6000; ++i) dat += "G;;;;;001;" + crc_text(i) + "\n";
  DbDir scratch;
  // Numbers from both sides of the limit: 6000 is the last legal one, 6001 the first that is not.
  scratch.dir().write("C64have.dat", have_file(kVersion, {5999, 6000, 6001, 65535}));
  test::ConsoleCapture capture;
  // The loop writes 6000 lines, so the count is 6001, and a number is legal when it is below the
  // count.
  EXPECT_EQ(load_quietly(scratch.dir(), dat), 6001u);
  EXPECT_EQ(capture.err(),
            "C64have.dat contains illegal index: 6001, ignoring\n"
            "C64have.dat contains illegal index: 65535, ignoring\n");
  EXPECT_EQ(db().records[5999].have, 1);
  EXPECT_EQ(db().records[6000].have, 1);
}

// A have or miss file that cannot be written leaves the old one as it was, at every step of
// the write (a real full disk: in identify_posix_test.cpp).
TEST(HaveFile, FailedWriteKeepsTheOldFile) {
  const std::string v19t = "C64 release 1.0 alt";
  const std::string dat = datfile(v19t + "One;;;;;001;" + crc_text(A) + "\n",
                                  {{"Two", "", "", "", "", {B}}, {"Three", "", "", "", "", {C}}});
  Bytes old_have = have_file(v19t, {2});
  old_have.push_back(0x77);  // ignored when read, so the file written would differ
  const Bytes old_miss = to_bytes("old miss list\n");
  struct Case {
    const char* title;
    // A plain function pointer is enough, as the lambdas capture nothing; each switches on one
    // fault of the platform it is handed.
    void (*fault)(FaultPlatform&);
    std::string reason;
  };
  // From the last step of a write back to the first: replacing the old file, filling the temporary
  // one, creating it. The reason in the message tells which step failed.
  const Case cases[] = {
      {"the temporary file cannot replace the old one",
       [](FaultPlatform& f) { f.replace_fails = true; }, "cannot replace the old file: failed"},
      {"the disk fills up while the temporary file is written",
       [](FaultPlatform& f) { f.writes_fail_with = ENOSPC; },
       "write failed: " + std::string(std::strerror(ENOSPC))},
      {"no temporary file can be created", [](FaultPlatform& f) { f.creates_fail = true; },
       "cannot create a temporary file: " + std::string(std::strerror(EACCES))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    scratch.dir().write("C64have.dat", old_have);
    scratch.dir().write("C64miss.txt", old_miss);
    (void)load_quietly(scratch.dir(), dat);
    // Without a held record the save writes nothing, and the checks below would pass without a
    // single write having been tried.
    ASSERT_EQ(db().records[2].have, 1);
    // Created after the load, so that only the save meets the fault.
    FaultPlatform faults;
    c.fault(faults);
    test::ConsoleCapture capture;
    save_have_and_miss(db());
    // Both files are named: a failure of the have file does not keep the miss file from being
    // tried.
    EXPECT_EQ(capture.err(), "Err: cannot write C64have.dat (" + c.reason +
                                 "); the old file is kept\n"
                                 "Err: cannot write C64miss.txt (" +
                                 c.reason + "); the old file is kept\n");
    EXPECT_EQ(scratch.dir().read("C64have.dat"), old_have) << "the old have file is intact";
    EXPECT_EQ(scratch.dir().read("C64miss.txt"), old_miss) << "the old miss file is intact";
    EXPECT_EQ(scratch.dir().tree().size(), 3u) << "no temporary file is left behind";
  }
}

TEST(HaveFile, AnyBytesAfterTheHeader) {
  // The noise is 999, 1998, 2997 and 3996 bytes long, so runs with and without a lone last byte
  // both occur.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    DbDir scratch;
    // The right version text in front makes the load go on to the numbers; otherwise the whole
    // file would be ignored with one message.
    Bytes have = to_bytes(kVersion);
    const Bytes noise = pattern_bytes(999 * seed, seed);
    have.insert(have.end(), noise.begin(), noise.end());
    scratch.dir().write("C64have.dat", have);
    test::ConsoleCapture capture;
    EXPECT_EQ(load_quietly(scratch.dir(), four_records()), 5u);
    const std::string err = capture.err();
    // Every pair names a record (flag set) or is reported once; the odd byte is dropped.
    size_t reported = 0;
    // Each hit is stepped over by one character before the search goes on, or the same message
    // would be found forever.
    for (size_t at = 0; (at = err.find("illegal index", at)) != std::string::npos; ++at) {
      ++reported;
    }
    size_t in_range = 0;
    // Reads the pairs as the loader has to, low byte first, and stops when fewer than two bytes
    // are left. Below 5 includes 0, which names no record but is not reported either.
    for (size_t i = kVersion.size(); i + 1 < have.size(); i += 2) {
      if ((have[i] | (have[i + 1] << 8)) < 5) ++in_range;
    }
    // For seed 1 the 999 bytes make 499 pairs, the division dropping the odd byte.
    EXPECT_EQ(reported + in_range, (have.size() - kVersion.size()) / 2);
    EXPECT_EQ(db().records[5].have, 0) << "the last record stored is never held";
  }
}

// The temporary file's name is ours: what is found there was left by a run that died while
// writing. Older versions took the first free name of .tmp, .tmp1 ... .tmp99, so that once a
// hundred had piled up the have file could never be written again; the numbered names are
// nobody's now, and stay.
TEST(HaveFile, LeftoverTemporaryFilesNeverBlockTheWrite) {
  DbDir scratch;
  scratch.dir().write("C64have.dat.tmp", "half a have fi");
  for (int n = 1; n < 100; ++n) scratch.dir().write("C64have.dat.tmp" + std::to_string(n), "left");
  const size_t numbered = 99;
  (void)load_quietly(scratch.dir(), four_records());
  db().records[2].have = 1;
  test::ConsoleCapture capture;
  save_have_and_miss(db());
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(scratch.dir().read("C64have.dat"), have_file(kVersion, {2}));
  // The leftover did not stand in the way: the write took over its name, and the finished file was
  // then moved to C64have.dat.
  EXPECT_FALSE(std::filesystem::exists(scratch.dir().path() / "C64have.dat.tmp"));

  // What an identifying run does once it holds the lock.
  scratch.dir().write("C64miss.txt.tmp", "half a miss fi");
  // This datfile's version calls for no miss file, so the save never touched the miss file's
  // temporary; only this call can remove it.
  remove_leftover_temporaries(c64_profile(), platform::current(),
                              platform::BaseDirectory::current());
  EXPECT_FALSE(std::filesystem::exists(scratch.dir().path() / "C64miss.txt.tmp"));
  // The 2 are C64.dat and C64have.dat, next to the 99 numbered files.
  EXPECT_EQ(scratch.dir().tree().size(), 2u + numbered) << "only the leftovers of ours go";
}

// A rename run keeps the have and miss files current: a run killed outright forgets at most
// the moves of its last second.
TEST(HaveFile, CheckpointsKeepUpWithTheMoves) {
  const std::string v19t = "C64 release 1.0 alt";  // with a miss file
  // The four images differ in their pattern, hence in their checksum. The datfile below has no
  // record for the fourth, and its record "Four" has no image, so it stays in the miss file to the
  // end.
  const Bytes one = make_prg(0x0801, pattern_bytes(40, 1));
  const Bytes two = make_prg(0x0801, pattern_bytes(40, 2));
  const Bytes three = make_prg(0x0801, pattern_bytes(40, 3));
  const Bytes unknown = make_prg(0x0801, pattern_bytes(40, 4));
  const std::string dat = datfile(
      v19t + "One;;;;;001;" + crc_text(crc_of(one)) + "\n",
      {record_line("Two", two), record_line("Three", three), {"Four", "", "", "", "", {A}}});
  DbDir scratch;
  for (const auto& [name, bytes] : {std::pair{"one.prg", one},
                                    {"two.prg", two},
                                    {"three.prg", three},
                                    {"unknown.prg", unknown}}) {
    scratch.dir().write(name, bytes);
  }
  (void)load_quietly(scratch.dir(), dat);
  FaultPlatform platform;
  // With the clock set by hand, time passes only where the test adds to it, and the checks one
  // millisecond before and at the interval are exact.
  platform.clock_ms = 50000;
  test::ConsoleCapture capture;
  const auto emit = [](const char* name) {
    EXPECT_EQ(process_image(test_run(), entry_named(name), nullptr, RUN_RENAME),
              StepResult::HANDLED);
  };
  // Reads the file anew on every call, so each check sees what is on disk at that moment.
  const auto have = [&] { return scratch.dir().read("C64have.dat"); };
  const auto miss = [&] { return scratch.dir().read("C64miss.txt"); };

  emit("unknown.prg");
  EXPECT_FALSE(std::filesystem::exists(scratch.dir().path() / "C64have.dat")) << "nothing held yet";
  emit("one.prg");
  EXPECT_EQ(have(), have_file(v19t, {1})) << "the first move is written at once";
  EXPECT_EQ(miss(), text_file("Two\nThree\nFour\n"));
  *platform.clock_ms += CHECKPOINT_INTERVAL_MS - 1;
  // Record 2 is now held in memory only; the write is put off, not dropped.
  emit("two.prg");
  EXPECT_EQ(have(), have_file(v19t, {1})) << "at most one write a second";
  *platform.clock_ms += 1;
  // This image sets no flag itself. It only gives the run an occasion to write the one still
  // waiting from two.prg.
  emit("unknown.prg");
  EXPECT_EQ(have(), have_file(v19t, {1, 2})) << "the next image a second later writes it";
  EXPECT_EQ(miss(), text_file("Three\nFour\n"));
  // The clock has not moved since the last write, so record 3 has to wait for the final save,
  // which does not look at the interval.
  emit("three.prg");
  EXPECT_EQ(have(), have_file(v19t, {1, 2})) << "within the second";
  (void)save_have_and_miss(db());
  release_dat(db());
  EXPECT_EQ(have(), have_file(v19t, {1, 2, 3})) << "the end of the run writes what is left";
  EXPECT_EQ(miss(), text_file("Four\n"));
  // One dot for each of the five images, and no message from any of the writes.
  EXPECT_EQ(capture.err(), ".....");
}

// The first have file that cannot be written at a checkpoint is reported at once and stops the
// scan; it is tried again later, quietly, and the final save reports its own failure.
TEST(HaveFile, FailedCheckpointIsTriedAgain) {
  const Bytes one = make_prg(0x0801, pattern_bytes(40, 1));
  DbDir scratch;
  scratch.dir().write("one.prg", one);
  (void)load_quietly(scratch.dir(), datfile(kVersion, {record_line("One", one)}));
  FaultPlatform platform;
  // The first write is due even at clock 0: it does not wait for an interval to pass.
  platform.clock_ms = 0;
  platform.replace_fails = true;
  test::ConsoleCapture capture;
  // The image itself counts as handled although the checkpoint fails; the failure is passed on
  // through the run's state, checked below.
  EXPECT_EQ(process_image(test_run(), entry_named("one.prg"), nullptr, RUN_RENAME),
            StepResult::HANDLED);
  const std::string failed =
      "Err: cannot write C64have.dat (cannot replace the old file: failed); the old file is kept\n";
  // The line feed after the dot ends the progress line, so that the message starts on a line of
  // its own.
  EXPECT_EQ(capture.err(), ".\n" + failed);
  EXPECT_EQ(test_run().state.reason(), StopReason::HAVE_FILE_FAILED);
  EXPECT_TRUE(test_run().state.failed());
  maybe_checkpoint_have_file(db());
  *platform.clock_ms += CHECKPOINT_INTERVAL_MS;
  maybe_checkpoint_have_file(db());
  EXPECT_EQ(capture.err(), ".\n" + failed) << "said once";
  // The disk works again, but the last try was made at this same clock value. The interval runs
  // from the last try, failed or not, so the next call must not write yet.
  platform.replace_fails = false;
  maybe_checkpoint_have_file(db());
  EXPECT_FALSE(std::filesystem::exists(scratch.dir().path() / "C64have.dat"))
      << "not again within the second";
  *platform.clock_ms += CHECKPOINT_INTERVAL_MS;
  maybe_checkpoint_have_file(db());
  EXPECT_EQ(scratch.dir().read("C64have.dat"), have_file(kVersion, {1}));
  platform.replace_fails = true;
  // The file on disk already lists record 1, yet the final save writes again and so runs into the
  // fault. Its message appears although the checkpoint's was said before, which is why the text is
  // expected twice.
  save_have_and_miss(db());
  EXPECT_EQ(capture.err(), ".\n" + failed + failed);
  EXPECT_EQ(scratch.dir().read("C64have.dat"), have_file(kVersion, {1}));
}

}  // namespace
}  // namespace quindle::test
