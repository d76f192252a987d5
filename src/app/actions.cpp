#include "app/actions.h"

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
