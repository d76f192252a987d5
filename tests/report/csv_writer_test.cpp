// The CSV report: exact bytes for a scripted run, the same figures as the summary line read
// back with a strict RFC 4180 reader, and hostile texts that stay inside their fields.
#include <gtest/gtest.h>

#include <map>

#include "report/report_writers.h"
#include "support/report_models.h"
#include "support/report_readers.h"

namespace quindle::test {
namespace {

// Writes models as CSV and judges the text in two ways: against exact bytes, for quoting, line
// ends and column order, and by parsing it back into maps keyed by column name. Record rows come
// first and image rows after them in one table, so a row's kind says which columns are filled.
// read_rows drops the header, and from then on row 0 is the first record.
const char* const HEADER =
    "kind,number,title,publisher,crack_a,crack_b,date,crc_count,status,images,duplicate,path,"
    "new_path,placement,reason,old_fingerprint,files,damaged,fingerprint,dump_line,messages";

TEST(CsvReport, ScriptedRunByteForByte) {
  // Empty fields carry meaning: an image without a match has no number, and a record without
  // further copies leaves duplicate blank where an image says no. Golf is held-before with 0
  // images because none turned up in this run. The message with a comma is the one field that gets
  // quotes.
  const std::string expected =
      std::string(HEADER) + "\r\n" +
      "record,1,Alpha,Ocean,1541,Beta,1985,3,held-before,1,yes,,,,,,,,,,\r\n"
      "record,2,Bravo,Ocean,,Crew,1986,1,found,1,,,,,,,,,,,\r\n"
      "record,3,Charlie,Firebird,,,1986,2,found,1,,,,,,,,,,,\r\n"
      "record,4,Delta/Echo,Firebird,,,1987,1,found,1,,,,,,,,,,,\r\n"
      "record,5,Foxtrot,,,,0,1,missing,0,,,,,,,,,,,\r\n"
      "record,6,Golf,Ocean,,Crew,1985,1,held-before,0,,,,,,,,,,,\r\n"
      "record,7,Hotel,Hewson,ACE,Crew,1987,1,found,2,yes,,,,,,,,,,\r\n"
      "image,1,,,,,,,identified,,yes,alpha.d64,dupes/Alpha (Beta).d64,dupes,,no,3,no,"
      "11111111 22222222 33333333,,\r\n"
      "image,2,,,,,,,identified,,no,bravo.d64,ren/Bravo (Crew).d64,ren,,no,1,no,44444444,,\r\n"
      "image,3,,,,,,,identified,,no,charlie.prg,Charlie.prg,here,,no,2,no,55555555 66666666,,\r\n"
      "image,4,,,,,,,identified,,no,delta.prg,,left,name-refused,no,1,no,77777777,,\r\n"
      "image,7,,,,,,,identified,,no,hotel.zip,ren/Hotel (Crew).zip,ren,,no,1,no,88888888,,\r\n"
      "image,7,,,,,,,identified,,yes,hotel copy.zip,dupes/Hotel (Crew).zip,dupes,,no,1,no,"
      "88888888,,\r\n"
      "image,,,,,,,,unknown,,no,unknown.t64,,none,,no,2,no,0000ABCD FFFFFFFF,"
      "unknown.t64;;;;;002;0000ABCD;FFFFFFFF,\r\n"
      "image,,,,,,,,unknown,,no,broken.d64,,none,,no,1,yes,99999999,broken.d64;;;;;001;99999999,"
      "\"Err: Bad T/S link, file is truncated\"\r\n"
      "image,,,,,,,,empty,,no,empty.prg,,none,,no,0,no,,,\r\n"
      "image,,,,,,,,unopenable,,no,gone.d64,,none,,no,0,no,,,"
      "Err: Unable to open file /home/c64/games/gone.d64\r\n";
  EXPECT_EQ(write_csv(scripted_report_model()), expected);
}

// The rows of a CSV report as maps from column name to field.
std::vector<std::map<std::string, std::string>> read_rows(const std::string& csv) {
  std::string error;
  const std::optional<CsvRows> rows = parse_csv(csv, &error);
  EXPECT_TRUE(rows) << error;
  // EXPECT_TRUE records the failure but carries on, and the fatal ASSERT forms do not compile in a
  // function that returns a value, so this return keeps missing rows from being used.
  if (!rows || rows->empty()) return {};
  const std::vector<std::string>& header = rows->front();
  std::vector<std::map<std::string, std::string>> out;
  for (size_t r = 1; r < rows->size(); ++r) {
    EXPECT_EQ((*rows)[r].size(), header.size()) << "row " << r;
    std::map<std::string, std::string> row;
    // Stops at the shorter of the two, so a row of the wrong length is reported above and not read
    // past its end. A column it lacks then makes row.at throw in the tests.
    for (size_t c = 0; c < header.size() && c < (*rows)[r].size(); ++c) {
      row[header[c]] = (*rows)[r][c];
    }
    out.push_back(std::move(row));
  }
  return out;
}

TEST(CsvReport, ReadBackItHoldsTheSummaryLinesFigures) {
  for (const CollectionModel& model : {scripted_report_model(), large_report_model(300, 2000)}) {
    SCOPED_TRACE(model.records.size());
    const auto rows = read_rows(write_csv(model));
    ASSERT_EQ(rows.size(), model.records.size() + model.images.size());
    ReportSummary seen;
    unsigned record_rows = 0;
    for (const auto& row : rows) {
      if (row.at("kind") == "record") {
        ++record_rows;
        ++seen.records;
        // Both held-before and found count as held: 2 + 4 = 6 in the scripted run.
        if (row.at("status") != "missing") ++seen.records_held;
        continue;
      }
      ASSERT_EQ(row.at("kind"), "image");
      ++seen.images;
      // Empty and unopenable images add to the image count alone. The scripted run has 10 images,
      // 6 identified and 2 unknown; 2 went to ren/, 2 to dupes/ and 1 was renamed in place.
      if (row.at("status") == "identified") ++seen.identified;
      if (row.at("status") == "unknown") ++seen.not_in_datfile;
      if (row.at("placement") == "ren") ++seen.moved_to_ren;
      if (row.at("placement") == "dupes") ++seen.moved_to_dupes;
      if (row.at("placement") == "here") ++seen.renamed_in_place;
    }
    EXPECT_EQ(record_rows, model.records.size());
    EXPECT_EQ(seen.images, model.summary.images);
    EXPECT_EQ(seen.identified, model.summary.identified);
    EXPECT_EQ(seen.not_in_datfile, model.summary.not_in_datfile);
    EXPECT_EQ(seen.moved_to_ren, model.summary.moved_to_ren);
    EXPECT_EQ(seen.moved_to_dupes, model.summary.moved_to_dupes);
    EXPECT_EQ(seen.renamed_in_place, model.summary.renamed_in_place);
    EXPECT_EQ(seen.records_held, model.summary.records_held);
    EXPECT_EQ(seen.records, model.summary.records);
  }
}

TEST(CsvReport, HostileTextsStayInTheirFields) {
  const auto rows = read_rows(write_csv(hostile_report_model()));
  // Six records and three images, so rows 6 to 8 in the cases below are images.
  ASSERT_EQ(rows.size(), 9U);
  struct Case {
    size_t row;
    const char* column;
    std::string expected;  // UTF-8
  };
  // A text starting with =, -, + or @ gets an apostrophe in front, while markup is left as it is,
  // having no meaning in CSV. A line break in a path turns into a visible picture, but the one in
  // messages is real, as it separates one message line from the next.
  const Case cases[] = {
      {0, "title", "<script>alert(1)</script>"},
      {0, "publisher", "A&B \"Soft\""},
      {0, "crack_a", "it's"},
      {0, "crack_b", "a,b"},
      // Control bytes as their pictures: the table keeps its rows.
      {1, "title", "Ctl\u2401\u241B\u2421|\u2409|\u240D\u240A|"},
      // Bytes as Latin-1 characters; 80 to 9F as U+FFFD.
      {2, "title", "Caf\u00E9 \uFFFD\uFFFD\u00A0\u00FF"},
      {2, "publisher", "\u00C4rger"},
      // A spreadsheet would run these.
      {3, "title", "'=1+1"},
      {3, "publisher", "'-Minus"},
      {3, "crack_a", "'+Plus"},
      {3, "crack_b", "'@At"},
      {4, "title", " blanks "},
      {4, "crack_b", "</td></tr>"},
      {5, "title", std::string(101, 'T')},
      {5, "date", "65535"},
      {5, "crc_count", "65535"},
      {6, "path", "a&b/<i>.d64"},
      {6, "new_path", "a&b/ren/<script>alert(1)</script>.d64"},
      {7, "reason", "cannot-create: Permission <denied>"},
      {8, "path", "line\u240Abreak,\u2401.t64"},
      {8, "dump_line", "line_break,\u2401.t64;;;;;001;DEADBEEF"},
      {8, "messages", "Err: file \"<x>\" exceeds tape\n\u2409if(next_file_size > image_size)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.column);
    EXPECT_EQ(rows[c.row].at(c.column), c.expected);
  }
}

TEST(CsvReport, OnlyFieldsThatNeedItAreQuoted) {
  CollectionModel model;
  ReportRecord record;
  record.number = 1;
  record.title = "plain title";
  record.publisher = " lead";
  record.crack_a = "trail ";
  record.crack_b = "say \"hi\"";
  model.records.push_back(record);
  const std::string csv = write_csv(model);
  // The search text starts at a line end, so the match begins with the row's first field. A blank
  // at either edge or a quote forces quoting, the blank inside plain title does not, and quotes
  // within a quoted field are doubled.
  EXPECT_NE(csv.find("\r\nrecord,1,plain title,\" lead\",\"trail \",\"say \"\"hi\"\"\",0,0,"
                     "missing,0,,"),
            std::string::npos)
      << csv;
}

}  // namespace
}  // namespace quindle::test
