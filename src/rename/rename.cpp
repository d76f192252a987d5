#include "rename/rename.h"

#include <cerrno>
#include <cstring>

#include "db/identify.h"
#include "platform/platform.h"

namespace quindle {

SubdirResult ensure_subdir(Actions& actions, const std::string& directory, const char* name) {
  const std::string path = directory + name;
  if (actions.entry_exists(path)) return SubdirResult::EXISTS;
  errno = 0;
  return actions.make_directory(path) ? SubdirResult::CREATED : SubdirResult::FAILED;
}

namespace {

// After a first attempt at `outcome.destination` that met an existing file: the further names
// `retries` allows, while the names tried are taken (a run that has stopped refuses every move).
// `extension` is the one the destination ends in.
void retry_names(Actions& actions, const std::string& source, const std::string& extension,
                 Retries retries, const MoveNote& note, MoveOutcome& outcome) {
  const auto attempt = [&](const std::string& to) {
    outcome.last = actions.move(source, to, note);
    if (outcome.last == platform::RenameResult::OK) outcome.moved_to = to;
    return outcome.last != platform::RenameResult::TARGET_EXISTS;
  };
  const std::string& destination = outcome.destination;
  std::string numbered = destination;
  for (char digit = '0'; digit <= '9'; ++digit) {
    numbered.back() = digit;
    if (attempt(numbered)) return;
  }
  if (retries != Retries::NUMBERED) return;
  // Past the ten digits: "Alpha (11).prg", the counter before the extension.
  const std::string stem = destination.substr(0, destination.size() - extension.size());
  for (unsigned n = 11; n <= NUMBERED_NAME_LIMIT; ++n) {
    if (attempt(stem + " (" + std::to_string(n) + ")" + extension)) return;
  }
}

MoveOutcome try_names(Actions& actions, const std::string& source_path, const char* subdirectory,
                      const std::string& new_name, Retries retries, const MoveNote& note) {
  const size_t cut = platform::directory_part_length(source_path);
  std::string directory;
  std::string source = source_path;
  if (cut != 0) {
    directory = source_path.substr(0, cut);
  } else {
    directory = std::string(".") + platform::path_separator();
    source = directory + source_path;
  }
  const std::string file_name = source_path.substr(cut);

  MoveOutcome outcome;
  outcome.last = platform::RenameResult::FAILED;
  // The new name must stay a name: no way into another directory, on any platform.
  // Nor a hidden one that ls and every later scan miss (".d64" from an empty title, "..d64"
  // from "." or ".."); an empty name on a file without extension would even name the directory
  // itself, and the retries would rename the image out of it.
  if (new_name.find_first_of("/\\") != std::string::npos || new_name.empty() ||
      new_name[0] == '.') {
    outcome.result = MoveResult::NAME_REFUSED;
    return outcome;
  }

  std::string destination = directory;
  if (subdirectory != nullptr) {
    if (ensure_subdir(actions, directory, subdirectory) == SubdirResult::FAILED) {
      outcome.result = MoveResult::NO_SUBDIRECTORY;
      outcome.error = errno != 0 ? errno : EIO;
      return outcome;
    }
    destination += subdirectory;
    destination += platform::path_separator();
  }
  destination += new_name;

  // The extension comes from the file's own name, never from a directory above it.
  std::string extension;
  const size_t dot = file_name.rfind('.');
  if (dot != std::string::npos) {
    extension = file_name.substr(dot);
    const size_t new_dot = new_name.rfind('.');
    if (new_dot == std::string::npos ||
        new_name.compare(new_dot, std::string::npos, extension) != 0) {
      destination += extension;
    }
  }

  outcome.destination = destination;
  const platform::RenameResult first = actions.move(source, destination, note);
  outcome.last = first;
  outcome.error = first.error;
  switch (first.kind) {
    case platform::RenameResult::OK:
      outcome.result = MoveResult::MOVED;
      outcome.moved_to = destination;
      return outcome;
    case platform::RenameResult::TARGET_EXISTS:
      outcome.result = MoveResult::TARGET_EXISTS;
      break;
    case platform::RenameResult::FAILED:
      outcome.result = MoveResult::FAILED;
      break;
  }
  if (retries == Retries::NONE || first != platform::RenameResult::TARGET_EXISTS) return outcome;
  retry_names(actions, source, extension, retries, note, outcome);
  return outcome;
}

}  // namespace

MoveOutcome move_file(Actions& actions, const std::string& source_path, const char* subdirectory,
                      const std::string& new_name, Retries retries, const MoveNote& note) {
  MoveOutcome outcome = try_names(actions, source_path, subdirectory, new_name, retries, note);
  if (outcome.moved()) actions.moved.count(note.kind);  // for the run's summary
  return outcome;
}

namespace {

// Whether the file at `target` is an image of `record` itself.
bool holds_record(Run& run, const std::string& target, const DatRecord& record) {
  std::optional<Fingerprint> fingerprint = run.actions->fingerprint_of(target, run.scan);
  return fingerprint && !fingerprint->empty() && find_match(run.db, *fingerprint) == &record;
}

// The directory of `path` (as move_file takes it) with `subdirectory` and a separator.
std::string subdirectory_path(const std::string& path, const char* subdirectory) {
  const size_t cut = platform::directory_part_length(path);
  std::string directory =
      cut != 0 ? path.substr(0, cut) : std::string(".") + platform::path_separator();
  return directory + subdirectory + platform::path_separator();
}

// A subdirectory name held by something that is no directory makes any move into it fail,
// however the system words it.
int move_error(Run& run, const std::string& subdirectory, int error) {
  if (error == platform::LEADS_OUT) return error;
  std::string entry = subdirectory;
  entry.pop_back();
  const std::optional<std::string> below = platform::relative_to_base(run.base_directory, entry);
  const std::optional<platform::FileStat> stat =
      below ? run.os.stat_in(run.base, *below) : std::nullopt;
  if (stat && stat->kind != platform::EntryKind::DIRECTORY) return ENOTDIR;
  return error != 0 ? error : EIO;
}

// Says once per directory that `where` (a directory path as the rename composes it, ending in
// the separator) leads out of the collection, and why `nothing` is done.
void report_leading_out(Run& run, const std::string& where, const char* nothing) {
  run.state.fail();
  if (!run.reported_move_errors.insert({where, platform::LEADS_OUT}).second) return;
  const std::string directory = where.substr(0, where.size() - 1);
  const std::string name =
      platform::relative_to_base(run.base_directory, directory).value_or(directory);
  const platform::Placement place = run.os.place_in(run.base, name, true);
  run.out.print(Stream::ERR, "\nErr: %s leads out of this collection (to %s); %s\n", name.c_str(),
                place.kind == platform::Placement::OUTSIDE ? place.target.c_str() : "elsewhere",
                nothing);
}

// A subdirectory that cannot take images is said once per directory and cause, not once per
// image. The run could not do its job.
void report_move_error(Run& run, const std::string& path, const char* subdirectory,
                       const MoveOutcome& move, int error) {
  const std::string where = subdirectory_path(path, subdirectory);
  if (error == platform::LEADS_OUT) {
    report_leading_out(run, where, "nothing is moved into it");
    return;
  }
  run.state.fail();
  if (!run.reported_move_errors.insert({where, error}).second) return;
  if (move.result == MoveResult::NO_SUBDIRECTORY) {
    run.out.print(Stream::ERR, "\nErr: cannot create %s (%s)\n", where.c_str(),
                  std::strerror(error));
  } else {
    run.out.print(Stream::ERR, "\nErr: cannot move %s into %s%c (%s)\n", path.c_str(), subdirectory,
                  platform::path_separator(), std::strerror(error));
  }
}

// An image left where it was, and why.
RenameOutcome left(LeftBecause why, int error = 0) {
  return RenameOutcome{MovedTo::LEFT, why, error, {}};
}

// An image moved to `path`.
RenameOutcome moved(MovedTo where, std::string path) {
  return RenameOutcome{where, LeftBecause::NONE, 0, std::move(path)};
}

// An image that stays after the subdirectory refused it for `error`.
RenameOutcome refused_by_subdirectory(int error) {
  return left(error == platform::LEADS_OUT ? LeftBecause::CANNOT_MOVE : LeftBecause::CANNOT_CREATE,
              error);
}

// Whether the image at `path` lies where the rename may move it: a name in the base or in a
// directory one level down, reached without a link out of the collection. Says why not, and
// sets `refused`.
bool movable(Run& run, const std::string& path, RenameOutcome& refused) {
  const std::optional<std::string> below = platform::relative_to_base(run.base_directory, path);
  if (!below || platform::path_components(*below).size() > 2) {
    run.state.fail();
    run.out.print(Stream::ERR, "\nErr: %s lies outside this collection; it stays where it is\n",
                  path.c_str());
    refused = left(LeftBecause::OUTSIDE);
    return false;
  }
  const size_t cut = platform::directory_part_length(*below);
  if (cut == 0) return true;
  if (run.os.place_in(run.base, below->substr(0, cut - 1), true).kind ==
      platform::Placement::OUTSIDE) {
    report_leading_out(run, path.substr(0, platform::directory_part_length(path)),
                       "nothing in it is moved");
    refused = left(LeftBecause::CANNOT_MOVE, platform::LEADS_OUT);
    return false;
  }
  return true;
}

// Whether the image at `path` already carries the name a rename in its own directory gives it
// under `new_name` (a copy renamed in place after a name collision, its last digit retried or
// not): that is the record's copy, not a further one.
bool carries_its_name(const std::string& path, const std::string& new_name) {
  const std::string file_name = path.substr(platform::directory_part_length(path));
  std::string expected = new_name;
  const size_t dot = file_name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = file_name.substr(dot);
    const size_t new_dot = new_name.rfind('.');
    if (new_dot == std::string::npos ||
        new_name.compare(new_dot, std::string::npos, extension) != 0) {
      expected += extension;
    }
  }
  return file_name == expected;
}

// A further copy of a held record: into dupes/, under the first free numbered name.
RenameOutcome move_to_dupes(Run& run, const std::string& path, const std::string& new_name,
                            unsigned number) {
  MoveOutcome move = move_file(*run.actions, path, "dupes", new_name, Retries::NUMBERED,
                               MoveNote{number, MoveKind::DUPES});
  if (move.moved()) return moved(MovedTo::DUPES, std::move(move.moved_to));
  if (move.result == MoveResult::NAME_REFUSED) return left(LeftBecause::NAME_REFUSED);
  // A move the journal could not record was not made, nor may any other: nothing more to say.
  if (run.state.stopped()) return left(LeftBecause::STOPPED);
  if (move.result == MoveResult::NO_SUBDIRECTORY) {
    report_move_error(run, path, "dupes", move, move.error);
    return refused_by_subdirectory(move.error);
  }
  const int error = move.last == platform::RenameResult::TARGET_EXISTS
                        ? EEXIST
                        : move_error(run, subdirectory_path(path, "dupes"), move.last.error);
  if (error == EEXIST || error == ENOTDIR || error == ENAMETOOLONG) {
    run.out.print(Stream::ERR, "\nWrn: %s left in place: no free name in dupes%c\n", path.c_str(),
                  platform::path_separator());
    return left(LeftBecause::NAME_TAKEN, error);
  }
  report_move_error(run, path, "dupes", move, error);
  return left(LeftBecause::CANNOT_MOVE, error);
}

// A further copy, as `further` asks: into dupes/, or left in place.
RenameOutcome further_copy(Run& run, const std::string& path, const std::string& new_name,
                           unsigned number, FurtherCopies further) {
  if (further == FurtherCopies::LEFT_IN_PLACE) return left(LeftBecause::OLD_FINGERPRINT);
  return move_to_dupes(run, path, new_name, number);
}

// After ren/ refused the image's name: renamed in its own directory, its last character
// retried. The record is held from now on, whatever the moves did.
RenameOutcome rename_in_place(Run& run, const std::string& path, const std::string& new_name,
                              DatRecord& record, const MoveOutcome& ren) {
  run.out.print(Stream::ERR, "Possible name collision: %s\n", new_name.c_str());
  MoveOutcome here = move_file(*run.actions, path, nullptr, new_name, Retries::LAST_DIGIT,
                               MoveNote{run.db.number_of(record), MoveKind::HERE});
  run.actions->hold(record);
  if (here.moved()) return moved(MovedTo::HERE, std::move(here.moved_to));
  if (ren.result == MoveResult::NAME_REFUSED || here.result == MoveResult::NAME_REFUSED) {
    return left(LeftBecause::NAME_REFUSED);
  }
  if (run.state.stopped()) return left(LeftBecause::STOPPED);
  if (here.last == platform::RenameResult::TARGET_EXISTS) {
    return left(LeftBecause::NAME_TAKEN, EEXIST);
  }
  return left(LeftBecause::CANNOT_MOVE, here.last.error);
}

}  // namespace

RenameOutcome rename_image(Run& run, const std::string& path, DatRecord& record,
                           FurtherCopies further) {
  Actions& actions = *run.actions;
  std::string new_name = record.title;
  if (!record.crack_b.empty()) new_name += " (" + record.crack_b + ")";
  const unsigned number = run.db.number_of(record);
  RenameOutcome refused;
  if (!movable(run, path, refused)) return refused;

  if (record.have != 0) {
    // The record's own copy stays.
    if (carries_its_name(path, new_name)) return left(LeftBecause::OWN_COPY);
    return further_copy(run, path, new_name, number, further);
  }
  MoveOutcome ren =
      move_file(actions, path, "ren", new_name, Retries::NONE, MoveNote{number, MoveKind::REN});
  // Nor may any other move be made.
  if (ren.result != MoveResult::MOVED && run.state.stopped()) return left(LeftBecause::STOPPED);
  switch (ren.result) {
    case MoveResult::MOVED:
      actions.hold(record);
      return moved(MovedTo::REN, std::move(ren.moved_to));
    case MoveResult::TARGET_EXISTS:
      if (holds_record(run, ren.destination, record)) {
        // The record's first copy sits in ren/ already (its run ended before the have file
        // said so): this image is a further one.
        actions.hold(record);
        return further_copy(run, path, new_name, number, further);
      }
      break;
    case MoveResult::NAME_REFUSED:
      break;
    case MoveResult::NO_SUBDIRECTORY:
      report_move_error(run, path, "ren", ren, ren.error);
      return refused_by_subdirectory(ren.error);
    case MoveResult::FAILED: {
      const int error = move_error(run, subdirectory_path(path, "ren"), ren.error);
      report_move_error(run, path, "ren", ren, error);
      return left(LeftBecause::CANNOT_MOVE, error);
    }
  }
  // A later copy of the record goes to dupes/.
  return rename_in_place(run, path, new_name, record, ren);
}

}  // namespace quindle
