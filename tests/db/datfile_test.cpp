// The datfile loader in process: record numbers, fields and their limits, the CRC lists, the
// version text, and the loader's messages on stdout.
#include "db/datfile.h"

#include <gtest/gtest.h>

#include "db/identify.h"
#include "db/version.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

// One record as the loader should leave it in db().records. The crcs are listed in ascending
// order, not in the order of the line, because expect_record() compares the vectors element by
// element and the loader sorts them.
struct Expected {
  unsigned number;
  std::string title;
  std::string publisher;
  std::string crack_a;
  std::string crack_b;
  uint16_t date;
  std::vector<uint32_t> crcs;
};

// One datfile and the outcome of loading it. dat_count is both LoadDat()'s result and db().count,
// and 0 stands for a load that fails. The records list may stop short of dat_count: the case with
// a lone CR counts 2 and checks only record 1.
struct LoaderCase {
  const char* title;
  std::string content;
  unsigned dat_count;
  std::string version;
  std::string out;  // what the loader prints on stdout
  std::vector<Expected> records;
};

// Writes the content to C64.dat and loads it. The name is relative, so the file lands in the
// current directory, and callers set up a DbDir beforehand. Binary mode and the explicit size keep
// CR LF pairs and NUL bytes exactly as the case spells them.
unsigned load(const std::string& content, std::string& out) {
  FILE* f = std::fopen("C64.dat", "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  // Started only around LoadDat() and read before it goes out of scope, so that `out` holds the
  // loader's messages and nothing printed by the test framework.
  test::ConsoleCapture capture(Stream::OUT);
  const unsigned n = LoadDat(db());
  out = capture.out();
  return n;
}

// Checks one stored record, using its number as the index; slot 0 is no record.
void expect_record(const Expected& e) {
  SCOPED_TRACE("record " + std::to_string(e.number));
  // A failed ASSERT leaves this helper alone, not the test that called it. It is needed here
  // because the next line would otherwise index past the end of the table.
  ASSERT_LT(e.number, db().records.size());
  const DatRecord& r = db().records[e.number];
  EXPECT_EQ(r.title, e.title);
  EXPECT_EQ(r.publisher, e.publisher);
  EXPECT_EQ(r.crack_a, e.crack_a);
  EXPECT_EQ(r.crack_b, e.crack_b);
  EXPECT_EQ(r.date, e.date);
  EXPECT_EQ(r.crc_count, e.crcs.size());
  EXPECT_EQ(r.crcs, e.crcs);
  // A datfile can hold 65535 records, so spare capacity in every CRC vector would add up.
  EXPECT_EQ(r.crcs.capacity(), e.crcs.size()) << "crcs hold exactly crc_count values";
  EXPECT_EQ(r.have, 0);
}

// The field order of a line: title, publisher, crack_a, crack_b, date, CRC count, then that many
// CRCs in hexadecimal.
const std::string kLine1 = "Alpha;Ocean;ABC;Beta;1985;002;0000ABCD;12345678\n";
const std::string kLine2 = "Gamma;;;;;001;352441C2\n";
// The CRCs are out of order on purpose. Sorted as unsigned values they read 00000001, 80000000,
// FFFFFFFF; a signed comparison would put the last two first.
const std::string kLine3 = "Delta;Pub;;Crew;7;003;FFFFFFFF;00000001;80000000\n";
const Expected kRec1{1, "Alpha", "Ocean", "ABC", "Beta", 1985, {0x0000ABCD, 0x12345678}};
const Expected kRec2{2, "Gamma", "", "", "", 0, {0x352441C2}};
const Expected kRec3{3, "Delta", "Pub", "", "Crew", 7, {0x00000001, 0x80000000, 0xFFFFFFFF}};
// What the loader stores after a final line feed: it begins one more record and finds no fields
// for it. That is why three complete lines give a count of 4.
const Expected kEmpty4{4, "", "", "", "", 0, {}};

// The loader's message for an over-long field. The number is the length of the whole field less
// one, while the text is what was kept, at most limit + 1 characters: a title of 150 prints 149
// and 101 characters.
std::string report(size_t length_minus_one, const std::string& kept) {
  return "Err: LoadDat() record exceeds boundaries:\n" + std::to_string(length_minus_one) + "\t" +
         kept + "\n";
}

TEST(LoadDat, RecordsFieldsAndVersionText) {
  // The title limit is 100. These lengths lie on it, one above it (still stored whole, but
  // reported) and far above it (cut to 101).
  const std::string t100(100, 'a'), t101(101, 'b'), t150(150, 'c');
  // The version text takes at most 19 characters of the first line, line feed included, so a line
  // of exactly 19 leaves its line feed to be read as the end of an empty title.
  const std::string nineteen = "0123456789ABCDEFGHI";  // 19 characters
  // Many rows rest on one rule: a line feed ends a field just as ';' does, and a record is
  // complete once its counted CRCs are read. In the row with a short line, record 1 wants two
  // CRCs, gets 1 and then U, which reads as 0, and record 2 starts in the middle of the second
  // line.
  const LoaderCase cases[] = {
      {"three lines, final line feed: the empty record closes the table",
       kVersion + kLine1 + kLine2 + kLine3,
       4,
       kVersion,
       "",
       {kRec1, kRec2, kRec3, kEmpty4}},
      {"three lines, no final line feed: the last line is the last record",
       kVersion + kLine1 + kLine2 + kLine3.substr(0, kLine3.size() - 1),
       3,
       kVersion,
       "",
       {kRec1, kRec2, kRec3}},
      {"only a version line", kVersion, 1, kVersion, "", {Expected{1, "", "", "", "", 0, {}}}},
      {"a lone version line without line feed fails", "C64 1.23", 0, "C64 1.23", "", {}},
      {"empty file", "", 0, "", "", {}},
      {"CR LF reads as LF",
       "C64 1.23\r\nAlpha;Ocean;ABC;Beta;1985;002;0000ABCD;12345678\r\n",
       2,
       kVersion,
       "",
       {kRec1, Expected{2, "", "", "", "", 0, {}}}},
      {"a lone CR and 0x1A are ordinary characters",
       kVersion + "A\rB\x1a" + "C;;;;;001;1\n",
       2,
       kVersion,
       "",
       {Expected{1,
                 "A\rB\x1a"
                 "C",
                 "",
                 "",
                 "",
                 0,
                 {1}}}},
      {"first line of exactly 19 characters: its line feed starts record 1",
       nineteen + "\n" + kLine2,
       2,
       nineteen,
       "",
       // Record 1 is "\n" + "Gamma;;;;;"; the rest of the line makes record 2.
       {Expected{1, "", "Gamma", "", "", 0, {}}, Expected{2, "001", "352441C2", "", "", 0, {}}}},
      {"a NUL byte in the version line ends the version text",
       std::string("C64\0 1.2t\n", 10) + kLine2,
       2,
       "C64",
       "",
       {Expected{1, "Gamma", "", "", "", 0, {0x352441C2}}}},
      {"first line longer than 19: the rest is the first title",
       nineteen + "XY;P;A;B;3;001;1\n",
       2,
       nineteen,
       "",
       {Expected{1, "XY", "P", "A", "B", 3, {1}}}},
      {"title of 100 characters: whole, no message",
       kVersion + t100 + ";;;;;001;1\n",
       2,
       kVersion,
       "",
       {Expected{1, t100, "", "", "", 0, {1}}}},
      {"title of 101 characters: whole, reported as 100",
       kVersion + t101 + ";;;;;001;1\n",
       2,
       kVersion,
       report(100, t101),
       {Expected{1, t101, "", "", "", 0, {1}}}},
      {"title of 150 characters: 101 kept, reported as 149",
       kVersion + t150 + ";;;;;001;1\n",
       2,
       kVersion,
       report(149, t150.substr(0, 101)),
       {Expected{1, t150.substr(0, 101), "", "", "", 0, {1}}}},
      {"over-long crack texts keep limit + 1",
       kVersion + "T;" + std::string(40, 'p') + ";" + std::string(12, 'a') + ";" +
           std::string(22, 'b') + ";;001;1\n",
       2,
       kVersion,
       report(39, std::string(31, 'p')) + report(11, std::string(11, 'a')) +
           report(21, std::string(21, 'b')),
       {Expected{
           1, "T", std::string(31, 'p'), std::string(11, 'a'), std::string(21, 'b'), 0, {1}}}},
      {"lower-case and short CRCs",
       kVersion + "T;;;;;003;352441c2;1;0xabc\n",
       2,
       kVersion,
       "",
       {Expected{1, "T", "", "", "", 0, {0x1, 0xABC, 0x352441C2}}}},
      {"00000001 sorts before FFFFFFFF",
       kVersion + "T;;;;;002;FFFFFFFF;00000001\n",
       2,
       kVersion,
       "",
       {Expected{1, "T", "", "", "", 0, {0x00000001, 0xFFFFFFFF}}}},
      {"a ';' inside a title shifts the fields",
       kVersion + "Al;pha;Pub;A;B;1;001;5\n",
       2,
       kVersion,
       "",
       // title Al, publisher pha, crack_a Pub, crack_b A, date B (0), count 1, CRC 1, and the
       // surplus field 5 becomes the title of record 2.
       {Expected{1, "Al", "pha", "Pub", "A", 0, {1}}, Expected{2, "5", "", "", "", 0, {}}}},
      {"a short line takes its missing fields from the next line",
       kVersion + "T;;;;;002;1\nU;;;;;001;2\n",
       3,
       kVersion,
       "Err: LoadDat() record 2 (line 3) has a CRC count of 2, but the datfile ends before all "
       "of them; it is kept without CRCs and the rest of its line is skipped\n",
       // The second CRC field is "U"; the rest of line 2 makes record 2, whose two CRC
       // fields would come from the exhausted file.
       {Expected{1, "T", "", "", "", 0, {0, 1}}, Expected{2, "", "", "", "", 1, {}}}},
      {"number fields: date -1 is 65535",
       kVersion + "T;;;; -1;1;5\n",
       2,
       kVersion,
       "",
       {Expected{1, "T", "", "", "", 65535, {5}}}},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    std::string out;
    EXPECT_EQ(load(c.content, out), c.dat_count);
    EXPECT_EQ(db().count, c.dat_count);
    EXPECT_EQ(db().version_text, c.version);
    EXPECT_EQ(out, c.out);
    // expect_record() reports its own failures, so a bad record does not keep the remaining ones
    // from being checked.
    for (const Expected& e : c.records) expect_record(e);
  }
}

// A count that is no count (negative, or beyond what a record holds) or one that the rest of
// the file cannot satisfy once took every later line as its CRCs: the datfile loaded as one
// record, silently. Now the loader says which record and line, keeps that record without CRCs
// and goes on with the next line.
TEST(LoadDat, WrongCrcCountsAreReportedAndKeepTheRecordsAfterThem) {
  // A well-formed line behind the broken one. It loads as a record of its own only if the loader
  // finds the start of the next line again.
  const std::string after = "After;;;;;001;0000ABCD\n";
  const std::string kept = "; it is kept without CRCs and the rest of its line is skipped\n";
  struct Case {
    const char* count;
    std::string message;
  };
  const Case cases[] = {
      {"999999999", "Err: LoadDat() record 2 (line 3) has a CRC count of 999999999" + kept},
      {"-5", "Err: LoadDat() record 2 (line 3) has a CRC count of -5" + kept},
      {"4000000000", "Err: LoadDat() record 2 (line 3) has a CRC count of 4000000000" + kept},
      {"65536", "Err: LoadDat() record 2 (line 3) has a CRC count of 65536" + kept},
      {"500",
       "Err: LoadDat() record 2 (line 3) has a CRC count of 500, but the datfile ends before all "
       "of them" +
           kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    DbDir scratch;
    std::string out;
    // The surplus 1;2;3 must vanish with the rest of the line; left unread, it would turn up as
    // the fields of a further record.
    const std::string content = kVersion + kLine1 + "x;;;;;" + c.count + ";1;2;3\n" + after;
    // Alpha, x, After and the empty record behind the final line feed.
    EXPECT_EQ(load(content, out), 4u) << "every line is a record";
    EXPECT_EQ(out, c.message);
    expect_record(Expected{1, "Alpha", "Ocean", "ABC", "Beta", 1985, {0xABCD, 0x12345678}});
    expect_record(Expected{2, "x", "", "", "", 0, {}});
    expect_record(Expected{3, "After", "", "", "", 0, {0xABCD}});
  }
  // "-0" is a count of 0, not a negative one.
  DbDir scratch;
  std::string out;
  // Without kLine1 in front, x is record 1 and After record 2; the empty record makes 3.
  EXPECT_EQ(load(kVersion + "x;;;;;-0\n" + after, out), 3u);
  EXPECT_EQ(out, "");
  expect_record(Expected{2, "After", "", "", "", 0, {0xABCD}});
}

// The loader reads the datfile as a stream, a block of SourceReader::BLOCK bytes at a time: a
// CR LF split between two blocks is one line end, and a CRC count that runs into the end of the
// file goes back across blocks to the line it was on.
TEST(LoadDat, LineEndsAndReturnsAcrossTheReadersBlocks) {
  // Offset of the last byte of the first block. A CR placed here has its LF as the first byte of
  // the second block.
  const size_t cr_at = SourceReader::BLOCK - 1;
  std::string crlf = "C64 1.23\r\n";
  unsigned fillers = 0;
  // A filler line is 23 bytes long and the loop stops once at most 100 bytes are left before
  // cr_at. That leaves 78 to 100 for the title, which therefore stays within its limit and prints
  // no message.
  for (; crlf.size() + 100 < cr_at; ++fillers) crlf += "Fill;;;;;001;0000ABCD\r\n";
  // A title alone on its line, its line end split between the blocks; its other fields follow.
  const std::string title(cr_at - crlf.size(), 'T');
  // The line end closes the title field, so the record goes on with Pub on the next line and takes
  // up two lines in all.
  crlf += title + "\r\nPub;;;;001;0000ABCD\r\n";
  // Guards the arithmetic above: if a filler changes and the CR moves, the test says so instead of
  // passing without a split pair.
  ASSERT_EQ(crlf.substr(cr_at, 2), "\r\n");
  crlf += "x;;;;;500;1;2;3\r\nAfter;;;;;001;0000ABCD\r\n";
  // The same datfile without its CRs. Both must load alike, line numbers in the message included.
  std::string lf;
  for (const char c : crlf) {
    if (c != '\r') lf += c;
  }
  // Record x follows the fillers and the title record, hence fillers + 2. Its line is two further
  // on, for the version line and for the title record's second line.
  const std::string message = "Err: LoadDat() record " + std::to_string(fillers + 2) + " (line " +
                              std::to_string(fillers + 4) +
                              ") has a CRC count of 500, but the datfile ends before all of them; "
                              "it is kept without CRCs and the rest of its line is skipped\n";
  for (const std::string* content : {&crlf, &lf}) {
    SCOPED_TRACE(content == &crlf ? "CR LF" : "LF");
    DbDir scratch;
    std::string out;
    // The fillers, the title record, x, After and the empty record at the end.
    EXPECT_EQ(load(*content, out), fillers + 4);
    EXPECT_EQ(out, message);
    EXPECT_EQ(db().version_text, "C64 1.23\n");
    expect_record(Expected{fillers, "Fill", "", "", "", 0, {0xABCD}});
    expect_record(Expected{fillers + 1, title, "Pub", "", "", 0, {0xABCD}});
    expect_record(Expected{fillers + 2, "x", "", "", "", 0, {}});
    expect_record(Expected{fillers + 3, "After", "", "", "", 0, {0xABCD}});
  }
}

// Both conversions skip leading white space, accept a sign and stop at the first character that is
// no digit; with no digit at all they give 0.
TEST(LoadDat, NumberConversions) {
  struct Case {
    const char* text;
    uint16_t decimal;
    uint32_t hex;
  };
  // The two differ when a number is too large. Decimal wraps modulo 65536, so 70000 gives 70000 -
  // 65536 = 4464, whereas hexadecimal stops at FFFFFFFF. A minus sign wraps in both: -0x2 gives
  // FFFFFFFE.
  const Case cases[] = {
      {"", 0, 0},
      {"x", 0, 0},
      {"  1985", 1985, 0x1985},
      {"+12z", 12, 0x12},
      {"-1", 65535, 0xFFFFFFFF},
      {"70000", 4464, 0x70000},
      {"0x1A", 0, 0x1A},
      {"0X", 0, 0},
      {"1FFFFFFFF", 1, 0xFFFFFFFF},
      {"8589934591", 65535, 0xFFFFFFFF},  // 2^33 - 1: 65535 modulo 65536, above 32 bits
      {"FFFFFFFFFFFFFFFFFFFF", 0, 0xFFFFFFFF},
      {"-0x2", 0, 0xFFFFFFFE},
      {"\t\v\f\r 7", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dat_decimal(c.text), c.decimal);
    EXPECT_EQ(dat_hex(c.text), c.hex);
  }
}

TEST(LoadDat, NulByteEndsTheText) {
  DbDir scratch;
  std::string out;
  // The length 17 is spelled out because a string built from the bare literal would end at the
  // NUL. The loader drops cd from the title but still finds the ';' after it, so P is the
  // publisher.
  EXPECT_EQ(load(kVersion + std::string("Ab\0cd;P;;;;001;1\n", 17), out), 2u);
  expect_record(Expected{1, "Ab", "P", "", "", 0, {1}});
}

// A datfile in which line i has the title G<i> and the CRC i, so a test can work out any record's
// contents from its number.
std::string many_lines(unsigned n) {
  std::string text = kVersion;
  for (unsigned i = 1; i <= n; ++i)
    text += "G" + std::to_string(i) + ";;;;;001;" + crc_text(i) + "\n";
  return text;
}

// Record numbers are 16-bit in the have file: records 1 to 65535 take part, and the record
// stored after them (the empty one after the last line feed) is the last.
TEST(LoadDat, RecordsUpTo65535TakePart) {
  struct Case {
    const char* title;
    std::string content;
    unsigned dat_count;
    std::string last_title;  // of the last record stored
    std::string err;         // what the loader prints on stderr
  };
  const std::string lines_65535 = many_lines(65535);
  const std::string lines_65536 = many_lines(65536);
  const Case cases[] = {
      {"6001 lines load like the others", many_lines(6001), 6002, "", ""},
      {"65535 lines: the empty record is the 65536th", lines_65535, 65536, "", ""},
      {"65536 lines without the final line feed: the last is stored, as always",
       lines_65536.substr(0, lines_65536.size() - 1), 65536, "G65536", ""},
      {"65536 lines: line 65536 is stored and never takes part", lines_65536, 65536, "G65536",
       "Too many ingredients: 65536.\n"},
      {"70000 lines: later lines are not read", many_lines(70000), 65536, "G65536",
       "Too many ingredients: 65536.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    std::string out;
    // load() captures stdout by itself, so this capture takes stderr alone.
    test::ConsoleCapture err(Stream::ERR);
    EXPECT_EQ(load(c.content, out), c.dat_count);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.err(), c.err);
    EXPECT_EQ(db().records_left_out, !c.err.empty()) << "the run's exit status tells";
    // An ASSERT, since the lines below index the table; the smallest case stores 6002 records,
    // enough for slots 6000 and 6001.
    ASSERT_EQ(db().records.size(), c.dat_count + 1u) << "slot 0 and one slot per record";
    EXPECT_EQ(db().records[6000].title, "G6000");
    EXPECT_EQ(db().records[6001].crcs, std::vector<uint32_t>{6001});
    EXPECT_EQ(db().records[c.dat_count].title, c.last_title);
    // In many_lines() the CRC equals the record number, so this is the fingerprint of the record
    // before the last one stored: 6001 for a count of 6002, 65535 for a count of 65536.
    std::vector<uint32_t> fingerprint{c.dat_count - 1};
    // Compares addresses, so the match has to be that very slot of the table.
    EXPECT_EQ(find_match(db(), fingerprint), &db().records[c.dat_count - 1])
        << "the last record that takes part is found";
  }
}

TEST(LoadDat, SmallDatfileHoldsNoRoomForMore) {
  DbDir scratch;
  std::string out;
  EXPECT_EQ(load(kVersion + kLine1 + kLine2 + kLine3, out), 4u);
  EXPECT_EQ(db().records.size(), 5u);
  // Slot 0 and four records. Capacity beyond that would be left over from growing the table while
  // reading.
  EXPECT_EQ(db().records.capacity(), 5u) << "the table is trimmed to the records read";
  EXPECT_FALSE(db().records_left_out);
}

// Calls LoadDat() directly because load() would create the datfile. The caller learns of the
// failure from the 0 alone.
TEST(LoadDat, MissingDatfileFailsSilently) {
  DbDir scratch;
  test::ConsoleCapture capture;
  EXPECT_EQ(LoadDat(db()), 0u);
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "");
}

TEST(LoadDat, HostileDatfilesLoadWithoutCrash) {
  struct Case {
    const char* title;
    std::string content;
    unsigned dat_count;
  };
  // Here a dat_count of 0 means that the count is not checked, unlike in LoaderCase, where it
  // means a failed load.
  std::vector<Case> cases;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const Bytes garbage = pattern_bytes(20000 * seed, seed);
    cases.push_back({"binary garbage", std::string(garbage.begin(), garbage.end()), 0});
  }
  std::string lines70000 = kVersion;
  for (unsigned i = 0; i < 70000; ++i) lines70000 += "x;;;;;1;1\n";
  cases.push_back({"70000 lines", lines70000, 65536});
  // The largest count in range, with no CRC behind it and no line feed: the record is kept and no
  // empty one follows.
  cases.push_back({"a count of 65535 from an exhausted file", kVersion + "T;;;;;65535", 1});
  cases.push_back({"a huge field", kVersion + std::string(1 << 20, 'z'), 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DbDir scratch;
    std::string out;
    const unsigned n = load(c.content, out);
    if (c.dat_count != 0) {
      EXPECT_EQ(n, c.dat_count);
    }
    EXPECT_LE(n, 65536u);
    // Whatever the input, these must hold for each stored record: as many CRCs as counted, in
    // ascending order, and texts no longer than their limits of 100, 30, 10 and 20 plus one.
    for (unsigned i = 1; i <= n; ++i) {
      ASSERT_EQ(db().records[i].crcs.size(), db().records[i].crc_count);
      ASSERT_LE(db().records[i].title.size(), 101u);
      ASSERT_LE(db().records[i].publisher.size(), 31u);
      ASSERT_LE(db().records[i].crack_a.size(), 11u);
      ASSERT_LE(db().records[i].crack_b.size(), 21u);
      ASSERT_TRUE(std::is_sorted(db().records[i].crcs.begin(), db().records[i].crcs.end()));
    }
  }
}

}  // namespace
}  // namespace quindle::test
