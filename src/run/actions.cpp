/*
 * Carries out a run's file effects by turning each composed path into one relative to the base
 * directory and handing that to the platform together with the open base. A path for which no
 * relative form exists is refused before the platform is asked to act on it. Keeping the records
 * and the have and miss files current is passed on to the database functions.
 */
#include "run/actions.h"

#include <cerrno>
#include <utility>

#include "db/identify.h"

namespace quindle {

bool ApplyActions::entry_exists(const std::string& path) {
  // False therefore covers two cases: nothing is there, or the path does not lie below the base.
  const std::optional<std::string> below = platform::relative_to_base(base_directory_, path);
  return below && db_.os.entry_exists_in(db_.base, *below);
}

bool ApplyActions::make_directory(const std::string& path) {
  const std::optional<std::string> below = platform::relative_to_base(base_directory_, path);
  if (!below) {
    // No system call has run on this path, so errno is set by hand; the caller reads it after a
    // false.
    errno = EINVAL;
    return false;
  }
  return db_.os.make_directory_in(db_.base, *below);
}

platform::RenameResult ApplyActions::move(const std::string& from, const std::string& to,
                                          const MoveNote& /*note*/) {
  const std::optional<std::string> source = platform::relative_to_base(base_directory_, from);
  const std::optional<std::string> target = platform::relative_to_base(base_directory_, to);
  // Both ends are checked before anything is renamed, so a bad target leaves the source untouched.
  if (!source || !target) return {platform::RenameResult::FAILED, EINVAL};
  return db_.os.rename_in(db_.base, *source, *target);
}

int directory_of_error(platform::Platform& os, const platform::BaseDirectory& base,
                       const std::string& path) {
  const size_t cut = platform::directory_part_length(path);
  if (cut <= 1) return 0;  // a name in the base
  // Dropping the last character of the directory part removes its separator: "ren/" is looked up
  // as "ren".
  const platform::Placement place = os.place_in(base, path.substr(0, cut - 1), true);
  if (place.kind == platform::Placement::OUTSIDE) return platform::LEADS_OUT;
  if (place.kind == platform::Placement::UNREACHABLE) return place.error;
  // Looks at the path the placement returned, not the one passed in, so the answer concerns the
  // place links lead to.
  const std::optional<platform::FileStat> stat = os.stat_in(base, place.path);
  if (!stat) return ENOENT;
  return stat->kind == platform::EntryKind::DIRECTORY ? 0 : ENOTDIR;
}

std::optional<Fingerprint> Actions::fingerprint_of(const std::string& path, ScanContext& scan) {
  platform::DirEntry entry;
  // Asking file_behind lets an override name the file that still holds the bytes when a move is
  // only planned.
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

bool ApplyActions::remove_directory(const std::string& path) {
  const std::optional<std::string> below = platform::relative_to_base(base_directory_, path);
  return below && db_.os.remove_directory_in(db_.base, *below);
}

platform::WriteOutcome ApplyActions::replace_file(const std::string& path, std::string_view content,
                                                  bool text) {
  const std::optional<std::string> below = platform::relative_to_base(base_directory_, path);
  if (!below) {
    return platform::WriteOutcome{false, platform::CANNOT_CREATE_TEMPORARY, EINVAL, false};
  }
  return platform::replace_whole_file(db_.os, db_.base, *below, content, {.text = text});
}

}  // namespace quindle
