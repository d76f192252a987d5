// The run's output seam: what happens in a run, as events, handed to every report the run has.
// Run control, the scan and the emit step say what happened; a report decides what to show and
// where. The text report (text_report.h) writes the console's bytes; others stand beside it.
//
// Every event comes on the run's own thread, in the order the run meets it:
//   messages ...                 what the run says before it starts (locks, the datfile, ...)
//   run_started                  the run begins (its banner)
//   scan_planned ...             the images of the scan (again as its plan grows)
//   directory_entered | image_done | notice | message ...
//   run_finished                 the totals, once the have file is written
//   messages ...                 what is said after (the cache's warning)
// and flush() whenever the run hands on what its reports hold back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/message_sink.h"
#include "base/run_flags.h"
#include "db/database.h"
#include "db/identify.h"
#include "run/actions.h"
#include "run/run_state.h"
#include "scan/fingerprint.h"

namespace quindle {

// What the command line asked of the run.
enum class RunMode : uint8_t {
  FINGERPRINT,  // no -d and no datfile: every image fingerprinted, nothing dumped
  DUMP,         // -d (also with -i or -r, which then only load the datfile)
  INFO,         // -i
  RENAME,       // -r
  DRY_RUN,      // -r -n
  UNDO,         // -u
  DRY_UNDO,     // -u -n
};
[[nodiscard]] RunMode run_mode(RunFlags flags);

// The run begins: what its banner says.
struct RunStart {
  RunMode mode = RunMode::FINGERPRINT;
  RunFlags flags = 0;
  std::string_view tool_version;    // the banner's version (TOOL_VERSION)
  std::string_view base_directory;  // the directory scanned, as the run prints paths
  // The records stored, in the runs that load the datfile (the banner's "disks").
  std::optional<unsigned> records;
  // The version text: the datfile's, or the version line a run without one writes first.
  std::string_view version_text;
  // The database as loaded, with the records the collection held before the run; nullptr
  // without one. It stays in place until run_finished.
  const Database* db = nullptr;
};

// The images of the scan, as far as they are known: the directory walk orders every image of
// the run before the first one is handed over, and may tell more as further listings come in.
struct ScanPlanned {
  uint64_t images = 0;   // the images the scan hands over unless it is stopped
  uint64_t bytes = 0;    // their sizes, where the listings gave them (0 for the others)
  bool complete = true;  // every listing is in: `images` is the run's total
};

// What became of one image.
enum class ImageResult : uint8_t {
  NO_READER,      // some buffer got no reader: only its messages are shown, no mark
  EMPTY,          // no file in it (also when it could not be opened): neither dumped nor known
  FINGERPRINTED,  // fingerprinted only (no -d and no datfile)
  DUMPED,         // its dump line was written
  UNKNOWN,        // no record holds its fingerprint
  IDENTIFIED,     // a record holds it: shown (-i), or moved or left as `move` says (-r)
};

struct ImageOutcome {
  explicit ImageOutcome(const ImageFingerprint& fingerprinted) : image(fingerprinted) {}
  // What the fingerprint step found: name and path, the fingerprint in the order the image
  // yields its files, the file count, whether it opened or vanished, whether a reader reported
  // damage, the readers' messages in their order, the bytes read.
  const ImageFingerprint& image;
  ImageResult result = ImageResult::FINGERPRINTED;
  const DatRecord* record = nullptr;  // IDENTIFIED: the record, valid until run_finished
  unsigned record_number = 0;
  bool by_old_fingerprint = false;  // matched only by the fingerprint of an unextracted member
  RenameOutcome move;               // -r: where it went (a dry run: would go), or why it stayed
  // What identifying it and the rename said, in their order (after the image's own messages
  // and its mark): a name collision, a directory that cannot be made, the plan's line, ...
  std::vector<Message> steps;
};

// Something the run says in its own words.
struct RunNotice {
  enum Kind : uint8_t {
    CANCELLED,      // a key check met a stop request (a key, a signal, a closed output)
    OUTPUT_FAILED,  // standard output could not be written: `error` (said once)
  };
  Kind kind = CANCELLED;
  int error = 0;
};

// The counts of the summary line.
struct RunCounts {
  unsigned images = 0;          // images shown: one progress mark each
  unsigned dumped = 0;          // dump lines written
  unsigned identified = 0;      // images a record matched
  unsigned not_in_datfile = 0;  // images with a fingerprint that no record matched
  uint64_t taken = 0;           // images the emit step handled, shown or not (of the plan)
};

// The end of the run, after the unload.
struct RunTotals {
  const RunCounts& counts;
  const MoveCounts& moved;        // the moves made (a dry run: planned)
  ScanPlanned plan;               // the plan as it stood last
  bool unloaded = false;          // "Unloading Data" was said: the summary follows it directly
  std::optional<HeldCount> held;  // the records held of those that can be identified
  const RunState& state;
  const Database* db = nullptr;  // the database at its end (released after this event)
};

// Whether the run stopped with images of its plan left (a stop after the last image left none).
[[nodiscard]] bool stopped_before_end(const RunTotals& totals);

class RunReport {
 public:
  virtual ~RunReport() = default;
  virtual void run_started(const RunStart& /*start*/) {}
  virtual void scan_planned(const ScanPlanned& /*plan*/) {}
  virtual void directory_entered(const std::string& /*path*/) {}
  virtual void image_done(const ImageOutcome& /*outcome*/) {}
  virtual void notice(const RunNotice& /*notice*/) {}
  // Any other message of the run, as the run says it.
  virtual void message(Stream /*stream*/, std::string_view /*bytes*/) {}
  virtual void run_finished(const RunTotals& /*totals*/) {}
  // Hands on whatever the report holds back.
  virtual void flush() {}
};

// The reports of a run, in the order they were added; each event goes to every one. As a
// message sink it takes the run's messages (message events). While a Capture stands, messages
// are kept for the image being emitted instead (its steps).
class RunReports final : public MessageSink {
 public:
  void add(RunReport& report) { reports_.push_back(&report); }
  // Before every other: a report that must hear of each event before the text report writes
  // it (the status line, cleared before the summary is written).
  void add_first(RunReport& report) { reports_.insert(reports_.begin(), &report); }

  void run_started(const RunStart& start);
  void scan_planned(const ScanPlanned& plan);
  void directory_entered(const std::string& path);
  void image_done(const ImageOutcome& outcome);
  void notice(const RunNotice& notice);
  void run_finished(const RunTotals& totals);

  void write(Stream stream, std::string_view bytes) override;
  void flush() override;

  [[nodiscard]] const ScanPlanned& plan() const { return plan_; }

  class Capture {
   public:
    Capture(RunReports& reports, std::vector<Message>& into)
        : reports_(reports), previous_(reports.capture_) {
      reports.capture_ = &into;
    }
    ~Capture() { reports_.capture_ = previous_; }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

   private:
    RunReports& reports_;
    std::vector<Message>* previous_;
  };

 private:
  std::vector<RunReport*> reports_;
  std::vector<Message>* capture_ = nullptr;
  ScanPlanned plan_{0, 0, false};
};

}  // namespace quindle
