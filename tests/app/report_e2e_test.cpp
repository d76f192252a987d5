// The collection report end to end: --report on the command line, the report the built quindle
// writes after a run (the same bytes on every platform, paths aside), and a report that cannot
// be written.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/cli.h"
#include "report/report_writers.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"
#include "support/report_collection.h"
#include "support/report_readers.h"

namespace quindle::test {
namespace {

const std::string VERSION = "C64 1.23\n";
const Bytes ALPHA = make_prg(0x0801, pattern_bytes(300, 1));

void write_small_collection(const TempDir& dir) {
  dir.write("C64.dat", datfile(VERSION, {{"Alpha", "Ocean", "", "", "1985", {crc_of(ALPHA)}}}));
  dir.write("alpha.prg", ALPHA);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ReportOption, MistakesAreUsageErrors) {
  const std::string needs_mode =
      "quindle: option '--report' needs a run that dumps or identifies (-d, -i or -r)\n";
  const std::string no_path = "quindle: option '--report' needs a file (--report=FILE)\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // before the usage text
  };
  const Case cases[] = {
      {{"-cc", "-r", "--report"}, no_path},
      {{"-cc", "-r", "--report="}, no_path},
      {{"-cc", "-r", "--report=C64.txt"},
       "quindle: report 'C64.txt' does not end in .html, .htm, .csv or .json\n"},
      {{"-cc", "-r", "--report=html"},
       "quindle: report 'html' does not end in .html, .htm, .csv or .json\n"},
      {{"-cc", "-r", "--report=page.html/x"},
       "quindle: report 'page.html/x' does not end in .html, .htm, .csv or .json\n"},
      // The option's path is the next argument, whatever it is.
      {{"-cc", "--report", "-r"},
       "quindle: report '-r' does not end in .html, .htm, .csv or .json\n"},
      {{"--report=a.html", "-cc", "-r", "--report=b.csv"},
       "quindle: option '--report' given more than once\n"},
      {{"-cc", "--report=r.html"}, needs_mode},
      {{"-cc", "-s", "--report=r.html"}, needs_mode},
      {{"-cc", "-u", "--report=r.html"}, needs_mode},
      {{"-cc", "-u", "-n", "-r", "--report=r.html"}, needs_mode},
      {{"-q", "-cc", "-d", "--report=r.html"}, needs_mode},  // -q hid -d: a bare run
      // The command line's own mistakes come as they always did.
      {{"--report=r.html"}, ""},
      {{"-cc", "-x", "-r", "--report=r.html"}, "quindle: unknown option '-x'\n"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    write_small_collection(dir);
    const auto before = dir.tree();
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.exit_code, 2) << describe(dir, c.args, r);
    EXPECT_EQ(r.out, "") << describe(dir, c.args, r);
    EXPECT_EQ(r.err, c.message + usage_text() + done_text()) << describe(dir, c.args, r);
    EXPECT_EQ(dir.tree(), before) << "nothing was run: " << describe(dir, c.args, r);
  }
}

TEST(ReportOption, IsTakenOutBeforeTheRestIsParsed) {
  struct Case {
    std::vector<std::string> args;
    const char* report;
  };
  const Case cases[] = {
      // The path is not a file to fingerprint: the directory is scanned.
      {{"-cc", "-i", "--report", "r.csv"}, "r.csv"},
      // Nor is the option one the parse stops at before it meets -cc.
      {{"-cc", "--report=r.json", "-i"}, "r.json"},
      {{"--report", "r.htm", "-cc", "-i"}, "r.htm"},
      {{"-cc", "-i", "--report=R.JSON"}, "R.JSON"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    write_small_collection(dir);
    const ProcessResult r = run_quindle(dir, c.args);
    EXPECT_EQ(r.exit_code, 0) << describe(dir, c.args, r);
    EXPECT_NE(r.err.find("Dir: " + dir_prefix(dir) + "\n"), std::string::npos)
        << "a directory scan: " << describe(dir, c.args, r);
    EXPECT_NE(r.out.find("alpha.prg"), std::string::npos) << describe(dir, c.args, r);
    const std::string report = from_bytes(dir.read(c.report));
    EXPECT_NE(report.find("alpha.prg"), std::string::npos) << report;
  }
  // The help asks for no run: nothing is written, whatever --report says.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--report=r.html", "--help"},
        {"--help", "--report=r.txt"},
        {"-cc", "-r", "--report", "r.csv", "-h"}}) {
    const TempDir dir;
    write_small_collection(dir);
    const ProcessResult r = run_quindle(dir, args);
    EXPECT_EQ(r.exit_code, 0) << describe(dir, args, r);
    EXPECT_EQ(r.out, help_text()) << describe(dir, args, r);
    EXPECT_EQ(dir.tree().size(), 2u) << describe(dir, args, r);
  }
}

// A dump reports the images and their fingerprints, with the line each gave the skeleton.
TEST(CollectionReportRun, ADumpReportsItsImagesAndTheirLines) {
  const TempDir dir;
  write_small_collection(dir);
  dir.write("other.prg", make_prg(0x0801, pattern_bytes(20, 5)));
  const std::vector<std::string> args = {"-cc", "-d", "--report=dump.csv"};
  const ProcessResult r = run_quindle(dir, args);
  ASSERT_EQ(r.exit_code, 0) << describe(dir, args, r);
  std::string lines;
  ASSERT_TRUE(split_version_line(r.out, lines)) << describe(dir, args, r);
  std::string rows;
  for (size_t start = 0; start < lines.size();) {
    const size_t end = lines.find('\n', start);
    const std::string line = lines.substr(start, end - start);
    const std::string name = line.substr(0, line.find(';'));
    const std::string fingerprint = replaced(line.substr(line.find(';') + 9), ";", " ");
    rows +=
        "image,,,,,,,,dumped,,no," + name + ",,none,,no,1,no," + fingerprint + "," + line + ",\r\n";
    start = end + 1;
  }
  EXPECT_EQ(from_bytes(dir.read("dump.csv")),
            "kind,number,title,publisher,crack_a,crack_b,date,crc_count,status,images,duplicate,"
            "path,new_path,placement,reason,old_fingerprint,files,damaged,fingerprint,dump_line,"
            "messages\r\n" +
                rows)
      << "a row per image, none per record: a dump loads no datfile";
}

// The CSV report of the rename run in the collection of report_collection.h, with its
// directory as "/collection/" and '/' as separator.
const std::string COLLECTION_CSV =
    "kind,number,title,publisher,crack_a,crack_b,date,crc_count,status,images,duplicate,path,"
    "new_path,placement,reason,old_fingerprint,files,damaged,fingerprint,dump_line,messages\r\n"
    "record,1,Alpha,Ocean,1541,Beta,1985,1,held-before,1,yes,,,,,,,,,,\r\n"
    "record,2,Bravo,Ocean,,Crew,1986,1,found,1,,,,,,,,,,,\r\n"
    "record,3,Charlie,Firebird,,,1986,1,found,1,,,,,,,,,,,\r\n"
    "record,4,Delta/Echo,Firebird,,,1987,1,found,1,,,,,,,,,,,\r\n"
    "record,5,Foxtrot,,,,0,1,missing,0,,,,,,,,,,,\r\n"
    "record,6,Golf,Ocean,,Crew,1985,1,held-before,0,,,,,,,,,,,\r\n"
    "record,7,Hotel,Hewson,ACE,Crew,1987,1,found,2,yes,,,,,,,,,,\r\n"
    "image,,,,,,,,unknown,,no,broken.d64,,none,,no,1,yes,070EC7F9,broken.d64;;;;;001;070EC7F9,"
    "Err: File links to BAM\r\n"
    "image,,,,,,,,unopenable,,no,gone.d64,,none,,no,0,no,,,\"Err: Unable to open file "
    "/collection/gone.d64\nEmpty: /collection/gone.d64\"\r\n"
    "image,1,,,,,,,identified,,yes,alpha.prg,dupes/Alpha (Beta).prg,dupes,,no,1,no,AE8EC729,,"
    "\r\n"
    "image,2,,,,,,,identified,,no,bravo.prg,ren/Bravo (Crew).prg,ren,,no,1,no,31F0CDDB,,\r\n"
    "image,3,,,,,,,identified,,no,c.prg,Charlie.prg,here,,no,1,no,335211EF,,"
    "Possible name collision: Charlie\r\n"
    "image,4,,,,,,,identified,,no,delta.prg,,left,name-refused,no,1,no,2ABFE7CD,,"
    "Possible name collision: Delta/Echo\r\n"
    "image,,,,,,,,empty,,no,empty.prg,,none,,no,0,no,,,Empty: /collection/empty.prg\r\n"
    "image,7,,,,,,,identified,,no,hotel copy.prg,ren/Hotel (Crew).prg,ren,,no,1,no,8AA4799B,,"
    "\r\n"
    "image,7,,,,,,,identified,,yes,hotel.prg,dupes/Hotel (Crew).prg,dupes,,no,1,no,8AA4799B,,"
    "\r\n"
    "image,,,,,,,,unknown,,no,unknown.prg,,none,,no,1,no,BC12288D,unknown.prg;;;;;001;BC12288D,"
    "\r\n";

// What the built quindle writes in each form equals the writers' bytes of the model the run
// should make; and with the directory and the separator as on Linux, every platform writes the
// same bytes.
TEST(CollectionReportRun, ARenameRunWritesTheModelOfWhatItDid) {
  struct Form {
    const char* name;
    std::string (*write)(const CollectionModel&);
    // The CRC of the report with the directory as "/collection/" and '/' separators: a change
    // of the page or the document changes it (check the new one, then take its CRC).
    const char* crc;
  };
  const Form forms[] = {
      {"report.csv", &write_csv, nullptr},
      {"report.json", &write_json, "3B21811A"},
      {"report.html", &write_html, "EE47D868"},
  };
  // The same run without a report, for what else the run did.
  const TempDir plain;
  write_report_collection(plain);
  const ProcessResult without = run_quindle(plain, {"-cc", "-r"});
  ASSERT_EQ(without.exit_code, 0) << describe(plain, {"-cc", "-r"}, without);
  EXPECT_NE(without.err.find(summary_line(report_collection_tally())), std::string::npos)
      << describe(plain, {"-cc", "-r"}, without);
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const TempDir dir;
    write_report_collection(dir);
    const std::vector<std::string> args = {"-cc", "-r", std::string("--report=") + form.name};
    const ProcessResult r = run_quindle(dir, args);
    EXPECT_EQ(r.exit_code, without.exit_code) << describe(dir, args, r);
    EXPECT_EQ(r.out, without.out);
    EXPECT_EQ(replaced(r.err, dir_prefix(dir), "<DIR>"),
              replaced(without.err, dir_prefix(plain), "<DIR>"));
    std::map<std::string, Bytes> tree = dir.tree();
    const std::string report = from_bytes(tree[form.name]);
    tree.erase(form.name);
    EXPECT_EQ(tree, plain.tree()) << "the report is the only file more";
    EXPECT_EQ(report, form.write(report_collection_model(dir)));

    // The paths as on Linux: the directory, and those the rename composed with its separator
    // (a JSON string doubles a backslash).
    const bool json = form.write == &write_json;
    const auto encoded = [json](const std::string& text) {
      return json ? replaced(text, "\\", "\\\\") : text;
    };
    std::string linux_form = replaced(report, encoded(dir_prefix(dir)), "/collection/");
    for (const char* path : {"ren<S>Bravo (Crew).prg", "ren<S>Hotel (Crew).prg",
                             "dupes<S>Alpha (Beta).prg", "dupes<S>Hotel (Crew).prg"}) {
      linux_form = replaced(linux_form, encoded(separated(path)), replaced(path, "<S>", "/"));
    }
    if (form.crc == nullptr) {
      EXPECT_EQ(linux_form, COLLECTION_CSV);
    } else {
      EXPECT_EQ(crc_hex(to_bytes(linux_form)), form.crc) << linux_form;
    }
  }
}

// A dry run's report is the plan: each image where the rename then puts it, and each record as
// the rename then holds it; the dry run itself moves nothing and writes nothing else.
TEST(CollectionReportRun, ADryRunReportsWhereTheRenameWouldPutEachImage) {
  const TempDir planned;
  write_report_collection(planned);
  const auto before = planned.tree();
  const std::vector<std::string> plan_args = {"-cc", "-r", "-n", "--report=plan.csv"};
  const ProcessResult plan = run_quindle(planned, plan_args);
  ASSERT_EQ(plan.exit_code, 0) << describe(planned, plan_args, plan);
  std::map<std::string, Bytes> tree = planned.tree();
  const std::string plan_csv = from_bytes(tree["plan.csv"]);
  tree.erase("plan.csv");
  EXPECT_EQ(tree, before) << "a dry run moves nothing";

  const TempDir renamed;
  write_report_collection(renamed);
  const std::vector<std::string> rename_args = {"-cc", "-r", "--report=done.csv"};
  const ProcessResult rename = run_quindle(renamed, rename_args);
  ASSERT_EQ(rename.exit_code, 0) << describe(renamed, rename_args, rename);

  std::string error;
  const std::optional<CsvRows> plan_rows = parse_csv(plan_csv, &error);
  ASSERT_TRUE(plan_rows) << error;
  const std::optional<CsvRows> done_rows = parse_csv(
      replaced(from_bytes(renamed.read("done.csv")), dir_prefix(renamed), dir_prefix(planned)),
      &error);
  ASSERT_TRUE(done_rows) << error;
  ASSERT_EQ(plan_rows->size(), done_rows->size());
  ASSERT_FALSE(plan_rows->empty());
  const size_t messages = plan_rows->front().size() - 1;
  ASSERT_EQ(plan_rows->front()[messages], "messages");
  for (size_t row = 0; row < plan_rows->size(); ++row) {
    // What was said differs: the plan's lines are on standard output, not among the messages.
    std::vector<std::string> plan_fields = (*plan_rows)[row];
    std::vector<std::string> done_fields = (*done_rows)[row];
    ASSERT_EQ(plan_fields.size(), done_fields.size()) << "row " << row;
    plan_fields[messages].clear();
    done_fields[messages].clear();
    EXPECT_EQ(plan_fields, done_fields) << "row " << row;
  }
  EXPECT_NE(plan.err.find(summary_line(report_collection_tally(), true)), std::string::npos)
      << plan.err;
}

TEST(CollectionReportRun, AReportThatCannotBeWrittenChangesNothingElse) {
  const TempDir plain;
  write_small_collection(plain);
  const ProcessResult without = run_quindle(plain, {"-cc", "-r"});
  ASSERT_EQ(without.exit_code, 0) << describe(plain, {"-cc", "-r"}, without);

  const TempDir dir;
  write_small_collection(dir);
  dir.make_dir("r.html");
  dir.write("r.html/index.html", "the user's");
  const std::vector<std::string> args = {"-cc", "-r", "--report=r.html"};
  const ProcessResult r = run_quindle(dir, args);
  EXPECT_EQ(r.exit_code, 1) << describe(dir, args, r);
  EXPECT_EQ(r.out, without.out);
  const std::string done = done_text();
  const std::string err = replaced(r.err, dir_prefix(dir), "<DIR>");
  const std::string plain_err = replaced(without.err, dir_prefix(plain), "<DIR>");
  ASSERT_GE(plain_err.size(), done.size());
  EXPECT_EQ(err, plain_err.substr(0, plain_err.size() - done.size()) +
                     "Err: cannot write report r.html (not a regular file)\n" + done);
  std::map<std::string, Bytes> tree = dir.tree();
  EXPECT_EQ(from_bytes(tree["r.html/index.html"]), "the user's");
  tree.erase("r.html/");
  tree.erase("r.html/index.html");
  EXPECT_EQ(tree, plain.tree()) << "no temporary file left, nothing else changed";
}

}  // namespace
}  // namespace quindle::test
