#include "app/collection_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/whole_file.h"
#include "run/text_report.h"
#include "scan/dump_line.h"

namespace quindle {

namespace {

ReportMode report_mode(RunMode mode) {
  switch (mode) {
    case RunMode::INFO:
      return ReportMode::INFO;
    case RunMode::RENAME:
      return ReportMode::RENAME;
    case RunMode::DRY_RUN:
      return ReportMode::DRY_RUN;
    default:  // a dump; the command line gives no report to the other modes
      return ReportMode::DUMP;
  }
}

Placement placement_of(MovedTo where) {
  switch (where) {
    case MovedTo::NOT_MOVED:
      return Placement::NOT_MOVED;
    case MovedTo::REN:
      return Placement::REN;
    case MovedTo::DUPES:
      return Placement::DUPES;
    case MovedTo::HERE:
      return Placement::HERE;
    case MovedTo::LEFT:
      return Placement::LEFT;
  }
  return Placement::NOT_MOVED;
}

LeftReason left_reason_of(LeftBecause why) {
  switch (why) {
    case LeftBecause::NONE:
      return LeftReason::NONE;
    case LeftBecause::OWN_COPY:
      return LeftReason::OWN_COPY;
    case LeftBecause::NAME_REFUSED:
      return LeftReason::NAME_REFUSED;
    case LeftBecause::NAME_TAKEN:
      return LeftReason::NAME_TAKEN;
    case LeftBecause::CANNOT_CREATE:
      return LeftReason::CANNOT_CREATE;
    case LeftBecause::CANNOT_MOVE:
      return LeftReason::CANNOT_MOVE;
    case LeftBecause::OUTSIDE:
      return LeftReason::OUTSIDE;
    case LeftBecause::OLD_FINGERPRINT:
      return LeftReason::OLD_FINGERPRINT;
    case LeftBecause::STOPPED:
      return LeftReason::STOPPED;
  }
  return LeftReason::NONE;
}

// The system's reason behind a move that was not made, where there is one beyond the reason's
// own words (a name taken is just that).
std::string left_detail_of(const RenameOutcome& move) {
  if (move.error == 0 || (move.why == LeftBecause::NAME_TAKEN && move.error == EEXIST)) return {};
  if (move.error == platform::LEADS_OUT) return "it leads out of this collection";
  if (move.error < 0) return {};
  return std::strerror(move.error);
}

// A path as the report shows it: below the base directory, without the "./" the rename puts
// before the subdirectory of a file named without a directory.
std::string shown_path(std::string_view base_directory, std::string_view path) {
  std::string shown = relative_path(base_directory, path);
  const char separator = platform::path_separator();
  if (shown.size() > 2 && shown[0] == '.' && (shown[1] == separator || shown[1] == '/')) {
    shown.erase(0, 2);
  }
  return shown;
}

void add_lines(ReportImage& image, const std::string& printed) {
  if (!printed.empty()) add_message_lines(image, printed);
}

// What stopped the run, in a few words, and how far it got.
std::string stop_words(const RunTotals& totals, const SystemProfile& profile) {
  std::string words;
  switch (totals.state.reason()) {
    case StopReason::NONE:
      break;
    case StopReason::KEY:
    case StopReason::CANCELLED_ARCHIVE:
      words = "a key was pressed";
      break;
    case StopReason::SIGNAL:
      words = totals.state.signal() > 0 ? "signal " + std::to_string(totals.state.signal())
                                        : std::string("a signal");
      break;
    case StopReason::OUTPUT_FAILED:
      words = "standard output could not be written";
      break;
    case StopReason::OUTPUT_GONE:
      words = "standard output was closed";
      break;
    case StopReason::HAVE_FILE_FAILED:
      words = std::string(profile.have_file_name) + " could not be written";
      break;
    case StopReason::JOURNAL_FAILED:
      words = std::string(profile.journal_file_name != nullptr ? profile.journal_file_name
                                                               : "the journal") +
              " could not be written";
      break;
  }
  words += ", after " + std::to_string(totals.counts.taken);
  if (totals.plan.complete) words += " of " + std::to_string(totals.plan.images);
  return words + " images";
}

// The most images whose room is taken ahead of them; a larger scan grows its list as it goes.
constexpr uint64_t PLANNED_IMAGES_LIMIT = uint64_t{1} << 24;

}  // namespace

CollectionReport::CollectionReport(const SystemProfile& profile, std::string path, std::string tool)
    : profile_(profile), path_(std::move(path)), format_(report_format_of(path_)) {
  while (!tool.empty() && (tool.back() == '\n' || tool.back() == '\r')) tool.pop_back();
  model_.tool_version = std::move(tool);
}

void CollectionReport::run_started(const RunStart& start) {
  started_ = true;
  model_.mode = report_mode(start.mode);
  model_.version_text = std::string(start.version_text);
  model_.base_directory = std::string(start.base_directory);
  if (start.db == nullptr) return;
  // Only which records were held is kept now; the records themselves are read at the end.
  const Database& db = *start.db;
  held_before_.assign(db.records.size(), false);
  matched_.assign(db.records.size(), false);
  for (size_t n = 1; n < db.records.size(); ++n) held_before_[n] = db.records[n].have != 0;
}

void CollectionReport::scan_planned(const ScanPlanned& plan) {
  // Room for every image of the scan at once, once their number is known: a list grown by
  // doubling would hold up to twice as much, and both its old and its new array while it grows.
  // A plan still growing leaves the list to grow as it goes.
  if (started_ && plan.complete && plan.images > model_.images.capacity() &&
      plan.images <= PLANNED_IMAGES_LIMIT) {
    model_.images.reserve(static_cast<size_t>(plan.images));
  }
}

void CollectionReport::image_done(const ImageOutcome& outcome) {
  // An image without a reader is not one the run shows (no mark, not counted).
  if (!started_ || outcome.result == ImageResult::NO_READER) return;
  const ImageFingerprint& image = outcome.image;
  ReportImage& shown = model_.images.emplace_back();
  shown.path = shown_path(model_.base_directory, image.path);
  shown.fingerprint = image.fingerprint;
  shown.file_count = image.file_count;
  shown.opened = image.opened;
  shown.damaged = image.damaged;
  for (const Message& message : image.messages) add_lines(shown, message.bytes);
  if (!image.opened) {
    add_lines(shown, unopened_text(image));
    if (image.vanished) add_lines(shown, vanished_text(image));
  }
  switch (outcome.result) {
    case ImageResult::EMPTY:
      add_lines(shown, empty_text(image));
      break;
    case ImageResult::DUMPED:
    case ImageResult::UNKNOWN: {
      add_lines(shown, dump_name_text(image));
      // The line to add to the datfile: only these show it.
      shown.dump_line = format_dump_line(image.name, image.fingerprint);
      if (!shown.dump_line.empty() && shown.dump_line.back() == '\n') shown.dump_line.pop_back();
      break;
    }
    case ImageResult::IDENTIFIED:
      shown.record = outcome.record_number;
      shown.by_old_fingerprint = outcome.by_old_fingerprint;
      if (outcome.record_number < matched_.size()) matched_[outcome.record_number] = true;
      add_lines(shown, old_fingerprint_text(outcome));
      // What the rename said on standard error; the dry run's plan line is where it goes.
      for (const Message& step : outcome.steps) {
        if (step.stream == Stream::ERR) add_lines(shown, step.bytes);
      }
      shown.placement = placement_of(outcome.move.where);
      shown.left_reason = left_reason_of(outcome.move.why);
      shown.left_detail = left_detail_of(outcome.move);
      if (!outcome.move.new_path.empty()) {
        shown.new_path = shown_path(model_.base_directory, outcome.move.new_path);
      }
      break;
    default:
      break;
  }
}

void CollectionReport::run_finished(const RunTotals& totals) {
  if (!started_) return;
  finished_ = true;
  ReportSummary& summary = model_.summary;
  summary.images = totals.counts.images;
  summary.identified = totals.counts.identified;
  summary.moved_to_ren = totals.moved.ren;
  summary.moved_to_dupes = totals.moved.dupes;
  summary.renamed_in_place = totals.moved.here;
  summary.not_in_datfile = totals.counts.not_in_datfile;
  summary.dumped = totals.counts.dumped;
  if (totals.held) {
    summary.records_held = totals.held->held;
    summary.records = totals.held->records;
  }
  model_.stopped = stopped_before_end(totals);
  if (model_.stopped) model_.stop_reason = stop_words(totals, profile_);
  if (totals.db == nullptr) return;
  // The records that take part and that an image can match (those with CRCs), as the summary
  // counts them; a rename run's record is found when the have file now holds it.
  const Database& db = *totals.db;
  const size_t last = std::min<size_t>(db.count, db.records.size());
  for (size_t n = 1; n < last; ++n) {
    const DatRecord& record = db.records[n];
    if (record.crcs.empty()) continue;
    ReportRecord& shown = model_.records.emplace_back();
    shown.number = static_cast<unsigned>(n);
    shown.title = record.title;
    shown.publisher = record.publisher;
    shown.crack_a = record.crack_a;
    shown.crack_b = record.crack_b;
    shown.date = record.date;
    shown.crc_count = record.crc_count;
    const bool before = n < held_before_.size() && held_before_[n];
    const bool found =
        model_.mode == ReportMode::RENAME ? record.have != 0 : n < matched_.size() && matched_[n];
    shown.status = before  ? RecordStatus::HELD_BEFORE
                   : found ? RecordStatus::FOUND
                           : RecordStatus::MISSING;
  }
}

std::string CollectionReport::bytes() const {
  switch (format_) {
    case ReportFormat::HTML:
      return write_html(model_);
    case ReportFormat::CSV:
      return write_csv(model_);
    case ReportFormat::JSON:
      return write_json(model_);
    case ReportFormat::NONE:
      break;
  }
  return {};
}

bool CollectionReport::write(platform::Platform& os, MessageSink& out) const {
  if (!finished_) return true;
  // A viewer that has the old report open can hold its name for a moment (Windows).
  constexpr platform::ReplaceOptions REPORT_WRITE{.unique_temporary = true, .attempts = 5};
  const platform::WriteOutcome outcome =
      platform::replace_whole_file(os, path_, bytes(), REPORT_WRITE);
  if (outcome.ok) return true;
  std::string reason = "not a regular file";
  if (!outcome.not_regular) {
    reason = std::string(outcome.step) + ": " +
             (outcome.error != 0 ? std::strerror(outcome.error) : "failed");
  }
  out.print(Stream::ERR, "Err: cannot write report %s (%s)\n", path_.c_str(), reason.c_str());
  return false;
}

}  // namespace quindle
