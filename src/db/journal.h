// The rename journal (C64ren.log beside the have file): one tab-separated line for every move a
// rename run makes, written and synced before the move, so that it tells what happened to the
// collection even after a run that was killed. It is read back when the datfile is loaded (a
// move that happened holds its record) and by the undo.
//
//   <run>\t<record>\t<kind>\t<from>\t<to>\t<size>\t<modified>
//
// <run> is the run's UTC start time and process id; <kind> "ren", "dupes", "here" (renamed in
// its own directory) or "undo" (a move taken back); <from> and <to> are paths relative to the
// collection's directory, with tab, line feed and carriage return written as \t, \n and \r, and
// a backslash that is no separator as \\ (on Windows, where names hold none of these, the
// separator '\' stands as it is; a doubled one, as older versions wrote it, reads as one);
// <size> and <modified> (nanoseconds since the epoch) describe the file moved. An undo that
// went through all the moves of a run ends with "<run>\t-\tundone\t<the run undone>"; a
// subdirectory the run makes is written as "<run>\t-\tmkdir\t<path>" before it is made, and
// followed by "<run>\t-\tunmade\t<path>" when making it failed.
// A line whose <to> does not exist while its <from> does is a move that did not happen.
//
// A journal found in a collection is untrusted input: it is read line by line with bounded
// memory, and a line is taken only when it has the fields of its kind and paths of the shapes a
// run makes (from "dir/name" to "dir/ren/name", "dir/dupes/name" or "dir/name", dir empty or
// one directory; "mkdir" of "dir/ren" or "dir/dupes").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/message_sink.h"
#include "db/database.h"
#include "platform/platform.h"

namespace quindle {

// What a journal line records: a move of a rename run by where it sends an image, a move taken
// back, or a line about a run or a directory of it.
enum class MoveKind : uint8_t {
  REN,     // into ren/: the first copy of a record
  DUPES,   // into dupes/: a further copy of a held record
  HERE,    // renamed in its own directory, after ren/ refused it
  UNDO,    // a move of a rename run taken back
  UNDONE,  // an undo went through all moves of a run (`from`: that run)
  MKDIR,   // a subdirectory the run makes (`from`), before it is made
  UNMADE,  // ... which could not be made after all
};

// The kind's name in the journal ("ren", "dupes", "here", "undo", "undone", "mkdir", "unmade").
[[nodiscard]] const char* move_kind_name(MoveKind kind);

struct JournalEntry {
  std::string run;
  unsigned record = 0;  // the record's number (1 to 65535) of a move; 0 for the other lines
  MoveKind kind = MoveKind::REN;
  std::string from;  // unescaped; the run that was undone, the directory made
  std::string to;    // unescaped
  int64_t size = -1;
  int64_t modified_ns = -1;
};

// The longest line a reader holds; a longer one is ignored whole.
inline constexpr size_t JOURNAL_LINE_LIMIT = 8192;

// Whether the entry is a move of a rename run (ren, dupes, here).
[[nodiscard]] bool is_rename_move(const JournalEntry& entry);
// Whether it is a move at all: of a rename run, or taken back.
[[nodiscard]] bool is_move(const JournalEntry& entry);
// Whether it is about a directory of a run (mkdir, unmade).
[[nodiscard]] bool is_directory_line(const JournalEntry& entry);

// A name with tab, line feed, carriage return and (where it is no separator) backslash escaped,
// as the journal and the dry run's plan write it.
[[nodiscard]] std::string escape_journal_name(std::string_view name);
// The line of `entry`, its line feed included.
[[nodiscard]] std::string journal_line(const JournalEntry& entry);

// A line (without its line feed) read as a journal line: the entry, or why it is none.
struct ParsedLine {
  std::optional<JournalEntry> entry;
  const char* why = nullptr;  // a fixed text; never any of the line's own bytes
};
[[nodiscard]] ParsedLine parse_journal_line(std::string_view line);

// The lines of a journal one by one, with memory bounded by JOURNAL_LINE_LIMIT and one read
// buffer whatever the journal's size.
class JournalReader {
 public:
  // Reads `source` from `offset` on (the start of a line), counting lines from `first_number`.
  explicit JournalReader(const ByteSource& source, uint64_t offset = 0, uint64_t first_number = 1);

  struct Line {
    uint64_t number = 0;        // from 1
    uint64_t offset = 0;        // of its first byte
    std::string_view text;      // without the line feed (and a carriage return before it)
    const char* why = nullptr;  // set when the line cannot be taken at all (too long, cut short)
  };
  // The next line; false at the end (or after a read error: failed() tells).
  [[nodiscard]] bool next(Line& line);
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  bool fill();

  const ByteSource& source_;
  uint64_t position_;  // of the next byte to read from the source
  uint64_t number_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // the unread part of buffer_
  size_t end_ = 0;
  std::string line_;
  bool failed_ = false;
  bool at_end_ = false;
};

// "Wrn: <journal> line <n> ignored: <why>" for the first IGNORED_SHOWN lines, then one line with
// the count of the rest.
class IgnoredLines {
 public:
  static constexpr unsigned IGNORED_SHOWN = 10;
  IgnoredLines(MessageSink& out, std::string journal) : out_(out), journal_(std::move(journal)) {}
  void ignore(uint64_t line, const char* why);
  // Says how many more were ignored than were shown.
  void finish();

 private:
  MessageSink& out_;
  std::string journal_;
  uint64_t count_ = 0;
};

// The journal of a collection, opened for reading at `path` (where its links lead below the
// base): `source` when it is there and a regular file; `missing` when nothing is there.
struct JournalFile {
  std::unique_ptr<ByteSource> source;
  bool missing = false;
};
[[nodiscard]] JournalFile open_journal(platform::Platform& os, const platform::BaseDirectory& base,
                                       const std::string& path);

// nullptr when every path of the taken entry lies in the collection as the disk has it now
// (no link on the way leads out), else why not.
[[nodiscard]] const char* leaves_collection(platform::Platform& os,
                                            const platform::BaseDirectory& base,
                                            const JournalEntry& entry);

// Whether the file at `path` below the base is a regular file that is still the one the entry
// moved (same size and modification time).
[[nodiscard]] bool holds_moved_file(platform::Platform& os, const platform::BaseDirectory& base,
                                    const std::string& path, const JournalEntry& entry);

// A run id: the UTC time as YYYYMMDDTHHMMSSZ, a '-' and the process id.
[[nodiscard]] std::string make_run_id(int64_t unix_seconds, unsigned long process_id);

// Marks as held every record the have file does not hold whose image a journaled move put where
// it still is; called once the datfile and the have file are loaded. Nothing when the have file
// belongs to another datfile version (its record numbers may mean other records). Lines that
// cannot be taken are said on db.out.
void replay_journal(Database& db);

}  // namespace quindle
