#include "app/undo.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "db/datfile.h"
#include "db/journal.h"

namespace quindle {

namespace {

bool is_move(const JournalEntry& entry) {
  return entry.kind == "ren" || entry.kind == "dupes" || entry.kind == "here";
}

bool is_primary(const JournalEntry& entry) {
  return entry.kind == "ren" || entry.kind == "here";
}

// The run id of the last rename run that no finished undo has taken back; empty when none. A
// run killed after it made a directory and before its first move counts too.
std::string last_run_to_undo(const std::vector<JournalEntry>& entries) {
  std::set<std::string> undone;
  for (const JournalEntry& entry : entries) {
    if (entry.kind == JOURNAL_UNDONE) undone.insert(entry.from);
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if ((is_move(*it) || it->kind == JOURNAL_MKDIR) && undone.count(it->run) == 0) return it->run;
  }
  return std::string();
}

// The version text at the front of a have file: its first line up to and including the line
// feed, at most 19 bytes, as the datfile loader takes it.
size_t have_header_length(const std::string& have) {
  constexpr size_t VERSION_LIMIT = 19;
  const size_t limit = std::min(have.size(), VERSION_LIMIT);
  const size_t feed = have.find('\n');
  return feed != std::string::npos && feed < limit ? feed + 1 : limit;
}

// Reads a whole file through the platform; nullopt when it is missing or unreadable.
std::optional<std::string> read_file(platform::Platform& os, const char* name) {
  bool readable = true;
  return read_journal(os, name, readable);
}

// Rewrites the have file without `released`, and the miss file when the datfile of the have
// file's version is there to name the titles.
void rewrite_have_and_miss(Run& run, const std::set<unsigned>& released) {
  const char* have_name = run.profile.have_file_name;
  const std::optional<std::string> have = read_file(run.os, have_name);
  if (!have) return;  // nothing claims anything
  const size_t header = have_header_length(*have);
  std::string kept = have->substr(0, header);
  for (size_t i = header; i + 1 < have->size(); i += 2) {
    const unsigned number =
        static_cast<unsigned char>((*have)[i]) |
        (static_cast<unsigned>(static_cast<unsigned char>((*have)[i + 1])) << 8);
    if (released.count(number) != 0) continue;
    kept.push_back(static_cast<char>(number & 0xFF));
    kept.push_back(static_cast<char>((number >> 8) & 0xFF));
  }
  bool written = true;
  const platform::WriteOutcome outcome =
      platform::write_file_replacing(run.os, have_name, kept, false);
  if (!outcome.ok) {
    run.out.print(Stream::ERR, "Err: cannot write %s (%s: %s); the old file is kept\n", have_name,
                  outcome.step, outcome.error != 0 ? std::strerror(outcome.error) : "failed");
    run.failed = true;
    written = false;
  }
  // The miss file names titles, which only the datfile knows; its loader's messages are not
  // this run's business.
  if (!written || run.profile.miss_file_name == nullptr) return;
  DiscardSink quiet;
  Database db(run.profile, quiet, run.os);
  if (LoadDat(db) == 0 || db.version_text != kept.substr(0, header)) return;
  if (db.version_text.empty() || db.version_text.back() != 't') return;
  std::string miss;
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  for (unsigned i = 1; i < last; ++i) {
    if (db.records[i].have == 0) miss += db.records[i].title + '\n';
  }
  const platform::WriteOutcome miss_outcome =
      platform::write_file_replacing(run.os, run.profile.miss_file_name, miss, true);
  if (!miss_outcome.ok) {
    run.out.print(Stream::ERR, "Err: cannot write %s (%s: %s); the old file is kept\n",
                  run.profile.miss_file_name, miss_outcome.step,
                  miss_outcome.error != 0 ? std::strerror(miss_outcome.error) : "failed");
    run.failed = true;
  }
}

}  // namespace

void undo_last_run(Run& run, const std::string& run_id) {
  const char* journal = run.profile.journal_file_name;
  const bool dry = (run.flags & RUN_DRY_RUN) != 0;
  bool readable = true;
  const std::optional<std::string> text = read_journal(run.os, journal, readable);
  if (!text) {
    if (!readable) {
      run.out.print(Stream::ERR, "Err: cannot read %s; nothing is undone\n", journal);
      run.failed = true;
    } else {
      run.out.print(Stream::ERR, "Nothing to undo: there is no %s\n", journal);
    }
    return;
  }
  size_t skipped = 0;
  const std::vector<JournalEntry> entries = parse_journal(*text, skipped);
  if (skipped != 0) {
    run.out.print(Stream::ERR, "Wrn: %u %s of %s not understood, skipped\n",
                  static_cast<unsigned>(skipped), skipped == 1 ? "line" : "lines", journal);
  }
  const std::string target = last_run_to_undo(entries);
  if (target.empty()) {
    run.out.print(Stream::ERR, "Nothing to undo: %s holds no rename run that is not undone\n",
                  journal);
    return;
  }
  std::vector<const JournalEntry*> moves;
  for (const JournalEntry& entry : entries) {
    if (entry.run == target && is_move(entry)) moves.push_back(&entry);
  }
  const unsigned total = static_cast<unsigned>(moves.size());
  run.out.print(Stream::ERR, "Undoing the run %s (%u %s)\n", target.c_str(), total,
                moves.size() == 1 ? "move" : "moves");

  unsigned undone = 0;
  unsigned failed = 0;
  std::vector<std::string> directories;  // the subdirectories the run made
  for (const JournalEntry& entry : entries) {
    if (entry.run == target && entry.kind == JOURNAL_MKDIR) directories.push_back(entry.from);
  }
  bool stopped = false;
  for (auto it = moves.rbegin(); it != moves.rend() && !stopped; ++it) {
    const JournalEntry& move = **it;
    const bool at_to = run.os.entry_exists(move.to);
    const bool at_from = run.os.entry_exists(move.from);
    // A move that did not happen, or that an undo killed before its end already took back.
    if (!at_to && at_from) {
      ++undone;
      continue;
    }
    const char* why = nullptr;
    if (!at_to) {
      why = "it is gone";
    } else if (!holds_moved_file(run.os, move.to, move)) {
      why = "it has changed since";
    } else if (at_from) {
      why = "the old name is taken";
    }
    if (why == nullptr) {
      if (dry) {
        run.out.write(Stream::OUT,
                      escape_journal_name(move.to) + '\t' + escape_journal_name(move.from) + '\n');
        ++undone;
        continue;
      }
      JournalEntry line = move;
      line.run = run_id;
      line.kind = std::string(JOURNAL_UNDO);
      line.from = move.to;
      line.to = move.from;
      const int error = run.os.append_durably(journal, journal_line(line));
      if (error != 0) {
        run.out.print(Stream::ERR, "Err: cannot write %s (%s); the undo stops before %s\n", journal,
                      error == platform::NOT_A_REGULAR_FILE ? "not a regular file"
                      : error > 0                           ? std::strerror(error)
                                                            : "failed",
                      move.to.c_str());
        run.failed = true;
        stopped = true;
        break;
      }
      if (run.os.rename_no_replace(move.to, move.from) == platform::RenameResult::OK) {
        ++undone;
        continue;
      }
      why = "the move failed";
    }
    ++failed;
    run.out.print(Stream::ERR, "Err: cannot move %s back to %s (%s); it stays\n", move.to.c_str(),
                  move.from.c_str(), why);
  }
  if (dry) return;

  // The subdirectories the run made go when they are empty again; one that holds anything stays.
  if (!stopped) {
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
      (void)run.os.remove_directory(*it);
    }
  }
  // A record whose image is no longer where the run put it is no longer held.
  std::set<unsigned> released;
  for (const JournalEntry* move : moves) {
    if (!is_primary(*move) || holds_moved_file(run.os, move->to, *move)) continue;
    unsigned number = 0;
    for (const char c : move->record) {
      if (c < '0' || c > '9' || number > 100000) {
        number = 0;
        break;
      }
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number != 0) released.insert(number);
  }
  rewrite_have_and_miss(run, released);
  if (!stopped) {
    JournalEntry closing;
    closing.run = run_id;
    closing.record = "-";
    closing.kind = std::string(JOURNAL_UNDONE);
    closing.from = target;
    const int error = run.os.append_durably(journal, journal_line(closing));
    if (error != 0) {
      run.out.print(Stream::ERR, "Err: cannot write %s (%s)\n", journal,
                    error > 0 ? std::strerror(error) : "not a regular file");
      run.failed = true;
    }
  }
  run.out.print(Stream::ERR, "Undone: %u of %u %s\n", undone, total,
                moves.size() == 1 ? "move" : "moves");
  if (failed != 0) run.failed = true;
}

}  // namespace quindle
