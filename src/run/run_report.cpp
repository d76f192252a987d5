/*
 * Derives the mode of a run from its flags and passes each event to the registered reports in list
 * order. Messages alone can be diverted: while a capture is set they are stored in its vector and
 * reach no report from here.
 */
#include "run/run_report.h"

namespace quindle {

// The order of the tests decides when flags are combined: undo wins over all others, and dump wins
// over info and rename.
RunMode run_mode(RunFlags flags) {
  if ((flags & RUN_UNDO) != 0) {
    return (flags & RUN_DRY_RUN) != 0 ? RunMode::DRY_UNDO : RunMode::UNDO;
  }
  if ((flags & RUN_DUMP) != 0) return RunMode::DUMP;
  if ((flags & RUN_INFO) != 0) return RunMode::INFO;
  if ((flags & RUN_RENAME) != 0) return plans_moves(flags) ? RunMode::DRY_RUN : RunMode::RENAME;
  return RunMode::FINGERPRINT;
}

bool stopped_before_end(const RunTotals& totals) {
  // With a complete plan of 10 images, a stop after 9 counts and a stop after 10 does not. While
  // the plan is incomplete any stop counts, since its total may still grow.
  return totals.state.stopped() &&
         (!totals.plan.complete || totals.counts.taken < totals.plan.images);
}

void RunReports::run_started(const RunStart& start) {
  for (RunReport* report : reports_) report->run_started(start);
}

void RunReports::scan_planned(const ScanPlanned& plan) {
  // Kept so that plan() returns the latest plan; each new one replaces the last.
  plan_ = plan;
  for (RunReport* report : reports_) report->scan_planned(plan);
}

void RunReports::directory_entered(const std::string& path) {
  for (RunReport* report : reports_) report->directory_entered(path);
}

void RunReports::image_done(const ImageOutcome& outcome) {
  for (RunReport* report : reports_) report->image_done(outcome);
}

void RunReports::notice(const RunNotice& notice) {
  for (RunReport* report : reports_) report->notice(notice);
}

void RunReports::run_finished(const RunTotals& totals) {
  for (RunReport* report : reports_) report->run_finished(totals);
}

void RunReports::write(Stream stream, std::string_view bytes) {
  if (capture_ != nullptr) {
    // The bytes are copied because the view may not outlive this call.
    capture_->push_back(Message{stream, std::string(bytes)});
    return;
  }
  for (RunReport* report : reports_) report->message(stream, bytes);
}

void RunReports::flush() {
  for (RunReport* report : reports_) report->flush();
}

}  // namespace quindle
