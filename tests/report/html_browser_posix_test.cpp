// The HTML report as a person sees it: headless Chromium opens a page written from a model and
// runs the page's own self-check (the address ending in "#selftest"), which counts the rows
// against the totals shown, sorts by two columns and tries the filters, and writes what it found
// into the page; the test reads it from the DOM Chromium dumps. A screenshot must show a page
// (decoded here with zlib), light by default and dark where the system asks for dark.
// Skipped where chromium is not installed, unless QUINDLE_REQUIRE_TOOLS=1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_writers.h"
#include "support/browser.h"
#include "support/e2e.h"
#include "support/report_models.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

std::string page_url(const TempDir& dir, const char* fragment) {
  return "file://" + (dir.path() / "report.html").string() + fragment;
}

std::string run_selftest(const std::filesystem::path& chromium, const CollectionModel& model) {
  const TempDir dir;
  dir.write("report.html", write_html(model));
  const ProcessResult result = run_chromium(
      chromium, dir, {"--virtual-time-budget=10000", "--dump-dom", page_url(dir, "#selftest")});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return selftest_text(result.out);
}

TEST(HtmlReportInBrowser, SelfCheckOfAScriptedRun) {
  QUINDLE_NEED_TOOL(chromium, "chromium", "chromium");
  EXPECT_EQ(run_selftest(chromium, scripted_report_model()),
            "selftest ok\n"
            "records 7 held 6 found 4 missing 1 duplicates 2\n"
            "first title \"Alpha\"\n"
            "sorted by number descending, first 7\n"
            "filter missing 1, duplicates 2, text \"Hotel\" 1\n");
}

TEST(HtmlReportInBrowser, HostileTextsAreTextInTheBrowser) {
  QUINDLE_NEED_TOOL(chromium, "chromium", "chromium");
  // The title made of markup reached the browser as text: no element, no script ran.
  EXPECT_EQ(run_selftest(chromium, hostile_report_model()),
            "selftest ok\n"
            "records 6 held 3 found 2 missing 3 duplicates 0\n"
            "first title \"<script>alert(1)</script>\"\n"
            "sorted by number descending, first 6\n"
            "filter missing 3, duplicates 0, text \"TTTTTTTTTTTT\" 1\n");
}

TEST(HtmlReportInBrowser, SelfCheckAtSixThousandRecordsAndAHundredThousandImages) {
  QUINDLE_NEED_TOOL(chromium, "chromium", "chromium");
  const CollectionModel model = large_report_model(6000, 100000);
  const ReportIndex index = index_report(model);
  const std::string result = run_selftest(chromium, model);
  const std::string counts = "records 6000 held " + std::to_string(index.records.held()) +
                             " found " + std::to_string(index.records.found) + " missing " +
                             std::to_string(index.records.missing) + " duplicates " +
                             std::to_string(index.records.with_duplicates) + "\n";
  EXPECT_EQ(result.substr(0, 12), "selftest ok\n") << result;
  EXPECT_NE(result.find(counts), std::string::npos) << result;
  EXPECT_NE(result.find("sorted by number descending, first 6000\n"), std::string::npos) << result;
}

Looks screenshot(const std::filesystem::path& chromium, const CollectionModel& model, bool dark) {
  const TempDir dir;
  dir.write("report.html", write_html(model));
  std::vector<std::string> args = {"--window-size=1200,900", "--hide-scrollbars",
                                   "--screenshot=" + (dir.path() / "shot.png").string()};
  if (dark) args.emplace_back("--force-dark-mode");
  args.push_back(page_url(dir, ""));
  const ProcessResult result = run_chromium(chromium, dir, args);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const Picture picture = decode_png(dir.read("shot.png"));
  EXPECT_EQ(picture.width, 1200U);
  EXPECT_EQ(picture.height, 900U);
  return look_at(picture);
}

TEST(HtmlReportInBrowser, ScreenshotShowsThePageInTheLightAndTheDarkScheme) {
  QUINDLE_NEED_TOOL(chromium, "chromium", "chromium");
  const CollectionModel model = scripted_report_model();
  const Looks light = screenshot(chromium, model, false);
  const Looks dark = screenshot(chromium, model, true);
  for (const Looks& looks : {light, dark}) {
    // Text, bars and charts: many colours, and a good part of the screen not background.
    EXPECT_GT(looks.colours, 50U);
    EXPECT_GT(looks.unlike_corner, 0.05);
  }
  EXPECT_GT(light.brightness, 180.0);
  EXPECT_LT(dark.brightness, 90.0);
}

}  // namespace
}  // namespace quindle::test
