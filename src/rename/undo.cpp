#include "rename/undo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "db/datfile.h"
#include "db/have_file.h"
#include "db/identify.h"
#include "db/journal.h"
#include "platform/whole_file.h"

namespace quindle {

namespace {

// Bounds on what the first pass remembers of a journal of any size: the runs an undo finished,
// and the runs that changed the collection (the newest kept).
constexpr size_t UNDONE_LIMIT = 100000;
constexpr size_t CHANGED_LIMIT = 100000;
// The directories of one run told apart, made or not.
constexpr size_t MADE_LIMIT = 4096;
// The most lines of one run that are undone at once.
constexpr size_t RUN_LINE_LIMIT = size_t{1} << 22;
// A have file of ours is far smaller (65535 records of two bytes).
constexpr uint64_t HAVE_FILE_LIMIT = 1 << 20;

bool is_primary(const JournalEntry& entry) {
  return entry.kind == MoveKind::REN || entry.kind == MoveKind::HERE;
}

const char* reason(int error) {
  return error == platform::NOT_A_REGULAR_FILE ? "not a regular file"
         : error == platform::LEADS_OUT        ? "it leads out of this collection"
         : error > 0                           ? std::strerror(error)
                                               : "failed";
}

// The lines of one run, read as they come: whether the run changed the collection (moved a
// file, or made a directory that a later line does not say it could not make).
class RunBlock {
 public:
  void take(const JournalEntry& entry) {
    if (is_rename_move(entry)) changed_ = true;
    if (changed_) return;  // changed: nothing more to tell
    if (entry.kind == MoveKind::MKDIR) {
      // A run makes a handful of directories; a journal naming more is bounded all the same.
      if (made_.size() >= MADE_LIMIT && made_.count(entry.from) == 0) {
        changed_ = true;
        return;
      }
      ++made_[entry.from];
    }
    if (entry.kind == MoveKind::UNMADE) {
      const auto it = made_.find(entry.from);
      if (it != made_.end() && it->second > 0) --it->second;
    }
  }
  [[nodiscard]] bool changed() const {
    if (changed_) return true;
    return std::any_of(made_.begin(), made_.end(), [](const auto& m) { return m.second > 0; });
  }

 private:
  bool changed_ = false;
  std::map<std::string, unsigned> made_;
};

// Every line of the journal once, in order: warnings for those not taken (read as untrusted,
// their paths checked against the disk), then the run to undo: the last that changed the
// collection and that no finished undo took back.
struct FirstPass {
  std::string target;
  bool read_failed = false;
};

FirstPass find_run_to_undo(Run& run, const ByteSource& source) {
  FirstPass pass;
  IgnoredLines ignored(run.out, run.profile.journal_file_name);
  std::set<std::string> undone;
  std::deque<std::string> changed;
  std::string current;
  RunBlock block;
  const auto end_block = [&] {
    if (current.empty() || !block.changed()) return;
    if (changed.empty() || changed.back() != current) changed.push_back(current);
    if (changed.size() > CHANGED_LIMIT) changed.pop_front();
  };
  JournalReader reader(source);
  JournalReader::Line line;
  while (reader.next(line)) {
    if (line.why == nullptr && line.text.empty()) continue;
    ParsedLine parsed = line.why == nullptr ? parse_journal_line(line.text) : ParsedLine{};
    const char* why = line.why != nullptr ? line.why : parsed.why;
    if (why == nullptr) why = leaves_collection(run.os, run.base, *parsed.entry);
    if (why != nullptr) {
      ignored.ignore(line.number, why);
      continue;
    }
    const JournalEntry& entry = *parsed.entry;
    if (entry.kind == MoveKind::UNDONE && undone.size() < UNDONE_LIMIT) undone.insert(entry.from);
    if (entry.run != current) {
      end_block();
      current = entry.run;
      block = RunBlock();
    }
    block.take(entry);
  }
  end_block();
  ignored.finish();
  pass.read_failed = reader.failed();
  for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
    if (undone.count(*it) == 0) {
      pass.target = *it;
      break;
    }
  }
  return pass;
}

// Where the lines of the run to undo begin, each distinct line once (a line written twice acts
// once), in order.
struct RunLines {
  std::vector<JournalReader::Line> lines;  // offset and number; the text is read again
  unsigned moves = 0;
  bool too_many = false;
};

RunLines lines_of_run(Run& run, const ByteSource& source, const std::string& target) {
  RunLines found;
  std::unordered_set<size_t> seen;
  const std::hash<std::string_view> hash;
  JournalReader reader(source);
  JournalReader::Line line;
  while (reader.next(line)) {
    if (line.why != nullptr || line.text.empty()) continue;
    const ParsedLine parsed = parse_journal_line(line.text);
    if (!parsed.entry || parsed.entry->run != target) continue;
    const JournalEntry& entry = *parsed.entry;
    if (!is_rename_move(entry) && !is_directory_line(entry)) continue;
    if (leaves_collection(run.os, run.base, entry) != nullptr) continue;
    if (!seen.insert(hash(line.text)).second) continue;
    if (found.lines.size() == RUN_LINE_LIMIT) {
      found.too_many = true;
      break;
    }
    if (is_rename_move(entry)) ++found.moves;
    found.lines.push_back(JournalReader::Line{line.number, line.offset, {}, nullptr});
  }
  return found;
}

// The directory part of a path below the base, without its separator ("" for the base).
std::string directory_of(const std::string& path) {
  const size_t cut = platform::directory_part_length(path);
  return cut <= 1 ? std::string() : path.substr(0, cut - 1);
}

// The have file and the miss file as the undo finds them before it moves anything: it moves
// nothing that it could not take out of them afterwards.
struct HaveAndMiss {
  std::string have_path;
  std::optional<std::string> have;  // its bytes; nullopt when there is none (nothing to take out)
  std::string miss_path;
  DiscardSink quiet;                 // the loader's messages are not this run's business
  std::unique_ptr<Database> titles;  // loaded when the miss file is to be written
};

bool cannot(Run& run, const char* verb, const char* name, const char* why) {
  run.out.print(Stream::ERR, "Err: cannot %s %s (%s); nothing is undone\n", verb, name, why);
  run.state.fail();
  return false;
}

bool read_have_file(Run& run, HaveAndMiss& files) {
  const char* name = run.profile.have_file_name;
  files.have_path = where_in_collection(run.os, run.base, name);
  if (!run.os.entry_exists_in(run.base, files.have_path)) return true;
  const std::optional<platform::FileStat> stat = run.os.stat_in(run.base, files.have_path);
  if (!stat || stat->kind != platform::EntryKind::FILE) {
    return cannot(run, "read", name, "not a regular file");
  }
  platform::FileContent read =
      platform::read_file_in(run.os, run.base, files.have_path, HAVE_FILE_LIMIT);
  if (!read.opened)
    return cannot(run, "read", name, reason(read.open_error != 0 ? read.open_error : EIO));
  if (!read.complete)
    return cannot(run, "read", name, read.too_large ? "too large" : "a read failed");
  if (const int error = run.os.writable_in(run.base, directory_of(files.have_path)); error != 0) {
    return cannot(run, "write", name, reason(error));
  }
  files.have = std::move(read.bytes);
  return true;
}

// The miss file names titles, which only the datfile of the have file's version knows.
bool check_miss_file(Run& run, HaveAndMiss& files) {
  const char* name = run.profile.miss_file_name;
  if (!files.have || name == nullptr) return true;
  auto db = std::make_unique<Database>(run.profile, files.quiet, run.os, run.base);
  const size_t header = have_header_length(*files.have);
  if (LoadDat(*db) == 0 || db->version_text != files.have->substr(0, header)) return true;
  if (!keeps_miss_file(db->version_text)) return true;
  files.miss_path = where_in_collection(run.os, run.base, name);
  if (run.os.entry_exists_in(run.base, files.miss_path)) {
    const std::optional<platform::FileStat> stat = run.os.stat_in(run.base, files.miss_path);
    if (!stat || stat->kind != platform::EntryKind::FILE) {
      return cannot(run, "write", name, "not a regular file");
    }
  }
  if (const int error = run.os.writable_in(run.base, directory_of(files.miss_path)); error != 0) {
    return cannot(run, "write", name, reason(error));
  }
  files.titles = std::move(db);
  return true;
}

void say_write_failed(Run& run, const char* name, const platform::WriteOutcome& outcome) {
  run.out.print(Stream::ERR, "Err: cannot write %s (%s); the old file is kept\n", name,
                outcome.not_regular
                    ? "not a regular file"
                    : (std::string(outcome.step) + ": " +
                       (outcome.error != 0 ? std::strerror(outcome.error) : "failed"))
                          .c_str());
  run.state.fail();
}

// Rewrites the have file without `released`, and the miss file when it is written.
void rewrite_have_and_miss(Run& run, HaveAndMiss& files, const std::vector<bool>& released) {
  if (!files.have) return;  // nothing claims anything
  const std::string_view have = *files.have;
  const size_t header = have_header_length(have);
  std::vector<uint16_t> kept = decode_have_numbers(have.substr(header));
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&](uint16_t n) { return released[n]; }),
             kept.end());
  const platform::WriteOutcome outcome = run.actions->replace_file(
      files.have_path, encode_have_file(have.substr(0, header), kept), false);
  if (!outcome.ok) {
    say_write_failed(run, run.profile.have_file_name, outcome);
    return;
  }
  if (!files.titles) return;
  Database& db = *files.titles;
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  for (unsigned i = 1; i < last; ++i) {
    if (released[i]) db.records[i].have = 0;
  }
  const platform::WriteOutcome miss_outcome =
      run.actions->replace_file(files.miss_path, encode_miss_file(db), true);
  if (!miss_outcome.ok) say_write_failed(run, run.profile.miss_file_name, miss_outcome);
}

// How the moves of the run went back, record by record.
struct Taken {
  unsigned undone = 0;
  unsigned failed = 0;
  std::vector<bool> primary;               // the run made the record held (ren or here)
  std::vector<bool> stays;                 // an image of it stays where the run put it
  std::map<std::string, unsigned> unmade;  // directories the run could not make, not met yet
  Taken() : primary(65536, false), stays(65536, false) {}
};

// Why the move cannot go back, or nullptr; `at_to` and `at_from` tell what is at its names.
const char* why_it_stays(Run& run, const JournalEntry& move, bool at_to, bool at_from) {
  if (!at_to) return "it is gone";
  if (!holds_moved_file(run.os, run.base, move.to, move)) return "it has changed since";
  if (at_from) return "the old name is taken";
  return nullptr;
}

void take_back(Run& run, const JournalEntry& move, Taken& taken) {
  Actions& actions = *run.actions;
  const bool at_to = actions.entry_exists(move.to);
  const bool at_from = actions.entry_exists(move.from);
  const unsigned number = move.record;
  if (is_primary(move)) taken.primary[number] = true;
  // A move that did not happen, or that an undo killed before its end already took back.
  if (!at_to && at_from) {
    ++taken.undone;
    return;
  }
  const char* why = why_it_stays(run, move, at_to, at_from);
  if (why == nullptr) {
    if (actions.move(move.to, move.from, MoveNote{number, MoveKind::UNDO}) ==
        platform::RenameResult::OK) {
      ++taken.undone;
      return;
    }
    if (run.state.stopped()) {  // the journal could not take the line: the undo stops here
      taken.stays[number] = true;
      return;
    }
    why = "the move failed";
  }
  ++taken.failed;
  if (at_to) taken.stays[number] = true;  // still renamed, changed or not
  run.out.print(Stream::ERR, "Err: cannot move %s back to %s (%s); it stays\n", move.to.c_str(),
                move.from.c_str(), why);
}

// A directory the run made goes when it is empty again; one that holds anything stays, and
// one the run could not make is never the run's to remove.
void take_back_directory(Run& run, const JournalEntry& entry, Taken& taken) {
  if (entry.kind == MoveKind::UNMADE) {
    ++taken.unmade[entry.from];
    return;
  }
  if (const auto it = taken.unmade.find(entry.from); it != taken.unmade.end() && it->second > 0) {
    --it->second;
    return;
  }
  (void)run.actions->remove_directory(entry.from);
}

// The last line first: each move goes back, and each directory once the moves into it have.
Taken take_back_run(Run& run, const ByteSource& journal, const RunLines& lines) {
  Taken taken;
  for (auto it = lines.lines.rbegin(); it != lines.lines.rend() && !run.state.stopped(); ++it) {
    JournalReader reader(journal, it->offset, it->number);
    JournalReader::Line line;
    if (!reader.next(line) || line.why != nullptr) continue;
    const ParsedLine parsed = parse_journal_line(line.text);
    if (!parsed.entry) continue;
    if (is_rename_move(*parsed.entry)) {
      take_back(run, *parsed.entry, taken);
    } else {
      take_back_directory(run, *parsed.entry, taken);
    }
  }
  return taken;
}

// The run to undo, found and checked: the journal read, the have and miss files readable and
// writable. False, after saying why, when nothing is to be undone.
struct UndoPlan {
  JournalFile file;
  FirstPass pass;
  RunLines lines;
  HaveAndMiss files;
};

bool plan_undo(Run& run, UndoPlan& plan) {
  const char* journal = run.profile.journal_file_name;
  plan.file = open_journal(run.os, run.base, run.journal_path);
  if (plan.file.missing) {
    run.out.print(Stream::ERR, "Nothing to undo: there is no %s\n", journal);
    return false;
  }
  if (plan.file.source) plan.pass = find_run_to_undo(run, *plan.file.source);
  if (!plan.file.source || plan.pass.read_failed) {
    run.out.print(Stream::ERR, "Err: cannot read %s; nothing is undone\n", journal);
    run.state.fail();
    return false;
  }
  if (plan.pass.target.empty()) {
    run.out.print(Stream::ERR, "Nothing to undo: %s holds no rename run that is not undone\n",
                  journal);
    return false;
  }
  plan.lines = lines_of_run(run, *plan.file.source, plan.pass.target);
  if (plan.lines.too_many) {
    run.out.print(Stream::ERR, "Err: the run %s of %s has more than %lu lines; nothing is undone\n",
                  plan.pass.target.c_str(), journal, static_cast<unsigned long>(RUN_LINE_LIMIT));
    run.state.fail();
    return false;
  }
  return read_have_file(run, plan.files) && check_miss_file(run, plan.files);
}

}  // namespace

void undo_last_run(Run& run) {
  UndoPlan plan;
  if (!plan_undo(run, plan)) return;
  const unsigned moves = plan.lines.moves;
  const char* noun = moves == 1 ? "move" : "moves";
  run.out.print(Stream::ERR, "Undoing the run %s (%u %s)\n", plan.pass.target.c_str(), moves, noun);
  const Taken taken = take_back_run(run, *plan.file.source, plan.lines);
  // A dry run has printed what it would move back, and that is all it says.
  if ((run.flags & RUN_DRY_RUN) != 0) return;

  // A record is no longer held when the run made it held and no image of it stays renamed.
  std::vector<bool> released(65536, false);
  for (size_t i = 1; i < released.size(); ++i) released[i] = taken.primary[i] && !taken.stays[i];
  rewrite_have_and_miss(run, plan.files, released);
  if (!run.state.stopped()) (void)run.actions->finish_undo(plan.pass.target);
  run.out.print(Stream::ERR, "Undone: %u of %u %s\n", taken.undone, moves, noun);
  if (taken.failed != 0) run.state.fail();
}

}  // namespace quindle
