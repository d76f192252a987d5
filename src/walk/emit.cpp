#include "walk/emit.h"

#include "base/message_sink.h"
#include "cache/scan_cache.h"
#include "db/identify.h"
#include "rename/rename.h"
#include "run/run_report.h"

namespace quindle {

namespace {

// What the fingerprint tells in an identifying run: the record, and what the rename made of it.
void identify(Run& run, const ImageFingerprint& image, ImageOutcome& outcome, RunFlags flags) {
  // Looked up in a copy, sorted: the outcome keeps the order the image yields its files in.
  run.lookup.assign(image.fingerprint.begin(), image.fingerprint.end());
  DatRecord* record = find_match(run.db, run.lookup);
  // Datfiles made while a member was walked as zeros hold that fingerprint; it may name
  // another game of the same sizes, so it never makes an image a further copy.
  if (record == nullptr && !image.unextracted_fingerprint.empty()) {
    run.lookup.assign(image.unextracted_fingerprint.begin(), image.unextracted_fingerprint.end());
    record = find_match(run.db, run.lookup);
    outcome.by_old_fingerprint = record != nullptr;
  }
  ++(record != nullptr ? run.counts.identified : run.counts.not_in_datfile);
  if (record == nullptr) {
    outcome.result = ImageResult::UNKNOWN;
    return;
  }
  outcome.result = ImageResult::IDENTIFIED;
  outcome.record = record;
  outcome.record_number = run.db.number_of(*record);
  if ((flags & RUN_INFO) != 0) return;  // its information block is all
  // What the rename says goes with the image, after its mark.
  const RunReports::Capture steps(run.reports, outcome.steps);
  outcome.move = rename_image(
      run, image.path, *record,
      outcome.by_old_fingerprint ? FurtherCopies::LEFT_IN_PLACE : FurtherCopies::TO_DUPES);
}

// What the image comes to by `flags`, once fingerprinted and shown.
void decide(Run& run, const ImageFingerprint& image, ImageOutcome& outcome, RunFlags flags) {
  ++run.counts.images;
  if (image.file_count == 0) {
    outcome.result = ImageResult::EMPTY;
  } else if ((flags & RUN_DUMP) != 0) {
    outcome.result = ImageResult::DUMPED;
    ++run.counts.dumped;
  } else if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    identify(run, image, outcome, flags);
  }
}

// The have file (and the cache with it) after each image.
void checkpoint(Run& run) {
  const uint64_t checkpoint_before = run.db.have_state.last_checkpoint_ms;
  const bool written_before = run.db.have_state.checkpoint_written;
  // What the run said of the images the have file is to hold reaches its file first: a run
  // killed outright never leaves a have file that knows more than its messages.
  if (have_checkpoint_due(run.db)) write_console_batches();
  run.actions->after_image();
  if (run.cache != nullptr && (run.db.have_state.checkpoint_written != written_before ||
                               run.db.have_state.last_checkpoint_ms != checkpoint_before)) {
    run.cache->checkpoint();  // the have file was just written
  }
}

}  // namespace

StepResult emit_image(Run& run, const ImageFingerprint& image, RunFlags flags) {
  // Cut short by a stop request: nothing of it is shown; the run stops for what cut it short,
  // and the scan's key check that follows says so.
  if (image.interrupted) {
    const Stop cause = pending_stop(run.os);
    run.state.stop(cause ? cause : Stop{StopReason::CANCELLED_ARCHIVE, 0});
    return StepResult::HANDLED;
  }
  if (run.cache != nullptr) run.cache->gather(image);
  ++run.counts.taken;
  ImageOutcome outcome(image);
  if (image.status == IMAGE_NO_READER) {
    outcome.result = ImageResult::NO_READER;
    run.reports.image_done(outcome);
    return StepResult::NO_READER;
  }
  decide(run, image, outcome, flags);
  run.reports.image_done(outcome);
  checkpoint(run);
  // Moves the have file cannot record are moves the next run takes for new: the scan stops
  // after this image, as after a key press.
  if (run.db.have_state.have_write_failed) run.state.stop(StopReason::HAVE_FILE_FAILED);
  if (run.state.stopped_for(StopReason::JOURNAL_FAILED)) return StepResult::STOP_SCAN;
  return StepResult::HANDLED;
}

Stop pending_stop(platform::Platform& os) {
  if (os.stop_signalled()) return Stop{StopReason::SIGNAL, os.stop_signal_number()};
  if (os.standard_output_gone()) return Stop{StopReason::OUTPUT_GONE, 0};
  if (os.key_pending()) return Stop{StopReason::KEY, 0};
  return Stop{};
}

bool output_failed(Run& run) {
  const int error = console_output_error();
  if (error == 0 || run.os.standard_output_gone()) return false;
  run.state.stop(StopReason::OUTPUT_FAILED);
  if (!run.output_failure_reported) {
    run.output_failure_reported = true;
    run.reports.notice(RunNotice{RunNotice::OUTPUT_FAILED, error});
  }
  return true;
}

StepResult process_image(Run& run, const platform::DirEntry& entry, const std::string* directory,
                         RunFlags flags) {
  ImageFingerprint image = fingerprint_image(entry, directory, run.scan);
  return emit_image(run, image, flags);
}

}  // namespace quindle
