#include "app/emit.h"

#include "app/rename.h"
#include "app/scan_cache.h"
#include "db/identify.h"
#include "db/report.h"
#include "scan/dump_line.h"

namespace quindle {

int emit_image(Run& run, ImageFingerprint& image, RunFlags flags) {
  MessageSink& out = run.out;
  if (run.cache != nullptr) run.cache->gather(image);
  replay(image.messages, out);
  if (image.status == IMAGE_NO_READER) return IMAGE_NO_READER;  // nothing more is shown

  if (!image.opened) out.print(Stream::ERR, "\nErr: Unable to open file %s\n", image.path.c_str());
  out.write(Stream::ERR, ".");
  if (image.file_count == 0) {
    out.print(Stream::ERR, "\nEmpty: %s\n", image.path.c_str());
  } else if ((flags & RUN_DUMP) != 0) {
    if (dump_name_needs_replacing(image.name)) {
      out.print(Stream::ERR, "\nWrn: name of %s holds ';' or a line break, written with '_'\n",
                image.path.c_str());
    }
    out.write(Stream::OUT, format_dump_line(image.name, image.fingerprint));
  } else if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    if (DatRecord* record = find_match(run.db, image.fingerprint)) {
      if ((flags & RUN_INFO) != 0) {
        print_info(out, image.path, *record);
      } else {
        rename_image(*run.actions, run.db, out, image.path, *record);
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
  return IMAGE_HANDLED;
}

int process_image(Run& run, const platform::DirEntry& entry, const std::string* directory,
                  RunFlags flags) {
  ImageFingerprint image = fingerprint_image(entry, directory, run.scan);
  return emit_image(run, image, flags);
}

}  // namespace quindle
