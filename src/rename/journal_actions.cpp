/*
 * Makes or rehearses the moves of a rename run. JournalActions appends a line to the journal
 * before it makes a directory or renames a file, so the journal can name a step that then failed,
 * but neither step happens without its line. PlanActions runs matching checks against the disk
 * overlaid with its own sets of planned names, and prints the moves instead of making them. In
 * both, a journal that cannot take such a line stops the run state, and later moves and
 * directories are refused because of that state.
 */
#include "rename/journal_actions.h"

#include <cerrno>
#include <cstring>

#include "run/actions.h"

namespace quindle {

// A plain prefix compare that cannot fail: with base "/c64/", "/c64/ren/a" gives "ren/a". Only the
// separator ending the base keeps "/c64x/a" from matching. "./a" gives "a", and other paths come
// back unchanged.
std::string relative_path(const std::string& base_directory, const std::string& path) {
  if (!base_directory.empty() && path.compare(0, base_directory.size(), base_directory) == 0) {
    return path.substr(base_directory.size());
  }
  const std::string here = std::string(".") + platform::path_separator();
  if (path.compare(0, here.size(), here) == 0) return path.substr(here.size());
  return path;
}

bool JournalActions::entry_exists(const std::string& path) {
  return run_.apply.entry_exists(path);
}

void say_journal_failed(Run& run, int error, MoveKind kind, const std::string& path) {
  const char* journal = run.profile.journal_file_name;
  // The platform's own codes are tested first, since strerror knows only errno values.
  const char* why = error == platform::NOT_A_REGULAR_FILE ? "not a regular file"
                    : error == platform::LEADS_OUT        ? "it leads out of this collection"
                    : error > 0                           ? std::strerror(error)
                                                          : "failed";
  switch (kind) {
    // Returns instead of breaking, so the stop after the switch is skipped.
    case MoveKind::UNDONE:
      run.out.print(Stream::ERR, "Err: cannot write %s (%s)\n", journal, why);
      run.state.fail();
      return;
    case MoveKind::UNDO:
      run.out.print(Stream::ERR, "Err: cannot write %s (%s); the undo stops before %s\n", journal,
                    why, path.c_str());
      break;
    default:
      run.out.print(
          Stream::ERR, "\nErr: cannot write %s (%s); %s %s, and the run stops\n", journal, why,
          path.c_str(),
          kind == MoveKind::MKDIR || kind == MoveKind::UNMADE ? "is not made" : "is not moved");
      break;
  }
  // This state is what makes later calls of move and make_directory give up at once.
  run.state.stop(StopReason::JOURNAL_FAILED);
}

bool JournalActions::append_line(const JournalEntry& entry, const std::string& path) {
  const int error = run_.os.append_line_in(run_.base, run_.journal_path, journal_line(entry));
  if (error == 0) return true;
  say_journal_failed(run_, error, entry.kind, path);
  return false;
}

bool JournalActions::make_directory(const std::string& path) {
  if (run_.state.stopped()) return false;
  // Undo removes what the run made, and only that: a directory that could not be made says so.
  JournalEntry entry;
  entry.run = run_id_;
  entry.kind = MoveKind::MKDIR;
  entry.from = relative_path(base_, path);
  if (!append_line(entry, path)) return false;
  if (run_.apply.make_directory(path)) return true;
  // Saved because the append below may change errno, which ensure_subdir reads to report the
  // cause.
  const int error = errno;
  // The same entry goes out again under this kind, to take back the MKDIR line already written.
  entry.kind = MoveKind::UNMADE;
  (void)append_line(entry, path);
  errno = error;
  return false;
}

platform::RenameResult JournalActions::move(const std::string& from, const std::string& to,
                                            const MoveNote& note) {
  if (run_.state.stopped()) return platform::RenameResult::FAILED;
  // A name that is taken, or a subdirectory that is a file, is no move: no line for it.
  if (entry_exists(to)) return platform::RenameResult::TARGET_EXISTS;
  // A path not below the base ends here, before the journal has a line for it.
  const std::optional<std::string> source = platform::relative_to_base(base_, from);
  const std::optional<std::string> target = platform::relative_to_base(base_, to);
  if (!source || !target) return {platform::RenameResult::FAILED, EINVAL};
  if (const int error = directory_of_error(run_.os, run_.base, *target); error != 0) {
    return platform::RenameResult(platform::RenameResult::FAILED, error);
  }
  JournalEntry entry;
  entry.run = run_id_;
  entry.record = note.record;
  entry.kind = note.kind;
  entry.from = *source;
  entry.to = *target;
  // Taken before the rename, while the file still has its old name; without a stat the entry keeps
  // its default size and time.
  if (const std::optional<platform::FileStat> stat = run_.os.stat_in(run_.base, *source)) {
    entry.size = stat->size;
    entry.modified_ns = stat->modified_ns;
  }
  // A move that cannot be recorded is not made.
  if (!append_line(entry, from)) return platform::RenameResult::FAILED;
  // A rename that fails here leaves its line behind, so a line tells that a move was about to be
  // made, not that it succeeded.
  return run_.os.rename_in(run_.base, *source, *target);
}

void JournalActions::hold(DatRecord& record) {
  // rename_in_place calls this whatever its move returned, so the check has to be here.
  if (run_.state.stopped()) return;  // its move was not made
  run_.apply.hold(record);
}

void JournalActions::after_image() {
  run_.apply.after_image();
}

bool JournalActions::save() {
  return run_.apply.save();
}

bool JournalActions::remove_directory(const std::string& path) {
  return run_.apply.remove_directory(path);
}

platform::WriteOutcome JournalActions::replace_file(const std::string& path,
                                                    std::string_view content, bool text) {
  return run_.apply.replace_file(path, content, text);
}

// The UNDONE kind also decides how a failed append is treated: the run fails but is not stopped.
bool JournalActions::finish_undo(const std::string& undone) {
  JournalEntry entry;
  entry.run = run_id_;
  entry.kind = MoveKind::UNDONE;
  entry.from = undone;
  return append_line(entry, undone);
}

// The plan overrides the disk. After a planned move of a to b, b exists though the disk lacks it,
// and a is free though the disk still has it.
bool PlanActions::entry_exists(const std::string& path) {
  if (taken_.count(path) != 0 || directories_.count(path) != 0) return true;
  if (vacated_.count(path) != 0) return false;
  return run_.apply.entry_exists(path);
}

namespace {

// 0 when the journal at `path` below the base could take a line now, else why not, as
// append_line_in would say it.
int journal_error(platform::Platform& os, const platform::BaseDirectory& base,
                  const std::string& path) {
  if (os.entry_exists_in(base, path)) {
    const std::optional<platform::FileStat> stat = os.stat_in(base, path);
    if (!stat || stat->kind != platform::EntryKind::FILE) return platform::NOT_A_REGULAR_FILE;
    return os.writable_in(base, path);
  }
  // A missing journal would have to be created, so its directory is asked instead: "sub/j" asks
  // "sub", while "j" has no directory part and asks the base itself.
  const size_t cut = platform::directory_part_length(path);
  return os.writable_in(base, cut <= 1 ? std::string() : path.substr(0, cut - 1));
}

}  // namespace

bool PlanActions::journal_would_take(MoveKind kind, const std::string& path) {
  if (run_.state.stopped()) return false;
  // Reached after a first check only if that one passed, since a failure stops the run for the
  // kinds planned here.
  if (journal_checked_) return true;
  journal_checked_ = true;
  const int error = journal_error(run_.os, run_.base, run_.journal_path);
  if (error == 0) return true;
  say_journal_failed(run_, error, kind, path);
  return false;
}

bool PlanActions::make_directory(const std::string& path) {
  if (!journal_would_take(MoveKind::MKDIR, path)) return false;
  // As the run would: the parent must take a new entry (a writable directory on a file system
  // that is not read-only).
  const std::optional<std::string> below = platform::relative_to_base(base_, path);
  if (!below) {
    errno = EINVAL;
    return false;
  }
  const size_t cut = platform::directory_part_length(*below);
  const int error =
      run_.os.writable_in(run_.base, cut <= 1 ? std::string() : below->substr(0, cut - 1));
  if (error != 0) {
    errno = error;
    return false;
  }
  // Stored without a closing separator, the form in which move looks it up.
  directories_.insert(path);
  return true;
}

platform::RenameResult PlanActions::move(const std::string& from, const std::string& to,
                                         const MoveNote& note) {
  if (run_.state.stopped()) return platform::RenameResult::FAILED;
  if (entry_exists(to)) return platform::RenameResult::TARGET_EXISTS;
  std::string directory = to.substr(0, platform::directory_part_length(to));
  if (!directory.empty()) directory.pop_back();
  // A planned subdirectory is not on the disk yet, so directory_of_error would refuse it; only
  // other directories are checked there.
  if (directories_.count(directory) == 0) {
    const std::optional<std::string> target = platform::relative_to_base(base_, to);
    if (!target) return {platform::RenameResult::FAILED, EINVAL};
    if (const int error = directory_of_error(run_.os, run_.base, *target); error != 0) {
      return platform::RenameResult(platform::RenameResult::FAILED, error);
    }
  }
  // Asked after the other checks, as in the run, so a move refused for its name or directory
  // brings no journal message.
  if (!journal_would_take(note.kind, from)) return platform::RenameResult::FAILED;
  // Looked up before the erase, so chains resolve: after a to b and b to c, c maps to a, where the
  // bytes still are.
  const std::string source = file_behind(from);
  behind_.erase(from);
  behind_[to] = source;
  // These four steps keep a name out of both sets at once, so moving a to b and back leaves a
  // taken and b free.
  taken_.erase(from);
  vacated_.insert(from);
  vacated_.erase(to);
  taken_.insert(to);
  run_.out.write(Stream::OUT, escape_journal_name(relative_path(base_, from)) + '\t' +
                                  escape_journal_name(relative_path(base_, to)) + '\n');
  return platform::RenameResult::OK;
}

// The next image of this record then meets a nonzero have in rename_image and is planned as a
// further copy.
void PlanActions::hold(DatRecord& record) {
  record.have = 1;  // in memory only: the dry run writes no have file
}

// A path that is no planned target stands for itself.
std::string PlanActions::file_behind(const std::string& path) {
  const auto found = behind_.find(path);
  return found != behind_.end() ? found->second : path;
}

}  // namespace quindle
