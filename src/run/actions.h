// What a run does to files and to the collection's records, behind one small seam: the emit step,
// the rename and the undo decide, an Actions carries it out. ApplyActions does it; a dry run or a
// run that keeps a journal stand in beside it.
#pragma once

#include <optional>
#include <string>

#include "db/database.h"
#include "db/journal.h"
#include "platform/platform.h"
#include "platform/whole_file.h"
#include "scan/fingerprint.h"

namespace quindle {

// What a move is for, for those who record it: where a rename sends an image (REN, DUPES, HERE)
// or an undo taking one back (UNDO).
struct MoveNote {
  unsigned record = 0;  // the record's number
  MoveKind kind = MoveKind::REN;
};

// The moves that succeeded, by kind, for the run's summary.
struct MoveCounts {
  unsigned ren = 0;
  unsigned dupes = 0;
  unsigned here = 0;
  void count(MoveKind kind) {
    switch (kind) {
      case MoveKind::REN:
        ++ren;
        break;
      case MoveKind::DUPES:
        ++dupes;
        break;
      case MoveKind::HERE:
        ++here;
        break;
      default:  // not a rename's
        break;
    }
  }
};

// Where the rename put an identified image (a dry run: where it would put it).
enum class MovedTo : uint8_t {
  NOT_MOVED,  // no rename was asked for
  REN,        // into ren/
  DUPES,      // into dupes/, a further copy of a held record
  HERE,       // renamed in its own directory, after ren/ refused it
  LEFT,       // it keeps its name and place: `why`
};

// Why the rename left an identified image where it was.
enum class LeftBecause : uint8_t {
  NONE,
  OWN_COPY,         // it carries the name a rename in its own directory gave the record's copy
  NAME_REFUSED,     // the new name would leave the directory or be hidden
  NAME_TAKEN,       // every name tried was taken
  CANNOT_CREATE,    // ren/ or dupes/ neither exists nor could be made (`error`)
  CANNOT_MOVE,      // the move failed otherwise (`error`; LEADS_OUT for a link out)
  OUTSIDE,          // the image lies outside the collection (a path on the command line)
  OLD_FINGERPRINT,  // a further copy matched only by an old fingerprint: never sent to dupes/
  STOPPED,          // the run stopped before the move (its journal line could not be written)
};

// What the rename did with an image.
struct RenameOutcome {
  MovedTo where = MovedTo::NOT_MOVED;
  LeftBecause why = LeftBecause::NONE;
  int error = 0;         // the errno value behind CANNOT_CREATE and CANNOT_MOVE
  std::string new_path;  // where it went, as the rename composes paths; empty when it stayed
};

class Actions {
 public:
  virtual ~Actions() = default;
  // Whether an entry (file, directory or anything else) of that path exists.
  [[nodiscard]] virtual bool entry_exists(const std::string& path) = 0;
  // Creates one directory; false when that failed, with errno telling why.
  [[nodiscard]] virtual bool make_directory(const std::string& path) = 0;
  // Renames `from` to `to`, never replacing an existing file; a failure carries its errno value.
  [[nodiscard]] virtual platform::RenameResult move(const std::string& from, const std::string& to,
                                                    const MoveNote& note) = 0;
  // The fingerprint of the file at `path` (a file the rename met at its target), through the
  // fingerprint step; nullopt when it cannot be read or yields no file. Only reads.
  [[nodiscard]] virtual std::optional<Fingerprint> fingerprint_of(const std::string& path,
                                                                  ScanContext& scan);
  // `record` is held by the collection from now on (its image was renamed).
  virtual void hold(DatRecord& record) = 0;
  // Called after each image the run has emitted: the have and miss files are kept current.
  virtual void after_image() = 0;
  // The end of the run: the have and miss files as the flags stand; false when they could not
  // be written (after saying so).
  virtual bool save() = 0;
  // Removes the directory `path` when it is empty (a directory the undone run made); false when
  // it stays.
  virtual bool remove_directory(const std::string& path) = 0;
  // Replaces the file at `path` below the base by `content` (a have or miss file the undo
  // rewrites), never half of it.
  [[nodiscard]] virtual platform::WriteOutcome replace_file(const std::string& path,
                                                            std::string_view content,
                                                            bool text) = 0;
  // The undo of the run `undone` went through all of its moves; false when that could not be
  // recorded (after saying so).
  virtual bool finish_undo(const std::string& /*undone*/) { return true; }
  // The path the bytes of the file now at `path` are read from: `path` itself, except in a dry
  // run, where the target of a planned move still reads from its source.
  [[nodiscard]] virtual std::string file_behind(const std::string& path) { return path; }

  MoveCounts moved;  // counted by the rename, for every move that went through
};

// Carries everything out on the platform and the database. Paths are those the rename composes
// (`base_directory` and a path below it, or a path typed on the command line); every file
// effect is made below the database's base directory, never through a link out of it.
class ApplyActions final : public Actions {
 public:
  ApplyActions(Database& db, const std::string& base_directory)
      : db_(db), base_directory_(base_directory) {}
  [[nodiscard]] bool entry_exists(const std::string& path) override;
  [[nodiscard]] bool make_directory(const std::string& path) override;
  [[nodiscard]] platform::RenameResult move(const std::string& from, const std::string& to,
                                            const MoveNote& note) override;
  void hold(DatRecord& record) override;
  void after_image() override;
  bool save() override;
  bool remove_directory(const std::string& path) override;
  [[nodiscard]] platform::WriteOutcome replace_file(const std::string& path,
                                                    std::string_view content, bool text) override;

 private:
  Database& db_;
  const std::string& base_directory_;
};

// 0 when the directory the file at `path` (below the base) would be moved into is one, else the
// errno value the move would fail with: ENOTDIR for a file named like the subdirectory, ENOENT
// for nothing there (a dangling link), LEADS_OUT for a link out of the collection.
[[nodiscard]] int directory_of_error(platform::Platform& os, const platform::BaseDirectory& base,
                                     const std::string& path);

}  // namespace quindle
