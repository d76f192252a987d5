// The reports read by real parsers: Python's csv, json and html.parser (read_reports.py) must
// find every record and image with the bytes of its texts and the run's figures.
#include <gtest/gtest.h>

#include "report/report_writers.h"
#include "support/e2e.h"
#include "support/report_models.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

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
    EXPECT_EQ(result.out, python_reading(model));
  }
}

}  // namespace
}  // namespace quindle::test
