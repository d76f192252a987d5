// The run's output seam in process: the events a report receives from a scan and from the emit
// step, in their order, and what each image's outcome holds; the text report beside it writes
// what the console has always shown.
#include "run/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "db/datfile.h"
#include "run/run_context.h"
#include "scan/crc32.h"
#include "support/console_capture.h"
#include "support/d64_builder.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/fault_platform.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"
#include "walk/directory_walk.h"
#include "walk/emit.h"

namespace quindle::test {
namespace {

// What an image came to, as a report keeps it after the event.
struct SeenImage {
  std::string name;
  ImageResult result = ImageResult::FINGERPRINTED;
  Fingerprint fingerprint;
  bool damaged = false;
  uint64_t bytes = 0;
  unsigned record = 0;
  MovedTo where = MovedTo::NOT_MOVED;
  LeftBecause why = LeftBecause::NONE;
  std::string new_path;
  std::vector<Message> steps;
};

// Every event, one line each, and the images' outcomes.
class RecordingReport final : public RunReport {
 public:
  void scan_planned(const ScanPlanned& plan) override {
    events.push_back("plan " + std::to_string(plan.images) + (plan.complete ? " complete" : ""));
  }
  void directory_entered(const std::string& path) override { events.push_back("dir " + path); }
  void image_done(const ImageOutcome& o) override {
    events.push_back("image " + o.image.name);
    images.push_back(SeenImage{o.image.name, o.result, o.image.fingerprint, o.image.damaged,
                               o.image.bytes, o.record_number, o.move.where, o.move.why,
                               o.move.new_path, o.steps});
  }
  void notice(const RunNotice& notice) override {
    events.push_back(notice.kind == RunNotice::CANCELLED ? "cancelled" : "output failed");
  }
  void message(Stream stream, std::string_view bytes) override {
    events.push_back(std::string(stream == Stream::OUT ? "out " : "err ") + std::string(bytes));
  }
  std::vector<std::string> events;
  std::vector<SeenImage> images;
};

const SeenImage* seen(const RecordingReport& report, const std::string& name) {
  for (const SeenImage& image : report.images) {
    if (image.name == name) return &image;
  }
  return nullptr;
}

// A dump scan: the plan first, then each pattern's "Dir:" line and its images in the order the
// scan takes them; the outcomes tell damage, emptiness and images without a reader.
TEST(RunReports, AScanTellsItsPlanItsDirectoriesAndEachImage) {
  crc32_init_table();
  TempDir dir;
  D64Builder links_to_bam;
  const auto chain = links_to_bam.add_file("BAD", make_prg(0x0801, pattern_bytes(600, 3)));
  links_to_bam.link(chain[0], {18, 0});
  const Bytes prg = make_prg(0x0801, pattern_bytes(50, 1));
  dir.write("bad.d64", links_to_bam.build());
  dir.write("a.prg", prg);
  dir.write("empty.prg", "");
  ZipSpec nested;
  ZipMemberSpec inner;
  inner.name = "inner.zip";
  inner.content = prg;
  nested.members = {inner};
  dir.write("nested.zip", build_zip(nested));
  const std::string base = dir_prefix(dir);

  const ConsoleCapture capture;
  quindle::Run run(c64_profile(), RUN_SYSTEM | RUN_DUMP, console(), platform::current());
  RecordingReport report;
  run.reports.add(report);
  scan_collection(run, base, &process_image, RUN_DUMP);

  std::vector<std::string> expected = {"plan 4 complete", "dir " + base, "image bad.d64",
                                       "dir " + base,     "dir " + base, "image a.prg",
                                       "image empty.prg"};
  for (int i = 0; i < 4; ++i) expected.push_back("dir " + base);
  expected.push_back("dir " + base);
  expected.push_back("image nested.zip");
  EXPECT_EQ(report.events, expected);

  ASSERT_EQ(report.images.size(), 4u);
  EXPECT_EQ(seen(report, "bad.d64")->result, ImageResult::DUMPED);
  EXPECT_TRUE(seen(report, "bad.d64")->damaged);
  EXPECT_EQ(seen(report, "bad.d64")->bytes, links_to_bam.build().size());
  EXPECT_EQ(seen(report, "a.prg")->result, ImageResult::DUMPED);
  EXPECT_FALSE(seen(report, "a.prg")->damaged);
  EXPECT_EQ(seen(report, "empty.prg")->result, ImageResult::EMPTY);
  EXPECT_EQ(seen(report, "nested.zip")->result, ImageResult::NO_READER);
  EXPECT_EQ(run.counts.taken, 4u);
  EXPECT_EQ(run.counts.images, 3u) << "an image without a reader has no mark";
  EXPECT_EQ(run.counts.dumped, 2u);

  // The text report beside it: the console's bytes.
  EXPECT_EQ(capture.out(), "bad.d64;;;;;001;" + crc_hex(links_to_bam.build()) + "\na.prg;;;;;001;" +
                               crc_hex(prg) + "\n");
}

// An identifying run: the record, the move made, what the rename said; the fingerprint stays in
// the order the image yields its files (identification looks up a sorted copy).
TEST(RunReports, AnIdentifiedImageCarriesItsRecordItsMoveAndWhatTheRenameSaid) {
  crc32_init_table();
  DbDir scratch;
  const Bytes first = make_prg(0x0801, pattern_bytes(300, 9));
  const Bytes second = make_prg(0x0801, pattern_bytes(200, 8));
  D64Builder disk;
  disk.add_file("ONE", first);
  disk.add_file("TWO", second);
  const Bytes image = disk.build();
  const Bytes other = make_prg(0x0801, pattern_bytes(70, 7));
  std::vector<uint32_t> yielded = {crc_of(first), crc_of(second)};
  scratch.dir().write("C64.dat", datfile(kVersion, {{"Alpha", "", "", "", "", yielded},
                                                    record_line("Beta", other)}));
  scratch.dir().write("a.d64", image);
  scratch.dir().write("b.d64", image);
  scratch.dir().write("c.prg", other);
  scratch.dir().write("ren/Beta.prg", "someone else's");
  scratch.dir().write("u.prg", make_prg(0x0801, pattern_bytes(10, 1)));

  const ConsoleCapture capture;
  quindle::Run run(c64_profile(), RUN_SYSTEM | RUN_RENAME, console(), platform::current());
  ASSERT_EQ(LoadDat(run.db), 3u);
  RecordingReport report;
  run.reports.add(report);
  for (const char* name : {"a.d64", "b.d64", "c.prg", "u.prg"}) {
    EXPECT_EQ(process_image(run, entry_named(name), nullptr, run.flags), StepResult::HANDLED);
  }
  ASSERT_EQ(report.images.size(), 4u);
  const SeenImage& a = report.images[0];
  EXPECT_EQ(a.result, ImageResult::IDENTIFIED);
  EXPECT_EQ(a.record, 1u);
  EXPECT_EQ(a.fingerprint, yielded) << "in the order the disk yields its files";
  EXPECT_EQ(a.where, MovedTo::REN);
  EXPECT_EQ(a.new_path, separated(".<S>ren<S>Alpha.d64"));
  EXPECT_TRUE(a.steps.empty());
  EXPECT_EQ(report.images[1].where, MovedTo::DUPES);
  const SeenImage& c = report.images[2];
  EXPECT_EQ(c.where, MovedTo::HERE);
  EXPECT_EQ(c.new_path, separated(".<S>Beta.prg"));
  EXPECT_EQ(c.steps, (std::vector<Message>{{Stream::ERR, "Possible name collision: Beta\n"}}))
      << "said of the image, not as a message of the run";
  EXPECT_EQ(report.images[3].result, ImageResult::UNKNOWN);
  for (const std::string& event : report.events) {
    EXPECT_EQ(event.rfind("err Possible", 0), std::string::npos) << event;
  }
  // On the console the collision follows the image's mark, as it always has.
  EXPECT_EQ(capture.err(), "...Possible name collision: Beta\n.");
  EXPECT_EQ(run.actions->moved.ren, 1u);
  EXPECT_EQ(run.actions->moved.dupes, 1u);
  EXPECT_EQ(run.actions->moved.here, 1u);
}

// A key check that meets a stop request says so once per check, and the run stops for it.
TEST(RunReports, AStopRequestAtAKeyCheckIsANotice) {
  crc32_init_table();
  TempDir dir;
  dir.write("a.prg", make_prg(0x0801, pattern_bytes(50, 1)));
  dir.write("b.prg", make_prg(0x0801, pattern_bytes(60, 2)));
  const std::string base = dir_prefix(dir);

  // A key is pending from the first check on.
  class KeyPressed final : public FaultPlatform {
   public:
    bool key_pending() override { return true; }
  };
  KeyPressed os;
  const ConsoleCapture capture;
  quindle::Run run(c64_profile(), RUN_SYSTEM | RUN_DUMP, console(), os);
  RecordingReport report;
  run.reports.add(report);
  scan_collection(run, base, &process_image, RUN_DUMP);
  const std::vector<std::string> d64 = {"plan 2 complete", "dir " + base, "dir " + base,
                                        "dir " + base,     "image a.prg", "cancelled"};
  ASSERT_GE(report.events.size(), d64.size());
  EXPECT_EQ(std::vector<std::string>(report.events.begin(), report.events.begin() + d64.size()),
            d64);
  EXPECT_EQ(run.state.reason(), StopReason::KEY);
  EXPECT_EQ(report.images.size(), 1u) << "the scan stops after the image of the check";
  EXPECT_EQ(run.reports.plan().images, 2u);
}

// The progress mark reaches the console as a mark of its own, which a terminal may batch;
// every other byte as the message it is.
TEST(RunReports, TheTextReportGivesTheConsoleItsMarksAsMarks) {
  class MarkCounting final : public MessageSink {
   public:
    void write(Stream stream, std::string_view bytes) override { written.write(stream, bytes); }
    void mark() override { ++marks; }
    RecordingSink written;
    unsigned marks = 0;
  };
  crc32_init_table();
  TempDir dir;
  dir.write("a.prg", make_prg(0x0801, pattern_bytes(50, 1)));
  dir.write("empty.prg", "");
  MarkCounting console;
  quindle::Run run(c64_profile(), RUN_SYSTEM | RUN_DUMP, console, platform::current());
  const std::string base = dir_prefix(dir);
  for (const char* name : {"a.prg", "empty.prg"}) {
    (void)process_image(run, entry_named(name), &base, run.flags);
  }
  EXPECT_EQ(console.marks, 2u);
  EXPECT_EQ(console.written.text(Stream::ERR), "\nEmpty: " + base + "empty.prg\n");
}

}  // namespace
}  // namespace quindle::test
