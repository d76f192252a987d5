// The collection report end to end with what only POSIX has: Python's parsers read the CSV and
// JSON of a run, headless Chromium opens its page, names with bytes no other system allows, and
// reports that cannot be written (a FIFO in the path's place, a directory without permission, a
// path through a file, a file size limit). Tools that are missing skip their test, unless
// QUINDLE_REQUIRE_TOOLS=1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/browser.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/process.h"
#include "support/program_builders.h"
#include "support/report_collection.h"
#include "support/report_models.h"
#include "support/tools.h"

namespace quindle::test {
namespace {

const std::string VERSION = "C64 2.00\n";

Bytes program(uint32_t seed) {
  return make_prg(0x0801, pattern_bytes(40 + seed % 50, seed));
}

// The figures of a summary line, as report_figures.py prints them.
std::string summary_figures(const std::string& err) {
  const std::regex summary(
      "Summary: (\\d+) images, (\\d+) identified, (\\d+) moved to ren/, (\\d+) to dupes/, (\\d+) "
      "renamed in place, (\\d+) not in the datfile; (\\d+) of (\\d+) records held\n");
  std::smatch m;
  if (!std::regex_search(err, m, summary)) return "(no summary line)";
  return "images " + m[1].str() + " identified " + m[2].str() + " ren " + m[3].str() + " dupes " +
         m[4].str() + " here " + m[5].str() + " unknown " + m[6].str() + " held " + m[7].str() +
         " of " + m[8].str() + "\n";
}

TEST(RunReportReadByPython, CsvAndJsonHoldTheFiguresOfTheSummaryLine) {
  QUINDLE_NEED_TOOL(python, "python3", "python3");
  std::map<std::string, std::string> reports;
  std::string figures;
  for (const char* name : {"report.csv", "report.json"}) {
    const TempDir dir;
    write_report_collection(dir);
    const std::vector<std::string> args = {"-cc", "-r", std::string("--report=") + name};
    const ProcessResult r = run_quindle(dir, args);
    ASSERT_EQ(r.exit_code, 0) << describe(dir, args, r);
    figures = summary_figures(r.err);
    reports[name] = from_bytes(dir.read(name));
  }
  EXPECT_EQ(figures, "images 10 identified 6 ren 2 dupes 2 here 1 unknown 2 held 6 of 7\n");
  const TempDir both;
  both.write("report.csv", reports["report.csv"]);
  both.write("report.json", reports["report.json"]);
  const ProcessResult read =
      run_process(python,
                  {QUINDLE_TEST_SOURCE_DIR "/app/report_figures.py",
                   (both.path() / "report.csv").string(), (both.path() / "report.json").string()},
                  both.path());
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "csv " + figures + "json-summary " + figures + "json-lists " + figures);
}

// A collection of `records` records: the first `found` with an image each (the first `copies`
// of them with a second one, which goes to dupes/), the last `held` held before, and `unknown`
// images that match nothing.
void write_generated_collection(const TempDir& dir, unsigned records, unsigned found,
                                unsigned copies, unsigned held, unsigned unknown) {
  std::vector<DatLine> lines;
  std::vector<uint16_t> held_numbers;
  for (unsigned n = 1; n <= records; ++n) {
    const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
    lines.push_back({"Game " + number,
                     n % 3 == 0 ? "Ocean" : "Firebird",
                     "",
                     n % 2 ? "Crew" : "",
                     std::to_string(1982 + n % 7),
                     {crc_of(program(n))}});
    if (n > records - held) held_numbers.push_back(static_cast<uint16_t>(n));
  }
  dir.write("C64.dat", datfile(VERSION, lines));
  dir.write("C64have.dat", have_file(VERSION, held_numbers));
  for (unsigned n = 1; n <= found; ++n) {
    dir.write("game" + std::to_string(n) + ".prg", program(n));
    if (n <= copies) dir.write("game" + std::to_string(n) + " copy.prg", program(n));
  }
  for (unsigned k = 0; k < unknown; ++k) {
    dir.write("unknown" + std::to_string(k) + ".prg", program(1000 + k));
  }
}

TEST(RunReportInBrowser, ThePageOfARunChecksItselfAndShowsTheCollection) {
  QUINDLE_NEED_TOOL(chromium, "chromium", "chromium");
  const TempDir dir;
  write_generated_collection(dir, 30, 20, 5, 5, 10);
  const std::vector<std::string> args = {"-cc", "-r", "--report=report.html"};
  const ProcessResult r = run_quindle(dir, args);
  ASSERT_EQ(r.exit_code, 0) << describe(dir, args, r);
  const std::string url = "file://" + (dir.path() / "report.html").string();
  const ProcessResult check =
      run_chromium(chromium, dir, {"--virtual-time-budget=10000", "--dump-dom", url + "#selftest"});
  ASSERT_EQ(check.exit_code, 0) << check.err;
  // The totals shown against the rows, sorted by number both ways, the status and text filters.
  EXPECT_EQ(selftest_text(check.out),
            "selftest ok\n"
            "records 30 held 25 found 20 missing 5 duplicates 5\n"
            "first title \"Game 01\"\n"
            "sorted by number descending, first 30\n"
            "filter missing 5, duplicates 5, text \"Game 30\" 1\n");
  EXPECT_NE(check.out.find("Summary: 35 images, 25 identified, 20 moved to ren/, 5 to dupes/, 0 "
                           "renamed in place, 10 not in the datfile; 25 of 30 records held"),
            std::string::npos)
      << "the summary line as the run printed it";

  const ProcessResult shot =
      run_chromium(chromium, dir,
                   {"--window-size=1200,900", "--hide-scrollbars",
                    "--screenshot=" + (dir.path() / "shot.png").string(), url});
  ASSERT_EQ(shot.exit_code, 0) << shot.err;
  const Picture picture = decode_png(dir.read("shot.png"));
  EXPECT_EQ(picture.width, 1200U);
  EXPECT_EQ(picture.height, 900U);
  const Looks looks = look_at(picture);
  EXPECT_GT(looks.colours, 50U) << "text, bars and charts";
  EXPECT_GT(looks.unlike_corner, 0.05) << "not a blank page";
}

struct HostileImage {
  std::string name;
  unsigned record;  // 0: none
};

// Names and texts that break markup, tables and strings, from the file system and the datfile
// alike; an identifying run (which moves nothing) reports them.
TEST(RunReportHostileNames, EveryFormShowsTheirBytesAsText) {
  QUINDLE_NEED_TOOL(python, "python3", "python3");
  const std::string long_title(101, 'T');
  const std::vector<DatLine> lines = {
      {"<script>alert(1)</script>", "A&B \"Soft\"", "it's", "a,b", "1984", {crc_of(program(1))}},
      {std::string("Ctl\x01\x1b\x7f|\t|", 9), "", "", "", "1985", {crc_of(program(2))}},
      {"Caf\xE9 \x80\x9F\xA0\xFF", "\xC4rger", "", "", "1985", {crc_of(program(3))}},
      {"=1+1", "-Minus", "+Plus", "@At", "", {crc_of(program(4))}},
      {" blanks ", std::string(31, 'P'), "", "</td></tr>", "1986", {crc_of(program(5))}},
      {long_title, "", "", "", "1987", {crc_of(program(6))}},
  };
  const std::vector<HostileImage> images = {
      {"<b>&amp;\"q\"'.prg", 1},
      {"comma, and\nline.prg", 2},
      {std::string("ctl\x01\x1b.prg", 9), 3},
      {"caf\xE9.prg", 4},
      {"caf\xC3\xA9.prg", 0},
      {"=cmd|' -C calc'!A0.prg", 0},
      {std::string(200, 'L') + ".prg", 6},
  };
  const TempDir dir;
  dir.write("C64.dat", datfile(VERSION, lines));
  dir.write("C64have.dat", have_file(VERSION, {5}));
  for (size_t i = 0; i < images.size(); ++i) {
    const HostileImage& image = images[i];
    dir.write(image.name, program(image.record != 0 ? image.record : 100 + unsigned(i)));
  }
  for (const char* name : {"report.csv", "report.json", "report.html"}) {
    const std::vector<std::string> args = {"-cc", "-i", std::string("--report=") + name};
    const ProcessResult r = run_quindle(dir, args);
    ASSERT_EQ(r.exit_code, 0) << describe(dir, args, r);
  }

  // What the reports should hold, as the reader prints it.
  CollectionModel expected;
  expected.mode = ReportMode::INFO;
  std::vector<bool> matched(lines.size() + 1, false);
  std::vector<HostileImage> in_order = images;
  std::sort(in_order.begin(), in_order.end(),
            [](const HostileImage& a, const HostileImage& b) { return a.name < b.name; });
  for (const HostileImage& image : in_order) {
    ReportImage& shown = expected.images.emplace_back();
    shown.path = image.name;
    shown.file_count = 1;
    shown.record = image.record;
    matched[image.record] = true;
  }
  for (unsigned n = 1; n <= lines.size(); ++n) {
    ReportRecord& record = expected.records.emplace_back();
    record.number = n;
    record.title = lines[n - 1].title;
    record.publisher = lines[n - 1].publisher;
    record.status = n == 5       ? RecordStatus::HELD_BEFORE
                    : matched[n] ? RecordStatus::FOUND
                                 : RecordStatus::MISSING;
  }
  expected.summary.images = 7;
  expected.summary.identified = 5;
  expected.summary.not_in_datfile = 2;
  expected.summary.records_held = 1;  // an identifying run records nothing
  expected.summary.records = 6;
  const ProcessResult read = run_process(
      python, {QUINDLE_TEST_SOURCE_DIR "/report/read_reports.py", dir.path().string()}, dir.path());
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, python_reading(expected));

  // Control bytes are shown, never written: no byte below 0x20 but the CSV's and the page's own
  // line ends, and in the page no markup from a name.
  const std::string csv = from_bytes(dir.read("report.csv"));
  const std::string page = from_bytes(dir.read("report.html"));
  for (const std::string* text : {&csv, &page}) {
    const auto raw = std::count_if(text->begin(), text->end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r';
    });
    EXPECT_EQ(raw, 0) << "control bytes are shown as their pictures";
  }
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<b>&amp;"), std::string::npos);
  EXPECT_NE(csv.find(",'=cmd|' -C calc'!A0.prg,"), std::string::npos)
      << "a formula gets a ' in front";
}

// The write is refused without harm where the path holds no regular file, and fails with the
// system's reason where the file cannot be made; the run itself is the same as without a report.
TEST(RunReportWriteFailures, TheReasonIsSaidAndNothingElseChanges) {
  struct Case {
    const char* name;
    const char* path;
    void (*prepare)(const TempDir& dir);
    const char* reason;
    bool needs_permissions;
  };
  const Case cases[] = {
      {"a FIFO in its place", "pipe.json",
       [](const TempDir& dir) { ASSERT_EQ(mkfifo((dir.path() / "pipe.json").c_str(), 0600), 0); },
       "not a regular file", false},
      {"a directory that does not exist", "no/such/r.csv", [](const TempDir&) {},
       "cannot create a temporary file: No such file or directory", false},
      {"a path through a file", "C64.dat/r.csv", [](const TempDir&) {},
       "cannot create a temporary file: Not a directory", false},
      {"a directory without write permission", "locked/r.html",
       [](const TempDir& dir) {
         dir.make_dir("locked");
         ASSERT_EQ(chmod((dir.path() / "locked").c_str(), 0555), 0);
       },
       "cannot create a temporary file: Permission denied", true},
  };
  const TempDir plain;
  write_report_collection(plain);
  const ProcessResult without = run_quindle(plain, {"-cc", "-r"});
  ASSERT_EQ(without.exit_code, 0) << describe(plain, {"-cc", "-r"}, without);
  const std::string done = done_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && !permissions_lock_out()) continue;  // the superuser writes there
    const TempDir dir;
    write_report_collection(dir);
    c.prepare(dir);
    const std::vector<std::string> args = {"-cc", "-r", std::string("--report=") + c.path};
    const ProcessResult r = run_quindle(dir, args);
    if (c.needs_permissions) chmod((dir.path() / "locked").c_str(), 0755);
    EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
    EXPECT_EQ(r.out, without.out);
    std::string expected = without.err.substr(0, without.err.size() - done.size()) +
                           "Err: cannot " + "write report " + c.path + " (" + c.reason + ")\n" +
                           done;
    for (size_t at = expected.find(dir_prefix(plain)); at != std::string::npos;
         at = expected.find(dir_prefix(plain), at)) {
      expected.replace(at, dir_prefix(plain).size(), dir_prefix(dir));
    }
    EXPECT_EQ(r.err, expected);
    std::map<std::string, Bytes> tree = dir.tree();
    tree.erase("pipe.json");
    tree.erase("locked/");
    EXPECT_EQ(tree, plain.tree()) << "no temporary file left, nothing else changed";
  }
}

// Beyond a file size limit (ulimit -f) the report's write fails as on a full disk: said, and the
// run's own files, written before it and much smaller, are those of the run without a report.
TEST(RunReportWriteFailures, AFileSizeLimitIsAFailedWrite) {
  const TempDir plain;
  write_report_collection(plain);
  const ProcessResult without = run_quindle(plain, {"-cc", "-r"});
  ASSERT_EQ(without.exit_code, 0) << describe(plain, {"-cc", "-r"}, without);
  const TempDir dir;
  write_report_collection(dir);
  dir.write("r.html", "the old report");
  // 16 blocks of 512 bytes: room for the have file, the miss file and the journal, not the page.
  const std::vector<std::string> args = {"-c",
                                         "ulimit -f 16 && exec \"$0\" \"$@\"",
                                         quindle_executable().string(),
                                         "-cc",
                                         "-r",
                                         "--report=r.html"};
  const ProcessResult r = run_process("/bin/sh", args, dir.path());
  EXPECT_EQ(r.exit_code, 1) << "not ended by SIGXFSZ: " << r.err;
  EXPECT_EQ(r.out, without.out);
  const std::string done = done_text();
  std::string expected = without.err.substr(0, without.err.size() - done.size()) +
                         "Err: cannot write report r.html (write failed: " + std::strerror(EFBIG) +
                         ")\n" + done;
  for (size_t at = expected.find(dir_prefix(plain)); at != std::string::npos;
       at = expected.find(dir_prefix(plain), at)) {
    expected.replace(at, dir_prefix(plain).size(), dir_prefix(dir));
  }
  EXPECT_EQ(r.err, expected);
  std::map<std::string, Bytes> tree = dir.tree();
  EXPECT_EQ(from_bytes(tree["r.html"]), "the old report");
  tree.erase("r.html");
  EXPECT_EQ(tree, plain.tree()) << "no temporary file left, nothing else changed";
}

}  // namespace
}  // namespace quindle::test
