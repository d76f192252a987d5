/*
 * Carries out a run's moves and record updates by handing each call to the platform or the
 * database, and fingerprints a file met at a move's target by sending it through the scan's own
 * fingerprint step.
 */
#include "app/actions.h"

#include <utility>

#include "db/identify.h"

namespace quindle {

bool ApplyActions::entry_exists(const std::string& path) {
  return db_.os.entry_exists(path);
}

bool ApplyActions::make_directory(const std::string& path) {
  return db_.os.make_directory(path);
}

platform::RenameResult ApplyActions::move(const std::string& from, const std::string& to,
                                          const MoveNote& /*note*/) {
  return db_.os.rename_no_replace(from, to);
}

std::optional<Fingerprint> Actions::fingerprint_of(const std::string& path, ScanContext& scan) {
  platform::DirEntry entry;
  entry.name = file_behind(path);
  ImageFingerprint image = fingerprint_image(entry, nullptr, scan);
  // Its messages are not shown: the file is only compared, never scanned.
  if (!image.opened || image.status != IMAGE_HANDLED || image.file_count == 0) return std::nullopt;
  // A member of a local is not moved implicitly on return; without std::move the fingerprint would
  // be copied.
  return std::move(image.fingerprint);
}

void ApplyActions::hold(DatRecord& record) {
  note_record_held(db_, record);
}

void ApplyActions::after_image() {
  maybe_checkpoint_have_file(db_);
}

bool ApplyActions::save() {
  return save_have_and_miss(db_);
}

}  // namespace quindle
