// The reports read by real parsers: Python's csv, json and html.parser (read_reports.py) must
// find every record and image with the bytes of its texts and the run's figures.
#include <gtest/gtest.h>

#include "report/report_writers.h"
#include "support/e2e.h"
#include "support/report_models.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

// The bytes the CSV and the HTML show: those from 80 to 9F have no character of their own.
std::string shown(std::string bytes) {
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b < 0xA0) c = '?';
  }
  return hex(bytes);
}

// What read_reports.py prints for `model`, from the model itself.
std::string expected_reading(const CollectionModel& model) {
  const ReportIndex index = index_report(model);
  std::string csv = "csv rows " + std::to_string(model.records.size() + model.images.size()) + "\n";
  std::string html = "html rows " + std::to_string(model.records.size()) + "\n";
  const ReportSummary& s = model.summary;
  std::string json = "json 1 " + std::string(mode_name(model.mode)) + " images " +
                     std::to_string(s.images) + " identified " + std::to_string(s.identified) +
                     " ren " + std::to_string(s.moved_to_ren) + " dupes " +
                     std::to_string(s.moved_to_dupes) + " unknown " +
                     std::to_string(s.not_in_datfile) + " held " + std::to_string(s.records_held) +
                     " of " + std::to_string(s.records) + "\n";
  for (const ReportRecord& r : model.records) {
    const std::string number = std::to_string(r.number);
    csv += "record " + number + " " + shown(r.title) + " " + shown(r.publisher) + " " +
           status_name(r.status) + "\n";
    json += "record " + number + " " + hex(r.title) + " " + hex(r.publisher) + " " +
            status_name(r.status) + "\n";
    html += "record " + number + " " + shown(r.title) + "\n";
  }
  for (size_t i = 0; i < model.images.size(); ++i) {
    const ReportImage& image = model.images[i];
    const ImageState state = image_state(model, image);
    const std::string record =
        state == ImageState::IDENTIFIED ? std::to_string(image.record) : std::string("-");
    const std::string rest = std::string(" ") + state_name(state) + " " +
                             placement_name(image.placement) + " " + record + "\n";
    csv += "image " + shown(image.path) + rest;
    json += "image " + hex(image.path) + rest;
  }
  return csv + json + html;
}

TEST(ReportsReadByPython, EveryRecordAndImageWithItsBytesAndTheFigures) {
  QUINDLE_NEED_TOOL(python, "python3", "python3");
  for (const CollectionModel& model :
       {scripted_report_model(), hostile_report_model(), large_report_model(200, 1000)}) {
    SCOPED_TRACE(model.records.size());
    const TempDir dir;
    dir.write("report.csv", write_csv(model));
    dir.write("report.json", write_json(model));
    dir.write("report.html", write_html(model));
    const ProcessResult result = run_process(
        python, {QUINDLE_TEST_SOURCE_DIR "/report/read_reports.py", dir.path().string()},
        dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, expected_reading(model));
  }
}

}  // namespace
}  // namespace quindle::test
