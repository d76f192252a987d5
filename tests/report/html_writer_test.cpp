// The HTML report as bytes: hostile texts escaped and shown one character per byte, nothing that
// could load from anywhere, one row per record, bounded image lists, and the size at 6,000
// records and 100,000 images. The browser's view of it is html_browser_posix_test.cpp.
#include <gtest/gtest.h>

#include <regex>

#include "report/report_writers.h"
#include "support/e2e.h"
#include "support/report_models.h"
#include "support/report_readers.h"

namespace quindle::test {
namespace {

// The search resumes one byte after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The part of the page between `from` and the next `to`.
std::string between(const std::string& page, const std::string& from, const std::string& to) {
  // The result starts with `from` itself and ends just before `to`. Without `from` it is empty, so
  // a count taken on it gives 0 and the test fails; without `to` it runs to the end of the page.
  // The search for `to` begins at the start of `from`, so `from` must not contain `to`.
  const size_t start = page.find(from);
  if (start == std::string::npos) return "";
  const size_t end = page.find(to, start);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(HtmlReport, HostileTextsAreEscapedAndShownOneCharacterPerByte) {
  const std::string page = write_html(hostile_report_model());
  ASSERT_TRUE(decode_utf8(page)) << "the page is not UTF-8";
  // The cast matters where char is signed: there the UTF-8 byte 0xC3 is negative and would look
  // like a control byte. Tabs and carriage returns are refused as well, so the page's own markup
  // may use only line feeds.
  for (const char c : page) {
    ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << "control byte " << int(c);
  }
  // Only the page's own script element: every < of a text is a reference.
  EXPECT_EQ(count(page, "<script"), 1U);
  EXPECT_EQ(count(page, "</script"), 1U);
  // Cells have no </td>, so a whole cell text is pinned by the <td> before and after it. Control
  // bytes are expected as their control pictures, 0x2400 plus the byte: 0x09 as U+2409, 0x1B as
  // U+241B. Delete, 0x7F, has its own picture, U+2421.
  const std::string shown[] = {
      "<td>&lt;script&gt;alert(1)&lt;/script&gt;<td>A&amp;B &quot;Soft&quot;<td>1984<td>it&#39;s"
      "<td>a,b<td>",
      "<td>Ctl\u2401\u241B\u2421|\u2409|\u240D\u240A|<td>",
      "<td>Caf\u00E9 \uFFFD\uFFFD\u00A0\u00FF<td>\u00C4rger<td>",
      "<td>&lt;/td&gt;&lt;/tr&gt;<td>",
      "a&amp;b/&lt;i&gt;.d64 \u2192 a&amp;b/ren/&lt;script&gt;alert(1)&lt;/script&gt;.d64",
      "line\u240Abreak,\u2401.t64",
      "Permission &lt;denied&gt;",
      "Err: file &quot;&lt;x&gt;&quot; exceeds tape<br>\u2409if(next_file_size &gt; image_size)",
      "<title>Collection report: C64 \u2401&lt;b&gt;</title>",
      "quindle &lt;1.3&gt; &amp; &quot;friends&quot;",
      "/tmp/a&amp;b/&lt;c&gt;/",
      std::string("<td>") + std::string(101, 'T') + "<td>",
  };
  for (const std::string& text : shown) EXPECT_NE(page.find(text), std::string::npos) << text;
  EXPECT_NE(page.find("The run stopped before its end (User cancelled)"), std::string::npos);
  // A dry run's summary line says what it would do, as the run printed it.
  EXPECT_NE(page.find("Summary: 3 images, 2 identified, would move 1 to ren/, 0 to dupes/, would "
                      "rename 0 in place, 1 not in the datfile; 3 of 6 records held"),
            std::string::npos);
}

TEST(HtmlReport, LoadsNothingFromAnywhere) {
  for (const CollectionModel& model : {scripted_report_model(), hostile_report_model()}) {
    const std::string page = write_html(model);
    // The search covers the whole page, texts included, so a model used here must not hold one of
    // these strings in a path or message, even though an escaped text loads nothing.
    for (const char* never : {"://", "javascript:", "src=", "url(", "@import", "<link", "<img",
                              "<iframe", "<object", "<embed", "@font-face"}) {
      EXPECT_EQ(page.find(never), std::string::npos) << never;
    }
    // Links may only jump within the page. This also catches relative and "//host" addresses,
    // which the search for "://" lets through. The pattern sees only double-quoted values.
    const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href);
         it != std::sregex_iterator(); ++it) {
      // Group 1 is the address between the quotes; an empty one gives "" and fails too.
      EXPECT_EQ((*it)[1].str().substr(0, 1), "#") << (*it)[0];
    }
    // With this policy the browser itself refuses any load that no other directive permits, so the
    // page does not depend on its markup alone.
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"),
              std::string::npos);
  }
}

TEST(HtmlReport, EveryRecordIsARowInNumberOrderReadableWithoutScript) {
  const CollectionModel model = large_report_model(500, 3000);
  const std::string page = write_html(model);
  const std::string table = between(page, "<div id=\"rt\"", "\n</div>\n");
  // Only record rows carry a class on their <tr>, which keeps a heading row out of the count.
  EXPECT_EQ(count(table, "<tr class"), model.records.size());
  size_t at = 0;
  for (const ReportRecord& record : model.records) {
    // Each search starts at the previous hit, so a number that stands only earlier in the table is
    // not found. That makes this a check of the order as well as of presence.
    const size_t row = table.find("><td>" + std::to_string(record.number) + "<td>", at);
    ASSERT_NE(row, std::string::npos) << record.number;
    at = row;
  }
  // The controls that need the script stay hidden without it; the table is there regardless.
  EXPECT_NE(page.find("<div id=\"controls\" class=\"controls\" hidden>"), std::string::npos);
  // An inline script runs where the parser meets it, so the table has to come first for its rows
  // to exist by then.
  EXPECT_LT(page.find("<div id=\"rt\""), page.find("<script>"));
}

TEST(HtmlReport, RecordRowsTellTheirStatusAndCopies) {
  const std::string page = write_html(scripted_report_model());
  // The row classes combine status and copies: h for held, f for found, m for missing, with d
  // added when the record has duplicates. The cells run number, title, publisher, date, crack_a,
  // crack_b, CRC count, status, images.
  EXPECT_NE(page.find("<tr class=\"h d\"><td>1<td>Alpha<td>Ocean<td>1985<td>1541<td>Beta<td>3"
                      "<td>held<td>alpha.d64 \u2192 dupes/Alpha (Beta).d64\n"),
            std::string::npos);
  // Record 5 has date 0, which is shown as an empty cell, not as a year. A single class needs no
  // quotes, so the attribute is written class=m.
  EXPECT_NE(page.find("<tr class=m><td>5<td>Foxtrot<td><td><td><td><td>1<td>missing<td>\n"),
            std::string::npos);
  // Two images belong to record 7; the row shows the move of the first and counts the other as "+1
  // more".
  EXPECT_NE(page.find("<tr class=\"f d\"><td>7<td>Hotel<td>Hewson<td>1987<td>ACE<td>Crew<td>1"
                      "<td>found<td>hotel.zip \u2192 ren/Hotel (Crew).zip, +1 more\n"),
            std::string::npos);
  EXPECT_NE(page.find("<td>delta.prg<td>4 Delta/Echo<td>the title cannot be a file name"),
            std::string::npos);
  EXPECT_NE(page.find("<td>unknown.t64<td class=\"num\">2<td><code>"
                      "unknown.t64;;;;;002;0000ABCD;FFFFFFFF</code>"),
            std::string::npos);
  // The figures fit together: of 10 images 6 are identified and 2 unknown, leaving one empty and
  // one that could not be opened. Of the 6, 2 + 2 + 1 were moved or renamed and delta.prg stayed
  // where it was.
  EXPECT_NE(page.find("Summary: 10 images, 6 identified, 2 moved to ren/, 2 to dupes/, 1 renamed "
                      "in place, 2 not in the datfile; 6 of 7 records held"),
            std::string::npos);
  EXPECT_NE(page.find("<b id=\"n-records\">7</b>"), std::string::npos);
  EXPECT_NE(page.find("<b id=\"n-held\">6</b>"), std::string::npos);
  // 6 of 7 is 0.85714, shown with one decimal.
  EXPECT_NE(page.find("85.7% of the records are held."), std::string::npos);
  EXPECT_EQ(page.find("The run stopped"), std::string::npos);
}

TEST(HtmlReport, LongImageListsAreCutWithAPointerToTheFullReports) {
  CollectionModel model;
  model.mode = ReportMode::INFO;
  for (unsigned k = 0; k < 1500; ++k) {
    ReportImage image;
    image.path = "u" + std::to_string(k) + ".prg";
    image.fingerprint = {k};
    image.file_count = 1;
    image.dump_line = image.path + ";;;;;001;0";
    model.images.push_back(image);
  }
  const std::string page = write_html(model);
  const std::string section = between(page, "<h2 id=\"unknown\">", "</table>");
  // The heading gives the full number of images, not the number of rows listed.
  EXPECT_NE(section.find("(1500)</h2>"), std::string::npos);
  EXPECT_EQ(count(section, "<tr><td>"), HTML_LIST_LIMIT);
  // Names count from 0, so with a limit of 1000 the last row is u999 and u1000 is the first one
  // cut. A change of HTML_LIST_LIMIT means changing these two names and the message below.
  EXPECT_NE(section.find("<td>u999.prg<"), std::string::npos);
  EXPECT_EQ(section.find("<td>u1000.prg<"), std::string::npos);
  EXPECT_NE(page.find("The first 1000 of 1500 are listed here; a report written as .csv or .json "
                      "lists every image."),
            std::string::npos);
}

TEST(HtmlReport, ADumpShowsItsImagesAndTheirDatfileLines) {
  CollectionModel model = scripted_report_model();
  model.mode = ReportMode::DUMP;
  model.records.clear();
  // With the records gone, a record number left in an image would point at nothing, so every link
  // and move is reset; 0 means no record.
  for (ReportImage& image : model.images) {
    image.record = 0;
    image.placement = Placement::NOT_MOVED;
    image.new_path.clear();
  }
  const std::string page = write_html(model);
  EXPECT_EQ(page.find("id=\"rt\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"charts\""), std::string::npos);
  // The scripted run has 10 images, but empty.prg and gone.d64 have no fingerprint and so no
  // datfile line, which leaves 8.
  EXPECT_NE(page.find("<h2 id=\"dumped\">Images (8)</h2>"), std::string::npos);
  // The line is the path, four empty text fields, the file count padded to three digits, then one
  // CRC per file.
  EXPECT_NE(page.find("<code>alpha.d64;;;;;003;11111111;22222222;33333333</code>"),
            std::string::npos);
  EXPECT_NE(page.find("dump (-d)"), std::string::npos);
}

TEST(HtmlReport, ManyYearsKeepTheChartReadable) {
  CollectionModel model;
  for (unsigned n = 1; n <= 200; ++n) {
    ReportRecord record;
    record.number = n;
    // Records 1 to 100 get the dates 1901 to 2000, one each, and the other 100 all get 1990. That
    // makes 100 different dates, with 101 records on 1990.
    record.date = static_cast<uint16_t>(n <= 100 ? 1900 + n : 1990);  // 100 dates, one large
    model.records.push_back(record);
  }
  const std::string page = write_html(model);
  const std::string chart = between(page, "<h2 id=\"charts\">", "</svg>");
  // Each bar is a group with its own title. 60 bars are drawn, so 100 - 60 = 40 dates are named as
  // left out.
  EXPECT_EQ(count(chart, "<g><title>"), 60U);
  EXPECT_NE(page.find("The 40 dates with the fewest records are left out"), std::string::npos);
}

// The same model gives the same bytes on every platform (the Windows build runs this too).
TEST(HtmlReport, SameBytesOnEveryPlatform) {
  // A change of the page changes these: check the new page (in a browser too), then take its CRC.
  EXPECT_EQ(crc_hex(to_bytes(write_html(scripted_report_model()))), "C13C0EDF");
  EXPECT_EQ(crc_hex(to_bytes(write_html(hostile_report_model()))), "434C7E73");
}

TEST(HtmlReport, SixThousandRecordsAndAHundredThousandImagesStayUnderFiveMegabytes) {
  const CollectionModel model = large_report_model(6000, 100000);
  const std::string page = write_html(model);
  // The size goes into the test's XML result, where growth can be followed before the limit is
  // reached.
  RecordProperty("html_bytes", std::to_string(page.size()));
  // The limit is 5,000,000 bytes, a little below 5 MiB (5,242,880).
  EXPECT_LT(page.size(), 5U * 1000 * 1000);
  // The slice ends at the first closing div on a line of its own. If a part inside the table ended
  // that way, the slice would stop there and the row count below would fall short of 6000.
  const std::string table = between(page, "<div id=\"rt\"", "\n</div>\n");
  EXPECT_EQ(count(table, "<tr class"), 6000U);
  // In parts of 500 rows, which the browser lays out as they come into view.
  EXPECT_EQ(count(table, "<div class=\"rc\""), 12U);
}

}  // namespace
}  // namespace quindle::test
