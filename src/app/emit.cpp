#include "app/emit.h"

#include <cstring>

#include "app/rename.h"
#include "app/scan_cache.h"
#include "db/identify.h"
#include "db/report.h"
#include "scan/dump_line.h"

namespace quindle {

StepResult emit_image(Run& run, ImageFingerprint& image, RunFlags flags) {
  // Cut short by a stop request: nothing of it is shown; the run stops for what cut it short,
  // and the scan's key check that follows says so.
  if (image.interrupted) {
    const Stop cause = pending_stop(run.os);
    run.state.stop(cause ? cause : Stop{StopReason::CANCELLED_ARCHIVE, 0});
    return StepResult::HANDLED;
  }
  MessageSink& out = run.out;
  if (run.cache != nullptr) run.cache->gather(image);
  replay(image.messages, run.reports);
  if (image.status == IMAGE_NO_READER) return StepResult::NO_READER;  // nothing more is shown

  if (!image.opened) {
    out.print(Stream::ERR, "\nErr: Unable to open file %s\n", image.path.c_str());
    if (image.vanished) {
      out.print(Stream::ERR, "Err: %s was moved or deleted while the scan ran\n",
                image.path.c_str());
    }
  }
  out.write(Stream::ERR, ".");
  ++run.counts.images;
  if (image.file_count == 0) {
    out.print(Stream::ERR, "\nEmpty: %s\n", image.path.c_str());
  } else if ((flags & RUN_DUMP) != 0) {
    if (dump_name_needs_replacing(image.name)) {
      out.print(Stream::ERR, "\nWrn: name of %s holds ';' or a line break, written with '_'\n",
                image.path.c_str());
    }
    out.write(Stream::OUT, format_dump_line(image.name, image.fingerprint));
    ++run.counts.dumped;
  } else if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    DatRecord* record = find_match(run.db, image.fingerprint);
    // Datfiles made while a member was walked as zeros hold that fingerprint; it may name
    // another game of the same sizes, so it never makes an image a further copy.
    bool by_unextracted = false;
    if (record == nullptr && !image.unextracted_fingerprint.empty()) {
      record = find_match(run.db, image.unextracted_fingerprint);
      by_unextracted = record != nullptr;
    }
    ++(record != nullptr ? run.counts.identified : run.counts.not_in_datfile);
    if (record != nullptr) {
      if (by_unextracted) {
        out.print(Stream::ERR,
                  "\nWrn: %s matched %s by the fingerprint of an unextracted member; dump it "
                  "again to update the datfile\n",
                  image.path.c_str(), record->title.c_str());
      }
      if ((flags & RUN_INFO) != 0) {
        print_info(out, image.path, *record);
      } else {
        rename_image(run, image.path, *record,
                     by_unextracted ? FurtherCopies::LEFT_IN_PLACE : FurtherCopies::TO_DUPES);
      }
    }
  }
  const uint64_t checkpoint_before = run.db.have_state.last_checkpoint_ms;
  const bool written_before = run.db.have_state.checkpoint_written;
  run.actions->after_image();
  if (run.cache != nullptr && (run.db.have_state.checkpoint_written != written_before ||
                               run.db.have_state.last_checkpoint_ms != checkpoint_before)) {
    run.cache->checkpoint();  // the have file was just written
  }
  // Moves the have file cannot record are moves the next run takes for new: the scan stops
  // after this image, as after a key press.
  if (run.db.have_state.have_write_failed) run.state.stop(StopReason::HAVE_FILE_FAILED);
  if (run.state.stopped_for(StopReason::JOURNAL_FAILED)) return StepResult::STOP_SCAN;
  return StepResult::HANDLED;
}

Stop pending_stop(platform::Platform& os) {
  if (os.stop_signalled()) return Stop{StopReason::SIGNAL, 0};
  if (platform::standard_output_gone()) return Stop{StopReason::OUTPUT_GONE, 0};
  if (os.key_pending()) return Stop{StopReason::KEY, 0};
  return Stop{};
}

bool output_failed(Run& run) {
  const int error = console_output_error();
  if (error == 0 || platform::standard_output_gone()) return false;
  run.state.stop(StopReason::OUTPUT_FAILED);
  if (!run.output_failure_reported) {
    run.output_failure_reported = true;
    run.out.print(Stream::ERR,
                  "\nErr: cannot write standard output (%s); the output is incomplete\n",
                  std::strerror(error));
  }
  return true;
}

StepResult process_image(Run& run, const platform::DirEntry& entry, const std::string* directory,
                         RunFlags flags) {
  ImageFingerprint image = fingerprint_image(entry, directory, run.scan);
  return emit_image(run, image, flags);
}

}  // namespace quindle
