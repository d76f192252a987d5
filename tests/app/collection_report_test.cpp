// The collection report in process: the model it makes of a run from the run's own events (the
// start, each image's outcome, the totals), beside the text report.
#include "app/collection_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "report/report_writers.h"
#include "run/run_context.h"
#include "scan/crc32.h"
#include "scan/dump_line.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/report_collection.h"
#include "walk/directory_walk.h"
#include "walk/emit.h"

namespace quindle::test {
namespace {

// The run as run control makes it: its start with the database as loaded, the scan, the save
// and the totals.
CollectionModel model_of_run(const TempDir& dir, RunFlags flags) {
  const InDirectory here(dir.path());
  const ConsoleCapture capture;
  quindle::Run run(c64_profile(), RUN_SYSTEM | flags, console(), platform::current());
  run.base_directory = dir_prefix(dir);
  CollectionReport report(c64_profile(), "report.json", version_text());
  run.reports.add(report);
  const unsigned disks = LoadDat(run.db);
  EXPECT_NE(disks, 0u) << capture.err();
  RunStart start;
  start.mode = run_mode(run.flags);
  start.flags = run.flags;
  start.base_directory = run.base_directory;
  start.records = disks;
  start.version_text = run.db.version_text;
  start.db = &run.db;
  run.reports.run_started(start);
  scan_collection(run, run.base_directory, &process_image, run.flags);
  EXPECT_TRUE(run.actions->save());
  const RunTotals totals{run.counts, run.actions->moved, run.reports.plan(),
                         true,       count_held(run.db), run.state,
                         &run.db};
  run.reports.run_finished(totals);
  release_dat(run.db);
  EXPECT_TRUE(report.finished());
  return report.model();
}

TEST(CollectionReport, ARenameRunGivesTheModelOfWhatItDid) {
  crc32_init_table();
  const TempDir dir;
  write_report_collection(dir);
  const CollectionModel model = model_of_run(dir, RUN_RENAME);
  const CollectionModel expected = report_collection_model(dir);
  EXPECT_EQ(model, expected) << write_json(model) << "\nexpected:\n" << write_json(expected);
}

// An identifying run moves nothing: a record is found when an image of the run matched it,
// whatever the have file says afterwards.
TEST(CollectionReport, AnIdentifyingRunFindsWhatItsImagesMatched) {
  crc32_init_table();
  const TempDir dir;
  write_report_collection(dir);
  const CollectionModel model = model_of_run(dir, RUN_INFO);
  CollectionModel expected = report_collection_model(dir);
  expected.mode = ReportMode::INFO;
  for (ReportImage& image : expected.images) {
    image.placement = Placement::NOT_MOVED;
    image.left_reason = LeftReason::NONE;
    image.new_path.clear();
    if (image.record != 0) image.messages.clear();  // no rename, nothing said of it
  }
  expected.summary = {10, 6, 0, 0, 0, 2, 2, 7, 0};  // the have file holds what it held
  EXPECT_EQ(model, expected) << write_json(model) << "\nexpected:\n" << write_json(expected);
}

// Outcomes made by hand, for what a real run reaches only with faults or old datfiles: every
// way an image can stay where it is, a match by an old fingerprint, an image gone during the
// scan, a stop.
class ScriptedRun {
 public:
  ScriptedRun() : db_(c64_profile(), sink_, platform::current()) {
    db_.records.resize(5);
    db_.count = 5;
    const char* titles[] = {"", "One", "Two", "Three", "None"};
    for (unsigned n = 1; n < 5; ++n) {
      db_.records[n].title = titles[n];
      db_.records[n].crc_count = n == 4 ? 0 : 1;
      if (n != 4) db_.records[n].crcs = {n};
    }
    db_.records[2].have = 1;
    db_.version_text = "C64 1.00\n";
  }

  void start(CollectionReport& report, RunMode mode) {
    RunStart start;
    start.mode = mode;
    start.base_directory = BASE;
    start.version_text = db_.version_text;
    start.db = &db_;
    report.run_started(start);
  }
  ImageFingerprint& image(const std::string& name) {
    ImageFingerprint& image = images_.emplace_back();
    image.name = name;
    image.path = std::string(BASE) + name;
    image.fingerprint = {0x1234};
    image.file_count = 1;
    image.opened = true;
    return image;
  }
  DatRecord& record(unsigned n) { return db_.records[n]; }
  Database& db() { return db_; }

  static constexpr const char* BASE = "/c64/";

 private:
  RecordingSink sink_;
  Database db_;
  std::vector<ImageFingerprint> images_;  // the outcomes point at them
};

ImageOutcome identified(const ImageFingerprint& image, ScriptedRun& run, unsigned record,
                        MovedTo where, LeftBecause why = LeftBecause::NONE, int error = 0,
                        std::string new_path = {}) {
  ImageOutcome outcome(image);
  outcome.result = ImageResult::IDENTIFIED;
  outcome.record = &run.record(record);
  outcome.record_number = record;
  outcome.move = RenameOutcome{where, why, error, std::move(new_path)};
  return outcome;
}

TEST(CollectionReport, EveryOutcomeOfARenameAsTheReportShowsIt) {
  ScriptedRun run;
  CollectionReport report(c64_profile(), "r.csv", "quindle 9 (v1.3g)\n");
  run.start(report, RunMode::RENAME);
  ImageFingerprint& gone = run.image("gone.prg");
  gone.opened = false;
  gone.vanished = true;
  gone.file_count = 0;
  gone.fingerprint.clear();
  ImageOutcome empty(gone);
  empty.result = ImageResult::EMPTY;
  report.image_done(empty);
  ImageFingerprint& no_reader = run.image("inner.zip");
  no_reader.status = IMAGE_NO_READER;
  ImageOutcome unread(no_reader);
  unread.result = ImageResult::NO_READER;
  report.image_done(unread);

  struct Case {
    MovedTo where;
    LeftBecause why;
    int error;
    std::string new_path;  // as the rename composes it
    Placement placement;
    LeftReason reason;
    std::string detail;
    std::string shown_path;
  };
  const std::string sep(1, separator());
  const Case cases[] = {
      {MovedTo::REN, LeftBecause::NONE, 0, "/c64/ren" + sep + "One.prg", Placement::REN,
       LeftReason::NONE, "", "ren" + sep + "One.prg"},
      // A file named on the command line without a directory: "." and the subdirectory.
      {MovedTo::DUPES, LeftBecause::NONE, 0, "." + sep + "dupes" + sep + "One.prg",
       Placement::DUPES, LeftReason::NONE, "", "dupes" + sep + "One.prg"},
      {MovedTo::HERE, LeftBecause::NONE, 0, "/c64/One.prg", Placement::HERE, LeftReason::NONE, "",
       "One.prg"},
      {MovedTo::LEFT, LeftBecause::OWN_COPY, 0, "", Placement::LEFT, LeftReason::OWN_COPY, "", ""},
      {MovedTo::LEFT, LeftBecause::NAME_REFUSED, 0, "", Placement::LEFT, LeftReason::NAME_REFUSED,
       "", ""},
      {MovedTo::LEFT, LeftBecause::NAME_TAKEN, EEXIST, "", Placement::LEFT, LeftReason::NAME_TAKEN,
       "", ""},
      {MovedTo::LEFT, LeftBecause::NAME_TAKEN, ENAMETOOLONG, "", Placement::LEFT,
       LeftReason::NAME_TAKEN, std::strerror(ENAMETOOLONG), ""},
      {MovedTo::LEFT, LeftBecause::CANNOT_CREATE, EACCES, "", Placement::LEFT,
       LeftReason::CANNOT_CREATE, std::strerror(EACCES), ""},
      {MovedTo::LEFT, LeftBecause::CANNOT_MOVE, platform::LEADS_OUT, "", Placement::LEFT,
       LeftReason::CANNOT_MOVE, "it leads out of this collection", ""},
      {MovedTo::LEFT, LeftBecause::OUTSIDE, 0, "", Placement::LEFT, LeftReason::OUTSIDE, "", ""},
      {MovedTo::LEFT, LeftBecause::OLD_FINGERPRINT, 0, "", Placement::LEFT,
       LeftReason::OLD_FINGERPRINT, "", ""},
      {MovedTo::LEFT, LeftBecause::STOPPED, 0, "", Placement::LEFT, LeftReason::STOPPED, "", ""},
  };
  for (const Case& c : cases) {
    ImageOutcome outcome =
        identified(run.image("x.prg"), run, 1, c.where, c.why, c.error, c.new_path);
    // What the rename said on standard error goes with the image; a dry run's plan line
    // (standard output) is its new path already.
    outcome.steps = {{Stream::ERR, "\nWrn: a step\n"}, {Stream::OUT, "x.prg\tren/One.prg\n"}};
    report.image_done(outcome);
  }
  ImageOutcome old =
      identified(run.image("old.zip"), run, 3, MovedTo::LEFT, LeftBecause::OLD_FINGERPRINT);
  old.by_old_fingerprint = true;
  report.image_done(old);

  RunCounts counts;
  counts.images = 14;
  counts.identified = 13;
  counts.taken = 15;
  MoveCounts moved;
  RunState state;
  state.stop(Stop{StopReason::SIGNAL, 15});
  run.record(1).have = 1;  // held at the end
  const RunTotals totals{counts, moved,    ScanPlanned{20, 0, true}, true, HeldCount{2, 3},
                         state,  &run.db()};
  report.run_finished(totals);

  const CollectionModel& model = report.model();
  EXPECT_EQ(model.tool_version, "quindle 9 (v1.3g)");
  EXPECT_EQ(model.mode, ReportMode::RENAME);
  EXPECT_TRUE(model.stopped);
  EXPECT_EQ(model.stop_reason, "signal 15, after 15 of 20 images");
  ASSERT_EQ(model.images.size(), 2 + std::size(cases)) << "the image without a reader is left out";
  const ReportImage& first = model.images[0];
  EXPECT_EQ(first.path, "gone.prg");
  EXPECT_FALSE(first.opened);
  EXPECT_EQ(first.messages,
            (std::vector<std::string>{"Err: Unable to open file /c64/gone.prg",
                                      "Err: /c64/gone.prg was moved or deleted while the scan ran",
                                      "Empty: /c64/gone.prg"}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ReportImage& image = model.images[1 + i];
    SCOPED_TRACE(left_reason_name(c.reason));
    EXPECT_EQ(image.record, 1u);
    EXPECT_EQ(image.placement, c.placement);
    EXPECT_EQ(image.left_reason, c.reason);
    EXPECT_EQ(image.left_detail, c.detail);
    EXPECT_EQ(image.new_path, c.shown_path);
    EXPECT_EQ(image.messages, std::vector<std::string>{"Wrn: a step"});
    EXPECT_EQ(image.dump_line, "") << "only an image that matched nothing has its line";
  }
  const ReportImage& by_old = model.images.back();
  EXPECT_TRUE(by_old.by_old_fingerprint);
  EXPECT_EQ(by_old.messages,
            std::vector<std::string>{"Wrn: /c64/old.zip matched Three by the fingerprint of an "
                                     "unextracted member; dump it again to update the datfile"});
  // Record 4 has no CRCs: no image can match it, and the summary does not count it.
  ASSERT_EQ(model.records.size(), 3u);
  EXPECT_EQ(model.records[0].status, RecordStatus::FOUND) << "the have file holds it now";
  EXPECT_EQ(model.records[1].status, RecordStatus::HELD_BEFORE);
  EXPECT_EQ(model.records[2].status, RecordStatus::MISSING)
      << "matched, but a rename run finds what the have file holds at its end";
  EXPECT_EQ(model.summary.records_held, 2u);
  EXPECT_EQ(model.summary.records, 3u);

  // The own copy of a record held before is no further copy; the other images of it are.
  const ReportIndex index = index_report(model);
  EXPECT_FALSE(index.duplicate[4]) << left_reason_name(model.images[4].left_reason);
}

TEST(CollectionReport, ADumpKeepsEachImagesLineAndWhatItsNameBecame) {
  ScriptedRun run;
  CollectionReport report(c64_profile(), "r.json", "quindle");
  RunStart start;
  start.mode = RunMode::DUMP;
  start.base_directory = ScriptedRun::BASE;
  start.version_text = "C64 4.56\n";
  report.run_started(start);
  for (const char* name : {"plain.prg", "semi;colon.prg"}) {
    ImageOutcome outcome(run.image(name));
    outcome.result = ImageResult::DUMPED;
    report.image_done(outcome);
  }
  RunCounts counts;
  counts.images = counts.dumped = counts.taken = 2;
  const MoveCounts moved;
  const RunState state;
  report.run_finished(
      RunTotals{counts, moved, ScanPlanned{2, 0, true}, true, std::nullopt, state, nullptr});
  const CollectionModel& model = report.model();
  EXPECT_EQ(model.mode, ReportMode::DUMP);
  EXPECT_EQ(model.version_text, "C64 4.56\n");
  EXPECT_TRUE(model.records.empty()) << "no datfile, no records";
  EXPECT_FALSE(model.stopped);
  EXPECT_EQ(model.summary.dumped, 2u);
  ASSERT_EQ(model.images.size(), 2u);
  EXPECT_EQ(model.images[0].dump_line, "plain.prg;;;;;001;00001234");
  EXPECT_TRUE(model.images[0].messages.empty());
  EXPECT_EQ(model.images[1].dump_line, "semi_colon.prg;;;;;001;00001234");
  EXPECT_EQ(model.images[1].messages,
            std::vector<std::string>{
                "Wrn: name of /c64/semi;colon.prg holds ';' or a line break, written with '_'"});
}

// A run that ends before its start (no datfile, a lock held elsewhere) has nothing to report,
// and its report writes nothing.
TEST(CollectionReport, ARunThatNeverStartedWritesNothing) {
  CollectionReport report(c64_profile(), "never.html", "quindle");
  RecordingSink out;
  EXPECT_FALSE(report.finished());
  EXPECT_TRUE(report.write(platform::current(), out));
  EXPECT_TRUE(out.messages().empty());
  EXPECT_FALSE(platform::current().entry_exists("never.html"));
}

}  // namespace
}  // namespace quindle::test
