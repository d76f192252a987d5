// The rename journal (C64ren.log beside the have file): one tab-separated line for every move a
// rename run makes, written and synced before the move, so that it tells what happened to the
// collection even after a run that was killed. It is read back when the datfile is loaded (a
// move that happened holds its record) and by the undo.
//
//   <run>\t<record>\t<kind>\t<from>\t<to>\t<size>\t<modified>
//
// <run> is the run's UTC start time and process id; <kind> "ren", "dupes", "here" (renamed in
// its own directory) or "undo" (a move taken back); <from> and <to> are paths relative to the
// collection's directory, with tab, line feed, carriage return and backslash written as \t, \n,
// \r and \\; <size> and <modified> (nanoseconds since the epoch) describe the file moved. An
// undo that went through all the moves of a run ends with "<run>\t-\tundone\t<the run undone>";
// a subdirectory the run makes is written as "<run>\t-\tmkdir\t<path>" before it is made.
// A line whose <to> does not exist while its <from> does is a move that did not happen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "platform/platform.h"

namespace quindle {

struct JournalEntry {
  std::string run;
  std::string record;  // the record's number, or "-"
  std::string kind;    // "ren", "dupes", "here", "undo", "undone", "mkdir"
  std::string from;    // unescaped; the run that was undone, the directory made
  std::string to;      // unescaped
  int64_t size = -1;
  int64_t modified_ns = -1;
};

inline constexpr std::string_view JOURNAL_UNDO = "undo";
inline constexpr std::string_view JOURNAL_UNDONE = "undone";
inline constexpr std::string_view JOURNAL_MKDIR = "mkdir";

// A name with tab, line feed, carriage return and backslash escaped, as the journal and the
// dry run's plan write it.
[[nodiscard]] std::string escape_journal_name(std::string_view name);
// The line of `entry`, its line feed included.
[[nodiscard]] std::string journal_line(const JournalEntry& entry);
// The entries of a journal's text in order; lines that are not understood are left out and
// counted in `skipped`.
[[nodiscard]] std::vector<JournalEntry> parse_journal(std::string_view text, size_t& skipped);

// The journal's text; nullopt when there is none. `readable` is false when something is there
// that cannot be read as a regular file.
[[nodiscard]] std::optional<std::string> read_journal(platform::Platform& os, const char* name,
                                                      bool& readable);

// Whether the file at `path` is still the one the entry moved (same size and modification time).
[[nodiscard]] bool holds_moved_file(platform::Platform& os, const std::string& path,
                                    const JournalEntry& entry);

// A run id: the UTC time as YYYYMMDDTHHMMSSZ, a '-' and the process id.
[[nodiscard]] std::string make_run_id(int64_t unix_seconds, unsigned long process_id);

// Marks as held every record the have file does not hold whose image a journaled move put where
// it still is; called once the datfile and the have file are loaded. Nothing when the have file
// belongs to another datfile version (its record numbers may mean other records).
void replay_journal(Database& db);

}  // namespace quindle
