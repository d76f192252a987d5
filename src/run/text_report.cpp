/*
 * Turns the events of a run into console text, keeping standard output for results and putting the
 * banner, warnings and summary on standard error. Each finished image passes through image_done,
 * which replays the messages gathered for it, adds the progress mark, then writes what its result
 * calls for. The small text builders return an empty string when there is nothing to say, and
 * callers test for that before writing. The flags given at construction decide both where replayed
 * reader messages go and which summary, if any, closes the run.
 */
#include "run/text_report.h"

#include <cstring>
#include <string>

#include "base/version.h"
#include "db/report.h"
#include "scan/dump_line.h"

namespace quindle {

// reports_ may bind to on_err_, so on_err_ has to stay declared before it in the class: members
// are initialised in declaration order, whatever order this list has.
TextReport::TextReport(MessageSink& console, RunFlags flags)
    : console_(console),
      on_err_(console),
      flags_(flags),
      reports_(output_is_datfile(flags) || plans_moves(flags) ? static_cast<MessageSink&>(on_err_)
                                                              : console) {}

void TextReport::run_started(const RunStart& start) {
  const std::string banner = std::string("Quindle v") + TOOL_VERSION + " (Release): ";
  if (start.mode == RunMode::UNDO || start.mode == RunMode::DRY_UNDO) {
    console_.write(Stream::ERR, banner + "Undo\n");
  } else {
    console_.write(Stream::ERR, banner);
    // Without a record count the run is a dump, and the version text goes to standard output ahead
    // of the dump lines, so a redirected dump begins with it.
    if (!start.records) {
      console_.write(Stream::ERR, "Dump mode\n");
      console_.write(Stream::OUT, start.version_text);
    } else {
      console_.print(Stream::ERR, "%u disks.\n", *start.records);
    }
  }
  console_.write(Stream::ERR, "Warning- contents under pressure!\n\n");
}

void TextReport::directory_entered(const std::string& path) {
  console_.print(Stream::ERR, "Dir: %s\n", path.c_str());
}

std::string unopened_text(const ImageFingerprint& image) {
  return "\nErr: Unable to open file " + image.path + "\n";
}

// Has no leading line break because unopened_text, written just before it, has already ended its
// line.
std::string vanished_text(const ImageFingerprint& image) {
  return "Err: " + image.path + " was moved or deleted while the scan ran\n";
}

std::string empty_text(const ImageFingerprint& image) {
  return "\nEmpty: " + image.path + "\n";
}

std::string dump_name_text(const ImageFingerprint& image) {
  if (!dump_name_needs_replacing(image.name)) return {};
  return "\nWrn: name of " + image.path + " holds ';' or a line break, written with '_'\n";
}

std::string old_fingerprint_text(const ImageOutcome& outcome) {
  if (!outcome.by_old_fingerprint || outcome.record == nullptr) return {};
  // As printf's %s shows it: up to a NUL byte a hostile datfile may hold.
  const std::string title = outcome.record->title.c_str();
  return "\nWrn: " + outcome.image.path + " matched " + title +
         " by the fingerprint of an unextracted member; dump it again to update the datfile\n";
}

// An image without a reader still has its messages replayed, but gets no mark. One that could not
// be opened does not return early: it goes on to the mark and the switch.
void TextReport::image_done(const ImageOutcome& outcome) {
  const ImageFingerprint& image = outcome.image;
  replay(image.messages, reports_);
  if (outcome.result == ImageResult::NO_READER) return;  // nothing more is shown
  if (!image.opened) {
    console_.write(Stream::ERR, unopened_text(image));
    if (image.vanished) console_.write(Stream::ERR, vanished_text(image));
  }
  if (marks_) console_.mark();
  switch (outcome.result) {
    case ImageResult::EMPTY:
      console_.write(Stream::ERR, empty_text(image));
      break;
    case ImageResult::DUMPED:
      if (const std::string warning = dump_name_text(image); !warning.empty()) {
        console_.write(Stream::ERR, warning);
      }
      // Takes the raw name, since format_dump_line does the replacing: "a;b.d64" with the single
      // CRC 0x1A2B becomes "a_b.d64;;;;;001;00001A2B".
      console_.write(Stream::OUT, format_dump_line(image.name, image.fingerprint));
      break;
    case ImageResult::IDENTIFIED:
      identified(outcome);
      break;
    default:  // the mark is all
      break;
  }
}

void TextReport::identified(const ImageOutcome& outcome) {
  const ImageFingerprint& image = outcome.image;
  if (const std::string warning = old_fingerprint_text(outcome); !warning.empty()) {
    console_.write(Stream::ERR, warning);
  }
  // With RUN_INFO set, an identified outcome must carry a record, as it is dereferenced here
  // without a test.
  if ((flags_ & RUN_INFO) != 0) print_info(console_, image.path, *outcome.record);
  // The steps go to console_ and not reports_, so they keep their own streams even when reader
  // messages are diverted to standard error.
  replay(outcome.steps, console_);
}

void TextReport::notice(const RunNotice& notice) {
  switch (notice.kind) {
    case RunNotice::CANCELLED:
      console_.write(Stream::ERR, "\nUser cancelled\n");
      break;
    case RunNotice::OUTPUT_FAILED:
      console_.print(Stream::ERR,
                     "\nErr: cannot write standard output (%s); the output is incomplete\n",
                     std::strerror(notice.error));
      break;
  }
}

void TextReport::message(Stream stream, std::string_view bytes) {
  console_.write(stream, bytes);
}

void TextReport::run_finished(const RunTotals& totals) {
  summary(totals);
}

namespace {

// A run stopped before its end says what was left: the images of the plan.
std::string left_of_dump(const RunTotals& totals) {
  // With 12 dumped, a full run gives "12 images dumped"; a stopped one gives "12 of 40 images
  // dumped (stopped)" if the plan is complete at 40, and leaves out the "of 40" if it is not.
  const unsigned dumped = totals.counts.dumped;
  if (!stopped_before_end(totals)) return std::to_string(dumped) + " images dumped";
  if (!totals.plan.complete) return std::to_string(dumped) + " images dumped (stopped)";
  return std::to_string(dumped) + " of " + std::to_string(totals.plan.images) +
         " images dumped (stopped)";
}

// The result is appended straight after "held", hence its leading space: " (stopped after 7 of 20
// images)", or nothing when the run reached its end.
std::string left_of_scan(const RunTotals& totals) {
  if (!stopped_before_end(totals)) return std::string();
  std::string left = " (stopped after " + std::to_string(totals.counts.taken);
  if (totals.plan.complete) left += " of " + std::to_string(totals.plan.images);
  return left + " images)";
}

}  // namespace

// The run's last line before "Done.": what it dumped, or what it identified and moved, and
// what a stop left. A plain fingerprinting run does neither and has none, nor has an undo. On a
// line of its own after the marks.
void TextReport::summary(const RunTotals& totals) {
  if ((flags_ & RUN_UNDO) != 0) return;
  const char* lead = totals.unloaded ? "" : "\n";
  const RunCounts& counts = totals.counts;
  // Tested before the rename and information flags, so a dump gets only the dump summary even if
  // those are set too.
  if ((flags_ & RUN_DUMP) != 0) {
    console_.print(Stream::ERR, "%sSummary: %s\n", lead, left_of_dump(totals).c_str());
    return;
  }
  if ((flags_ & (RUN_RENAME | RUN_INFO)) == 0) return;
  const MoveCounts& moved = totals.moved;
  const HeldCount held = totals.held.value_or(HeldCount{});
  const std::string left = left_of_scan(totals);
  if (plans_moves(flags_)) {  // a dry run made none of its moves
    console_.print(Stream::ERR,
                   "%sSummary: %u images, %u identified, would move %u to ren/, %u to dupes/, "
                   "would rename %u in place, %u not in the datfile; %u of %u records held%s\n",
                   lead, counts.images, counts.identified, moved.ren, moved.dupes, moved.here,
                   counts.not_in_datfile, held.held, held.records, left.c_str());
    return;
  }
  // Takes the same arguments in the same order as the dry-run line above; a count added to one
  // format needs its argument at the matching place.
  console_.print(Stream::ERR,
                 "%sSummary: %u images, %u identified, %u moved to ren/, %u to dupes/, %u "
                 "renamed in place, %u not in the datfile; %u of %u records held%s\n",
                 lead, counts.images, counts.identified, moved.ren, moved.dupes, moved.here,
                 counts.not_in_datfile, held.held, held.records, left.c_str());
}

void TextReport::flush() {
  console_.flush();
}

}  // namespace quindle
