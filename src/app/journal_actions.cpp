/*
 * Carries out or simulates the file moves of a rename run. In a journaled run, each directory
 * creation and move is first turned into a journal entry with relative paths, appended durably,
 * and only then performed; one failed append sets a flag that refuses all later changes. A dry run
 * instead keeps an overlay of planned names above the real directory contents, so each planned
 * move is checked against the effects of the earlier ones. Both check the target name and its
 * directory before moving.
 */
#include "app/journal_actions.h"

#include <cerrno>

#include <cstring>

namespace quindle {

std::string relative_path(const std::string& base_directory, const std::string& path) {
  // The base must end in its separator: "/data/" turns "/data/ren/a" into "ren/a" but leaves
  // "/database/a" alone.
  if (!base_directory.empty() && path.compare(0, base_directory.size(), base_directory) == 0) {
    return path.substr(base_directory.size());
  }
  const std::string here = std::string(".") + platform::path_separator();
  if (path.compare(0, here.size(), here) == 0) return path.substr(here.size());
  return path;
}

namespace {

// 0 when the directory `path` would be moved into is one, else the errno value the move would
// fail with: ENOTDIR for a file named like the subdirectory, ENOENT for nothing there (a
// dangling link).
int directory_of_error(platform::Platform& os, const std::string& path) {
  // "ren/a.img" gives "ren/", then "ren" once the separator is dropped; a bare "a.img" gives an
  // empty part, the current directory, which needs no check.
  std::string directory = path.substr(0, platform::directory_part_length(path));
  if (directory.empty()) return 0;
  directory.pop_back();
  if (directory.empty()) return 0;  // the root
  const std::optional<platform::FileStat> stat = os.stat_entry(directory);
  if (!stat) return ENOENT;
  return stat->kind == platform::EntryKind::DIRECTORY ? 0 : ENOTDIR;
}

}  // namespace

const char* move_kind_name(MoveKind kind) {
  switch (kind) {
    case MoveKind::REN:
      return "ren";
    case MoveKind::DUPES:
      return "dupes";
    case MoveKind::HERE:
      return "here";
  }
  // Reached only by a value outside the enumerators.
  return "ren";
}

bool JournalActions::entry_exists(const std::string& path) {
  return run_.os.entry_exists(path);
}

bool JournalActions::append_line(const JournalEntry& entry, const std::string& what) {
  const char* journal = run_.profile.journal_file_name;
  const int error = run_.os.append_durably(journal, journal_line(entry));
  if (error == 0) return true;
  run_.out.print(Stream::ERR, "\nErr: cannot write %s (%s); %s, and the run stops\n", journal,
                 error == platform::NOT_A_REGULAR_FILE ? "not a regular file"
                 : error > 0                           ? std::strerror(error)
                                                       : "failed",
                 what.c_str());
  // Nothing clears this flag, so every later make_directory and move is refused and hold is
  // ignored, while after_image and save still reach run_.apply.
  stopped_ = true;
  run_.failed = true;
  return false;
}

bool JournalActions::make_directory(const std::string& path) {
  if (stopped_) return false;
  // Undo removes what the run made, and only that.
  JournalEntry entry;
  entry.run = run_id_;
  // A directory belongs to no record, and `to` stays unset.
  entry.record = "-";
  entry.kind = std::string(JOURNAL_MKDIR);
  entry.from = relative_path(base_, path);
  if (!append_line(entry, path + " is not made")) return false;
  return run_.os.make_directory(path);
}

platform::RenameResult JournalActions::move(const std::string& from, const std::string& to,
                                            const MoveNote& note) {
  if (stopped_) return platform::RenameResult::FAILED;
  // A name that is taken, or a subdirectory that is a file, is no move: no line for it.
  if (run_.os.entry_exists(to)) return platform::RenameResult::TARGET_EXISTS;
  if (const int error = directory_of_error(run_.os, to); error != 0) {
    return platform::RenameResult(platform::RenameResult::FAILED, error);
  }
  JournalEntry entry;
  entry.run = run_id_;
  entry.record = std::to_string(note.record);
  entry.kind = move_kind_name(note.kind);
  entry.from = relative_path(base_, from);
  entry.to = relative_path(base_, to);
  // If the stat fails, the line is still written, with the size and time left at their defaults.
  if (const std::optional<platform::FileStat> stat = run_.os.stat_entry(from)) {
    entry.size = stat->size;
    entry.modified_ns = stat->modified_ns;
  }
  // A move that cannot be recorded is not made.
  if (!append_line(entry, from + " is not moved")) return platform::RenameResult::FAILED;
  // The line is already in the journal here, so a line alone doesn't prove that its move
  // succeeded. The no-replace rename also covers a target that appeared after the check above.
  return run_.os.rename_no_replace(from, to);
}

void JournalActions::hold(DatRecord& record) {
  if (stopped_) return;  // its move was not made
  run_.apply.hold(record);
}

void JournalActions::after_image() {
  run_.apply.after_image();
}

bool JournalActions::save() {
  return run_.apply.save();
}

bool PlanActions::entry_exists(const std::string& path) {
  // The plan outranks the disk: after a planned move of a to b, b counts as taken and a as free,
  // though the disk still shows the opposite.
  if (taken_.count(path) != 0 || directories_.count(path) != 0) return true;
  if (vacated_.count(path) != 0) return false;
  return run_.os.entry_exists(path);
}

bool PlanActions::make_directory(const std::string& path) {
  directories_.insert(path);
  return true;
}

platform::RenameResult PlanActions::move(const std::string& from, const std::string& to,
                                         const MoveNote& /*note*/) {
  if (entry_exists(to)) return platform::RenameResult::TARGET_EXISTS;
  std::string directory = to.substr(0, platform::directory_part_length(to));
  if (!directory.empty()) directory.pop_back();
  // A planned directory isn't on disk, so a stat would report ENOENT. Paths in directories_ must
  // therefore match this form, without the trailing separator.
  if (directories_.count(directory) == 0) {
    if (const int error = directory_of_error(run_.os, to); error != 0) {
      return platform::RenameResult(platform::RenameResult::FAILED, error);
    }
  }
  // Read before the erase, so chains keep their origin: x to y, then y to z, leaves z mapped to x.
  const std::string source = file_behind(from);
  behind_.erase(from);
  behind_[to] = source;
  // Each name moves between the two sets, never staying in both, so a vacated name can be reused
  // as a target and vacated again.
  taken_.erase(from);
  vacated_.insert(from);
  vacated_.erase(to);
  taken_.insert(to);
  run_.out.write(Stream::OUT, escape_journal_name(relative_path(base_, from)) + '\t' +
                                  escape_journal_name(relative_path(base_, to)) + '\n');
  return platform::RenameResult::OK;
}

void PlanActions::hold(DatRecord& record) {
  record.have = 1;  // in memory only: the dry run writes no have file
}

std::string PlanActions::file_behind(const std::string& path) {
  const auto found = behind_.find(path);
  return found != behind_.end() ? found->second : path;
}

}  // namespace quindle
