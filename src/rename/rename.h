// Renaming an identified image into ren/ or dupes/ of its own directory, under a name made from
// its record. Every file effect goes through the run's Actions.
#pragma once

#include <string>

#include "db/database.h"
#include "run/actions.h"
#include "run/run_context.h"

namespace quindle {

// How a move went, by its first attempt.
enum class MoveResult {
  MOVED,            // the first attempt succeeded
  TARGET_EXISTS,    // the first attempt met an existing file
  FAILED,           // the first attempt failed otherwise (missing directory, permissions, ...)
  NAME_REFUSED,     // the new name would leave the directory or be hidden; nothing was tried
  NO_SUBDIRECTORY,  // the subdirectory neither exists nor could be made; nothing was tried
};

// Which further names a move tries after a first attempt that met an existing file.
enum class Retries {
  NONE,
  LAST_DIGIT,  // the destination's last character becomes '0'..'9' in turn
  NUMBERED,    // those, then " (11)" ... " (NUMBERED_NAME_LIMIT)" before the extension
};

// The highest number a further copy in dupes/ is given ("Alpha (999).prg"); a copy beyond it
// is left where it is, with a warning.
inline constexpr unsigned NUMBERED_NAME_LIMIT = 999;

// How a move went: its first attempt, and its last one when it retried.
struct MoveOutcome {
  MoveResult result = MoveResult::MOVED;
  int error = 0;  // the errno value of the first failure (the subdirectory's, or the move's)
  std::string destination;      // the first attempt's target; empty when nothing was tried
  platform::RenameResult last;  // the last attempt (OK when a retry moved the file)
  std::string moved_to;         // the target of the attempt that moved the file, if one did
  [[nodiscard]] bool moved() const { return last == platform::RenameResult::OK; }
  bool operator==(MoveResult outcome) const { return result == outcome; }
};

// Moves `source_path` into `subdirectory` (nullptr: its own directory) of its directory under
// `new_name` plus the source's extension, never replacing a file. After a first attempt that
// meets an existing file, `retries` tells which further names are tried; they stop at the first
// success or at a failure other than an existing target.
[[nodiscard]] MoveOutcome move_file(Actions& actions, const std::string& source_path,
                                    const char* subdirectory, const std::string& new_name,
                                    Retries retries, const MoveNote& note);

// How making sure of a subdirectory went.
enum class SubdirResult {
  EXISTS,   // an entry of that name is there (a file counts too)
  CREATED,  // it has been made as a directory
  FAILED,   // neither; errno tells why
};

// Whether `directory` + `name` exists (as anything) or could be created as a directory.
[[nodiscard]] SubdirResult ensure_subdir(Actions& actions, const std::string& directory,
                                         const char* name);

// What becomes of an image of a record that is held already.
enum class FurtherCopies {
  TO_DUPES,       // it is a further copy: into dupes/
  LEFT_IN_PLACE,  // the match may be another game's (an unextracted member's fingerprint)
};

// Renames an identified image: into ren/ for a record not held yet (which then is), else into
// dupes/. When ren/ holds a file of that name with the same fingerprint, the record is held
// already and the image goes to dupes/; a file of another fingerprint there is a name collision,
// and the image is renamed in its own directory. A ren/ or dupes/ that cannot take the image is
// reported once per directory and cause, and the image stays where it is. With LEFT_IN_PLACE,
// an image that would go to dupes/ keeps its name and place. Returns where it went, or why it
// stayed.
RenameOutcome rename_image(Run& run, const std::string& path, DatRecord& record,
                           FurtherCopies further = FurtherCopies::TO_DUPES);

}  // namespace quindle
