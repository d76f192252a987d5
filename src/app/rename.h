// Renaming an identified image into ren/ or dupes/ of its own directory, under a name made from
// its record. Every file effect goes through the run's Actions.
#pragma once

#include <string>

#include "app/actions.h"
#include "db/database.h"

namespace quindle {

// How a move went, by its first attempt.
enum class MoveResult {
  MOVED,            // the first attempt succeeded
  TARGET_EXISTS,    // the first attempt met an existing file
  FAILED,           // the first attempt failed otherwise (missing directory, permissions, ...)
  NAME_REFUSED,     // the new name would leave the directory or be hidden; nothing was tried
  NO_SUBDIRECTORY,  // the subdirectory neither exists nor could be made; nothing was tried
};

// How making sure of a subdirectory went.
enum class SubdirResult {
  EXISTS,   // an entry of that name is there (a file counts too)
  CREATED,  // it has been made as a directory
  FAILED,   // neither
};

// Moves `source_path` into `subdirectory` (nullptr: its own directory) of its directory under
// `new_name` plus the source's extension, never replacing a file. With `retry`, after a failed
// first attempt the destination's last character becomes '0'..'9' in turn; the result tells
// only how the first attempt went.
[[nodiscard]] MoveResult move_file(Actions& actions, const std::string& source_path,
                                   const char* subdirectory, const std::string& new_name,
                                   bool retry, const MoveNote& note);

// Whether `directory` + `name` exists (as anything) or could be created as a directory.
[[nodiscard]] SubdirResult ensure_subdir(Actions& actions, const std::string& directory,
                                         const char* name);

// Renames an identified image: into ren/ for a record not held yet (which then is), else into
// dupes/; after a failed move into ren/, in its own directory.
void rename_image(Actions& actions, Database& db, MessageSink& out, const std::string& path,
                  DatRecord& record);

}  // namespace quindle
