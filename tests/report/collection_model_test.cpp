// The report model's derived figures: what each image came to, which images are further copies,
// the totals per publisher, year and group, and the format a report path asks for.
#include "report/collection_model.h"

#include <gtest/gtest.h>

#include "report/report_writers.h"
#include "support/report_models.h"

namespace quindle::test {
namespace {

// Pins down what index_report, group_totals and the smaller helpers derive from a model. Several
// tests take the scripted model of 7 records and 10 images, change a few fields and derive the
// index afresh, so a changed figure can be traced to those fields. An image names its record by a
// number counted from 1, with 0 for no match, while the index works with positions counted from 0.
// The remaining tests feed small inputs by hand to the text, path and format helpers.
TEST(ReportModel, ImageStateFollowsWhatTheRunSaw) {
  struct Case {
    const char* what;
    ReportMode mode;
    bool opened;
    unsigned files;
    unsigned record;
    ImageState expected;
  };
  // The cases where two rules meet fix their order: an empty dump is EMPTY, not DUMPED, and a dump
  // whose image has record 5 is still DUMPED. So opening comes first, then the file count, then
  // the mode, and the record last.
  const Case cases[] = {
      {"not opened, whatever else", ReportMode::RENAME, false, 0, 0, ImageState::UNOPENABLE},
      {"opened, no file", ReportMode::INFO, true, 0, 0, ImageState::EMPTY},
      {"a dump identifies nothing", ReportMode::DUMP, true, 3, 0, ImageState::DUMPED},
      {"a dump with a loaded datfile", ReportMode::DUMP, true, 3, 5, ImageState::DUMPED},
      {"matched", ReportMode::INFO, true, 1, 5, ImageState::IDENTIFIED},
      {"matched in a dry run", ReportMode::DRY_RUN, true, 1, 5, ImageState::IDENTIFIED},
      {"matched nothing", ReportMode::RENAME, true, 2, 0, ImageState::UNKNOWN},
      {"an empty dump", ReportMode::DUMP, true, 0, 0, ImageState::EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectionModel model;
    model.mode = c.mode;
    ReportImage image;
    image.opened = c.opened;
    image.file_count = c.files;
    image.fingerprint.assign(c.files, 0x12345678);
    image.record = c.record;
    EXPECT_EQ(image_state(model, image), c.expected);
  }
}

TEST(ReportModel, IndexLinksImagesToRecordsAndFindsFurtherCopies) {
  const CollectionModel model = scripted_report_model();
  const ReportIndex index = index_report(model);
  ASSERT_EQ(index.images_of.size(), model.records.size());
  // Record 7 sits at position 6 and owns images 4 and 5. The empty positions are Foxtrot, which is
  // missing, and Golf, which was held before but has no image in this run.
  const std::vector<std::vector<size_t>> expected_images = {{0}, {1}, {2}, {3}, {}, {}, {4, 5}};
  EXPECT_EQ(index.images_of, expected_images);
  const std::vector<size_t> expected_records = {0, 1,         2,         3,         6,
                                                6, NO_RECORD, NO_RECORD, NO_RECORD, NO_RECORD};
  EXPECT_EQ(index.record_of, expected_records);
  // alpha.d64 went to dupes/ (its record was held before); the second Hotel image is a copy.
  const std::vector<bool> expected_duplicates = {true, false, false, false, false,
                                                 true, false, false, false, false};
  EXPECT_EQ(index.duplicate, expected_duplicates);
  EXPECT_EQ(index.has_duplicates,
            (std::vector<bool>{true, false, false, false, false, false, true}));

  EXPECT_EQ(index.records.held_before, 2U);
  EXPECT_EQ(index.records.found, 4U);
  EXPECT_EQ(index.records.missing, 1U);
  EXPECT_EQ(index.records.with_duplicates, 2U);
  // These four states split the 10 images: 6 + 2 + 1 + 1. Damaged and duplicates cut across them;
  // the damaged image is also one of the unknown ones.
  EXPECT_EQ(index.images.identified, 6U);
  EXPECT_EQ(index.images.unknown, 2U);
  EXPECT_EQ(index.images.empty, 1U);
  EXPECT_EQ(index.images.unopenable, 1U);
  EXPECT_EQ(index.images.damaged, 1U);
  EXPECT_EQ(index.images.duplicates, 2U);
  // The figures the run printed agree with the model's own.
  EXPECT_EQ(model.summary.identified, index.images.identified);
  EXPECT_EQ(model.summary.not_in_datfile, index.images.unknown);
  EXPECT_EQ(model.summary.records_held, index.records.held());
  EXPECT_EQ(model.summary.records, index.records.total());
}

TEST(ReportModel, FurtherCopiesInRunsThatMoveNothing) {
  CollectionModel model = scripted_report_model();
  model.mode = ReportMode::INFO;
  for (ReportImage& image : model.images) {
    // Placement was what gave alpha.d64 away as a further copy; without it, image 5 still counts
    // because image 4 has the same record.
    image.placement = Placement::NOT_MOVED;
    image.new_path.clear();
  }
  const ReportIndex index = index_report(model);
  // An -i run cannot tell a held record's own copy from a further one: only the second image of
  // a record in the run is a copy.
  EXPECT_FALSE(index.duplicate[0]);
  EXPECT_TRUE(index.duplicate[5]);
  EXPECT_EQ(index.images.duplicates, 1U);
}

TEST(ReportModel, OldFingerprintMatchLeftInPlaceIsAFurtherCopy) {
  CollectionModel model = scripted_report_model();
  model.images[1].placement = Placement::LEFT;  // bravo.d64, the first image of record 2
  // In the unchanged model this image went to ren/ and is no duplicate, being the one image of its
  // record; the fields set here are what turn it into a copy.
  model.images[1].left_reason = LeftReason::OLD_FINGERPRINT;
  model.images[1].by_old_fingerprint = true;
  EXPECT_TRUE(index_report(model).duplicate[1]);
}

TEST(ReportModel, AnImageOfARecordNotListedCountsAsIdentifiedWithoutALink) {
  CollectionModel model = scripted_report_model();
  model.images[6].record = 99;  // no such record in the list
  const ReportIndex index = index_report(model);
  // The count below goes from 6 to 7 because a record number other than 0 is enough to be
  // identified; the link needs a position in the list, and 99 has none.
  EXPECT_EQ(index.record_of[6], NO_RECORD);
  EXPECT_EQ(index.images.identified, 7U);
}

std::vector<std::tuple<std::string, unsigned, unsigned>> named(const std::vector<GroupTotal>& g) {
  std::vector<std::tuple<std::string, unsigned, unsigned>> out;
  for (const GroupTotal& t : g) out.emplace_back(t.name, t.held, t.total);
  return out;
}

TEST(ReportModel, GroupTotalsPerPublisherYearAndGroup) {
  // Held counts records held before as well as found ones: Ocean has Alpha, Bravo and Golf, 3 of
  // 3. The order goes by the total, not by held, so the nameless group with 2 of 3 comes before
  // Crew with 3 of 3.
  const GroupTotals totals = group_totals(scripted_report_model());
  using T = std::tuple<std::string, unsigned, unsigned>;
  // Largest first, then by name: the publisher-less Foxtrot before Hewson.
  EXPECT_EQ(named(totals.publishers),
            (std::vector<T>{{"Ocean", 3, 3}, {"Firebird", 2, 2}, {"", 0, 1}, {"Hewson", 1, 1}}));
  // The group is the second crack text.
  EXPECT_EQ(named(totals.groups), (std::vector<T>{{"", 2, 3}, {"Crew", 3, 3}, {"Beta", 1, 1}}));
  // Years run upwards whatever their size; the 0 comes from Foxtrot, which has no date.
  std::vector<std::tuple<unsigned, unsigned, unsigned>> years;
  for (const GroupTotal& t : totals.years) years.emplace_back(t.year, t.held, t.total);
  EXPECT_EQ(years, (std::vector<std::tuple<unsigned, unsigned, unsigned>>{
                       {0, 0, 1}, {1985, 2, 2}, {1986, 2, 2}, {1987, 2, 2}}));
}

TEST(ReportModel, GroupNamesCompareAsUnsignedBytes) {
  CollectionModel model;
  // Each publisher has a total of 1, so the name alone decides. As a signed char, 0xE9 is -23 and
  // would come first.
  for (const char* publisher : {"\xE9lan", "Zeta", "alpha"}) {
    ReportRecord r;
    r.publisher = publisher;
    model.records.push_back(r);
  }
  // 'Z' < 'a' < 0xE9 on every platform, whatever the sign of char.
  EXPECT_EQ(named(group_totals(model).publishers),
            (std::vector<std::tuple<std::string, unsigned, unsigned>>{
                {"Zeta", 0, 1}, {"alpha", 0, 1}, {"\xE9lan", 0, 1}}));
}

TEST(ReportModel, PermilleRoundsDown) {
  EXPECT_EQ(permille(0, 0), 0U);
  EXPECT_EQ(permille(1, 3), 333U);
  EXPECT_EQ(permille(2, 3), 666U);
  EXPECT_EQ(permille(5999, 6000), 999U);  // never 100.0 while one is missing
  EXPECT_EQ(permille(6000, 6000), 1000U);
  // The product with 1000 is 4,000,000,000,000, far beyond 32 bits, so it has to be formed in a
  // wider type.
  EXPECT_EQ(permille(4000000000U, 4000000000U), 1000U);  // no overflow
}

TEST(ReportModel, MessagesBecomeLinesWithoutLineBreaks) {
  ReportImage image;
  add_message_lines(image, "\nErr: Bad T/S link, file is truncated\n");
  // CR LF ends one line without leaving a CR, and the doubled line feed adds no empty entry.
  // Successive calls append to the same list.
  add_message_lines(image, "Error in zipfile x.zip\r\nbad CRC\n\n");
  add_message_lines(image, "");
  add_message_lines(image, "no line end");
  EXPECT_EQ(image.messages,
            (std::vector<std::string>{"Err: Bad T/S link, file is truncated",
                                      "Error in zipfile x.zip", "bad CRC", "no line end"}));
}

TEST(ReportModel, PathsRelativeToTheBaseDirectory) {
  EXPECT_EQ(relative_path("/c/games/", "/c/games/sub/x.d64"), "sub/x.d64");
  EXPECT_EQ(relative_path("C:\\games\\", "C:\\games\\x.d64"), "x.d64");
  EXPECT_EQ(relative_path("/c/games/", "/c/other/x.d64"), "/c/other/x.d64");
  EXPECT_EQ(relative_path("/c/games/", "/c/games/"), "/c/games/");  // nothing would be left
  EXPECT_EQ(relative_path("", "x.d64"), "x.d64");
  EXPECT_EQ(relative_path("/c/games/", "x.d64"), "x.d64");  // a file named on the command line
}

TEST(ReportFormatOf, ByTheLastComponentsExtensionInAnyCase) {
  struct Case {
    const char* path;
    ReportFormat expected;
  };
  // Both kinds of slash end a directory, so the dot in reports.html/index is not looked at. What
  // follows the last dot must match as a whole: jsonl, gz and csv with a blank behind it give
  // NONE, while .json counts although nothing precedes the dot.
  const Case cases[] = {
      {"report.html", ReportFormat::HTML},
      {"report.htm", ReportFormat::HTML},
      {"REPORT.HTML", ReportFormat::HTML},
      {"r.HtM", ReportFormat::HTML},
      {"dir/report.csv", ReportFormat::CSV},
      {"C:\\out\\report.CSV", ReportFormat::CSV},
      {"a.b.json", ReportFormat::JSON},
      {".json", ReportFormat::JSON},
      {"report", ReportFormat::NONE},
      {"report.", ReportFormat::NONE},
      {"report.txt", ReportFormat::NONE},
      {"report.html.gz", ReportFormat::NONE},
      {"report.jsonl", ReportFormat::NONE},
      {"report.csv ", ReportFormat::NONE},
      {"reports.html/index", ReportFormat::NONE},
      {"reports.csv\\index", ReportFormat::NONE},
      {"", ReportFormat::NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(report_format_of(c.path), c.expected);
  }
}

}  // namespace
}  // namespace quindle::test
