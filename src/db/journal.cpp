/*
 * Writes the rename journal's lines, reads them back under strict checks, and replays them to
 * restore have flags that the have file lacks. Reading goes in stages: JournalReader cuts the
 * source into numbered lines, parse_journal_line turns one into an entry or a reason for refusal,
 * and leaves_collection then asks the platform where the entry's paths really lead. Writing and
 * parsing share the kind names and the escaping, so a change to one side needs the other. A
 * refused line is reported through IgnoredLines and the replay goes on. The replay must come after
 * load_have, which resets have_state and tells whether the have file belongs to this datfile.
 */
#include "db/journal.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "db/identify.h"

namespace quindle {

namespace {

// Whether '\' is this system's separator, and so never a name's own character.
bool backslash_separates() {
  return platform::path_separator() == '\\';
}

// Reads what escape_journal_name writes; nullopt when the text holds an escape it does not know.
// Where '\' is the separator no escape is decoded at all: ren\title stays a directory and a name,
// and its \t does not become a tab.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (backslash_separates()) {
      // A separator; older versions doubled it.
      if (i + 1 < text.size() && text[i + 1] == '\\') ++i;
      out.push_back('\\');
      continue;
    }
    // Steps onto the character after the backslash. A backslash at the very end has none, and
    // text[i] would lie past the view.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Empty text is refused, so a caller needs no check of its own for a missing number.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The digits are checked first, which refuses a lone "-". A value too large for 64 bits comes back
// from from_chars as an error and is refused as well, not clamped.
std::optional<int64_t> number(std::string_view text) {
  const std::string_view digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  if (!all_digits(digits)) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// YYYYMMDDTHHMMSSZ-<process id>, as make_run_id writes it.
bool is_run_id(std::string_view text) {
  // Date, 'T', time, 'Z' and '-' take 17 characters, so 18 to 27 leaves 1 to 10 digits for the
  // process id. The length must be checked first: the fixed positions below are read without any
  // further check.
  if (text.size() < 18 || text.size() > 27) return false;
  return all_digits(text.substr(0, 8)) && text[8] == 'T' && all_digits(text.substr(9, 6)) &&
         text[15] == 'Z' && text[16] == '-' && all_digits(text.substr(17));
}

// The fields are views into `line` and last only as long as its text. Neighbouring tabs give an
// empty field, and an empty line gives one empty field, so the count is always the number of tabs
// passed plus one.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
    if (fields.size() > 8) return fields;  // more than any kind has: no need to go on
  }
}

// The components of a journal path, or why it is no path a run writes.
const char* path_parts(const std::string& path, std::vector<std::string_view>& parts) {
  // The parts are views into `path`, which must outlive them. A path that gets through has at
  // least one component, and moved_within and check_directory_shape rely on that.
  if (path.empty()) return "a path in it is empty";
  parts = platform::path_components(path);
  if (parts.front().empty()) return "a path in it is absolute";
  for (const std::string_view part : parts) {
    if (part == "..") return "a path in it climbs out (..)";
    if (part.empty() || part == ".") return "a path in it has an empty or '.' component";
  }
  if (!platform::relative_to_base("", path)) return "a path in it is absolute";
  return nullptr;
}

// Compares only the leading a_size and b_size components, which must not exceed the vectors. Two
// sizes of 0 are equal: both names lie in the base itself. Components are compared by the
// platform's rule, not byte by byte.
bool same_directory(const std::vector<std::string_view>& a, size_t a_size,
                    const std::vector<std::string_view>& b, size_t b_size) {
  if (a_size != b_size) return false;
  for (size_t i = 0; i < a_size; ++i) {
    if (!platform::same_component(a[i], b[i])) return false;
  }
  return true;
}

// Whether `moved` lies in the directory of `image` (a name, or one directory and a name), in
// ren/ or dupes/ of it as `into` says, or in it itself when `into` is empty.
bool moved_within(const std::vector<std::string_view>& image,
                  const std::vector<std::string_view>& moved, std::string_view into) {
  // `image` must not be empty, or the size below wraps round. "a.d64" has directory 0 and fits
  // "ren/b.d64" (2 components, the first being ren); "disks/a.d64" has directory 1 and fits
  // "disks/ren/b.d64". The size is compared before moved[directory] is read, so that index exists.
  if (image.size() > 2) return false;
  const size_t directory = image.size() - 1;
  if (into.empty())
    return moved.size() == image.size() && same_directory(image, directory, moved, directory);
  return moved.size() == image.size() + 1 && same_directory(image, directory, moved, directory) &&
         moved[directory] == into;
}

constexpr const char* SHAPE = "its paths are not of a shape a rename run makes";

// The shape of a move's paths as a rename run (or an undo) makes them.
const char* check_move_shape(const JournalEntry& entry) {
  // Both vectors point into the entry's own strings, so the entry must stay unmoved until the
  // shape is settled.
  std::vector<std::string_view> from;
  std::vector<std::string_view> to;
  if (const char* why = path_parts(entry.from, from)) return why;
  if (const char* why = path_parts(entry.to, to)) return why;
  bool fits = false;
  switch (entry.kind) {
    case MoveKind::REN:
      fits = moved_within(from, to, "ren");
      break;
    case MoveKind::DUPES:
      fits = moved_within(from, to, "dupes");
      break;
    case MoveKind::HERE:
      fits = moved_within(from, to, "");
      break;
    default:  // an undo moves a file back to the name it had
      // The roles are swapped: `to` is the image's old name and `from` the place a rename gave it.
      // "ren/b.d64" back to "a.d64" fits, the other direction does not.
      fits = moved_within(to, from, "ren") || moved_within(to, from, "dupes") ||
             moved_within(to, from, "");
      break;
  }
  return fits ? nullptr : SHAPE;
}

// Accepts only "ren" or "dupes", alone or below one directory: "disks/ren" fits, "disks" and
// "a/b/ren" do not.
const char* check_directory_shape(const std::string& path) {
  std::vector<std::string_view> parts;
  if (const char* why = path_parts(path, parts)) return why;
  const bool fits = parts.size() <= 2 && (parts.back() == "ren" || parts.back() == "dupes");
  return fits ? nullptr : SHAPE;
}

// A kind that is not listed here can be written but not read back: its lines would be refused as
// no journal line.
constexpr MoveKind KINDS[] = {MoveKind::REN,    MoveKind::DUPES, MoveKind::HERE,  MoveKind::UNDO,
                              MoveKind::UNDONE, MoveKind::MKDIR, MoveKind::UNMADE};

// The kind a journal names, or nullopt.
std::optional<MoveKind> kind_named(std::string_view name) {
  for (const MoveKind kind : KINDS) {
    if (name == move_kind_name(kind)) return kind;
  }
  return std::nullopt;
}

// A record number as a rename run writes it: 1 to 65535 in decimal, without leading zeros; 0
// for anything else.
unsigned parse_record_number(std::string_view text) {
  // Five digits at most keep the value below 100000, so the sum cannot overflow before it is
  // compared with 65535. Refusing a leading zero also refuses "0", which leaves 0 free to mean
  // failure.
  if (text.empty() || text.size() > 5 || text[0] == '0' || !all_digits(text)) return 0;
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= 65535 ? value : 0;
}

}  // namespace

// These words are stored in journals, and kind_named compares against them; changing one makes the
// lines already written unreadable.
const char* move_kind_name(MoveKind kind) {
  switch (kind) {
    case MoveKind::REN:
      return "ren";
    case MoveKind::DUPES:
      return "dupes";
    case MoveKind::HERE:
      return "here";
    case MoveKind::UNDO:
      return "undo";
    case MoveKind::UNDONE:
      return "undone";
    case MoveKind::MKDIR:
      return "mkdir";
    case MoveKind::UNMADE:
      return "unmade";
  }
  return "ren";
}

bool is_rename_move(const JournalEntry& entry) {
  return entry.kind == MoveKind::REN || entry.kind == MoveKind::DUPES ||
         entry.kind == MoveKind::HERE;
}

// Decides the layout of a line: a move has seven fields, every other kind four. UNDONE is neither
// a move nor a directory line; its `from` holds the id of the run undone, not a path.
bool is_move(const JournalEntry& entry) {
  return is_rename_move(entry) || entry.kind == MoveKind::UNDO;
}

bool is_directory_line(const JournalEntry& entry) {
  return entry.kind == MoveKind::MKDIR || entry.kind == MoveKind::UNMADE;
}

// Keeps raw tabs and line feeds out of the fields, since those are what split_tabs and
// JournalReader cut at.
std::string escape_journal_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += backslash_separates() ? "\\" : "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Fields in order: run, record, kind, from, and for a move also to, size and time. A line that is
// no move has '-' for its record and stops after `from`. The line feed belongs to the line:
// JournalReader flags a line without one.
std::string journal_line(const JournalEntry& entry) {
  std::string line = entry.run + '\t';
  line += is_move(entry) ? std::to_string(entry.record) : std::string(1, '-');
  line += '\t';
  line += move_kind_name(entry.kind);
  line += '\t';
  if (!is_move(entry)) return line + escape_journal_name(entry.from) + '\n';
  line += escape_journal_name(entry.from) + '\t' + escape_journal_name(entry.to) + '\t';
  line += std::to_string(entry.size) + '\t' + std::to_string(entry.modified_ns) + '\n';
  return line;
}

// Sets `entry` only when every check has passed, and otherwise `why`. The reasons are string
// literals, so they may be kept after the line is gone.
ParsedLine parse_journal_line(std::string_view line) {
  const std::vector<std::string_view> fields = split_tabs(line);
  ParsedLine parsed;
  // The kind comes first because it settles how many fields the line must have; the count is then
  // checked before any other field is read.
  const std::optional<MoveKind> kind = fields.size() < 3 ? std::nullopt : kind_named(fields[2]);
  if (!kind) {
    parsed.why = "it is no journal line";
    return parsed;
  }
  JournalEntry entry;
  entry.kind = *kind;
  if (fields.size() != (is_move(entry) ? 7u : 4u)) {
    parsed.why = "it has too few or too many fields for its kind";
    return parsed;
  }
  if (!is_run_id(fields[0])) {
    parsed.why = "its run is no run id";
    return parsed;
  }
  entry.run = std::string(fields[0]);
  if (!is_move(entry)) {
    const std::optional<std::string> what = unescape(fields[3]);
    if (fields[1] != "-") {
      parsed.why = "its record field is no record number";
    } else if (!what) {
      parsed.why = "a path in it holds an unknown escape";
    } else if (entry.kind == MoveKind::UNDONE) {
      if (!is_run_id(*what)) parsed.why = "its run undone is no run id";
    } else {
      parsed.why = check_directory_shape(*what);
    }
    // A null `why` means that none of the branches above objected; only then is *what known to
    // hold a value.
    if (parsed.why != nullptr) return parsed;
    entry.from = *what;
    parsed.entry = std::move(entry);
    return parsed;
  }
  entry.record = parse_record_number(fields[1]);
  if (entry.record == 0) {
    parsed.why = "its record field is no record number";
    return parsed;
  }
  const std::optional<std::string> from = unescape(fields[3]);
  const std::optional<std::string> to = unescape(fields[4]);
  if (!from || !to) {
    parsed.why = "a path in it holds an unknown escape";
    return parsed;
  }
  const std::optional<int64_t> size = number(fields[5]);
  const std::optional<int64_t> modified = number(fields[6]);
  // A time may be negative, a size may not.
  if (!size || *size < 0 || !modified) {
    parsed.why = "its size or time is no number";
    return parsed;
  }
  entry.from = *from;
  entry.to = *to;
  entry.size = *size;
  entry.modified_ns = *modified;
  parsed.why = check_move_shape(entry);
  if (parsed.why == nullptr) parsed.entry = std::move(entry);
  return parsed;
}

// Keeps a reference to `source`, which must outlive the reader. `offset` should be the start of a
// line and `first_number` that line's number, so that reading can begin in the middle of a
// journal.
JournalReader::JournalReader(const ByteSource& source, uint64_t offset, uint64_t first_number)
    : source_(source), position_(offset), number_(first_number), buffer_(size_t{64} * 1024) {}

// Call only when the buffer is used up, as it is overwritten from its start. position_ is the
// source offset just after the buffered bytes. Reaching the told size is a plain end; a read that
// gives nothing before it also sets failed_. Once ended, the reader stays ended.
bool JournalReader::fill() {
  if (at_end_) return false;
  const int64_t size = source_.size();
  if (size >= 0 && position_ >= static_cast<uint64_t>(size)) {
    at_end_ = true;
    return false;
  }
  const size_t got = source_.read_at(position_, buffer_.data(), buffer_.size());
  if (got == 0) {
    at_end_ = true;
    failed_ = true;  // short of the size it told
    return false;
  }
  position_ += got;
  begin_ = 0;
  end_ = got;
  return true;
}

bool JournalReader::next(Line& line) {
  line_.clear();
  // Bytes read less bytes still unused: with position_ 65536, begin_ 100 and end_ 65536 the line
  // starts at offset 100. Taken before the loop, because fill moves all three.
  const uint64_t offset = position_ - (end_ - begin_);
  bool too_long = false;
  bool any = false;
  bool whole = false;
  while (!whole) {
    if (begin_ == end_ && !fill()) break;
    any = true;
    const uint8_t* start = buffer_.data() + begin_;
    const auto* feed = static_cast<const uint8_t*>(std::memchr(start, '\n', end_ - begin_));
    const size_t length = feed != nullptr ? static_cast<size_t>(feed - start) : end_ - begin_;
    // Checked before appending, so line_ never grows past the limit. The loop still runs on to the
    // line feed, or the rest of the long line would be taken for a new one.
    if (!too_long && line_.size() + length > JOURNAL_LINE_LIMIT) {
      too_long = true;
      std::string().swap(line_);  // never held whole
    }
    if (!too_long) line_.append(reinterpret_cast<const char*>(start), length);
    begin_ += length;
    if (feed != nullptr) {
      ++begin_;
      whole = true;
    }
  }
  if (!any) return false;
  // Refused lines take a number too, so a warning names the line an editor shows.
  line.number = number_++;
  line.offset = offset;
  // A last line without its feed may be cut short and still parse: a time of 1700 cut to 17 is a
  // valid number. It is therefore flagged here, before any parsing.
  line.why = too_long ? "it is longer than 8 KiB"
             : !whole ? "it has no line feed at its end"
                      : nullptr;
  std::string_view text = too_long ? std::string_view() : std::string_view(line_);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // CR LF from an editor
  line.text = text;
  return true;
}

// Counts every line but prints only the first IGNORED_SHOWN; finish sums up the others, so a
// damaged journal cannot flood the output.
void IgnoredLines::ignore(uint64_t line, const char* why) {
  if (++count_ > IGNORED_SHOWN) return;
  out_.print(Stream::ERR, "Wrn: %s line %llu ignored: %s\n", journal_.c_str(),
             static_cast<unsigned long long>(line), why);
}

void IgnoredLines::finish() {
  if (count_ <= IGNORED_SHOWN) return;
  const uint64_t rest = count_ - IGNORED_SHOWN;
  out_.print(Stream::ERR, "Wrn: %llu more %s of %s ignored\n",
             static_cast<unsigned long long>(rest), rest == 1 ? "line" : "lines", journal_.c_str());
  count_ = 0;
}

// Three outcomes: `missing` set, a usable source, or neither, when the entry exists but could not
// be opened.
JournalFile open_journal(platform::Platform& os, const platform::BaseDirectory& base,
                         const std::string& path) {
  JournalFile file;
  if (!os.entry_exists_in(base, path)) {
    file.missing = true;
    return file;
  }
  file.source = os.open_file_source_in(base, path);
  return file;
}

namespace {

// The directory part of a journal path, without its separator; empty for a name in the base.
std::string directory_of(const std::string& path) {
  const size_t cut = platform::directory_part_length(path);
  // The length includes the separator: "disks/a.d64" gives 6, and 5 characters are kept.
  return cut == 0 ? std::string() : path.substr(0, cut - 1);
}

}  // namespace

// Returns a reason or nullptr. The shape checks see only the text of a path; this one follows
// links, so "disks/ren" is caught when disks is a link to elsewhere. Only OUTSIDE is refused.
const char* leaves_collection(platform::Platform& os, const platform::BaseDirectory& base,
                              const JournalEntry& entry) {
  const bool directory = is_directory_line(entry);
  if (!directory && !is_move(entry)) return nullptr;
  for (const std::string* path : {&entry.from, &entry.to}) {
    // A directory made is its own place; a moved file is the entry itself in its directory.
    const std::string where = directory ? *path : directory_of(*path);
    if (where.empty()) continue;
    if (os.place_in(base, where, true).kind == platform::Placement::OUTSIDE) {
      return "a path in it leads out of this collection";
    }
    if (directory) break;
  }
  return nullptr;
}

// Size and time stand in for the content, which is not read. A missing entry or one that is no
// regular file gives false.
bool holds_moved_file(platform::Platform& os, const platform::BaseDirectory& base,
                      const std::string& path, const JournalEntry& entry) {
  const std::optional<platform::FileStat> stat = os.stat_in(base, path);
  return stat && stat->kind == platform::EntryKind::FILE && stat->size == entry.size &&
         stat->modified_ns == entry.modified_ns;
}

std::string make_run_id(int64_t unix_seconds, unsigned long process_id) {
  using namespace std::chrono;
  const sys_seconds time{seconds{unix_seconds}};
  // floor, not a plain cast, so that a time before 1970 gets the day before and a clock that is
  // not negative: -1 gives 23:59:59 of the last day of 1969.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ-%lu", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), process_id);
  return text;
}

namespace {

// Whether the directories of a journal's paths lead out of the collection, asked once per
// directory: a journal names few of them, and each answer costs a walk.
class LeavesCache {
 public:
  LeavesCache(platform::Platform& os, const platform::BaseDirectory& base) : os_(os), base_(base) {}
  const char* check(const JournalEntry& entry) {
    std::string key = directory_of(entry.from) + '\n' + directory_of(entry.to);
    // nullptr is a stored answer as well (the paths stay inside), so a hit is told by the key
    // being present, not by the value.
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
    if (known_.size() >= 4096) known_.clear();  // a journal of very many: bounded all the same
    const char* why = leaves_collection(os_, base_, entry);
    known_.emplace(std::move(key), why);
    return why;
  }

 private:
  platform::Platform& os_;
  const platform::BaseDirectory& base_;
  std::unordered_map<std::string, const char*> known_;
};

}  // namespace

void replay_journal(Database& db) {
  const char* name = db.profile.journal_file_name;
  // With a have file of another datfile version the journal's record numbers may mean other
  // records, so none are taken over.
  if (name == nullptr || db.have_state.foreign_have_file) return;
  const platform::Placement place = db.os.place_in(db.base, name, true);
  if (place.kind != platform::Placement::INSIDE) return;
  const JournalFile file = open_journal(db.os, db.base, place.path);
  if (!file.source) return;
  IgnoredLines ignored(db.out, name);
  LeavesCache leaves(db.os, db.base);
  JournalReader reader(*file.source);
  JournalReader::Line line;
  while (reader.next(line)) {
    if (line.why != nullptr) {
      ignored.ignore(line.number, line.why);
      continue;
    }
    if (line.text.empty()) continue;
    const ParsedLine parsed = parse_journal_line(line.text);
    const char* why = parsed.entry ? leaves.check(*parsed.entry) : parsed.why;
    if (why != nullptr) {
      ignored.ignore(line.number, why);
      continue;
    }
    const JournalEntry& entry = *parsed.entry;
    // Undo lines need no handling: after an undo the file is no longer at `to`, and the file check
    // below drops the rename line.
    if (!is_rename_move(entry)) continue;
    // The parser allows numbers up to 65535, whatever the size of the loaded datfile.
    if (entry.record >= db.count || entry.record >= db.records.size()) continue;
    DatRecord& record = db.records[entry.record];
    // Spares the file lookups below for records the have file, or an earlier line, has already
    // settled.
    if (record.have != 0) continue;
    // The new name begins with the record's title: a line of a datfile whose records were
    // numbered otherwise then does not hold the wrong record.
    const std::string_view moved_name =
        std::string_view(entry.to).substr(platform::directory_part_length(entry.to));
    // A prefix is enough: title "Elite" fits "Elite (2).d64" as well as "Elite.d64".
    if (moved_name.compare(0, record.title.size(), record.title) != 0) continue;
    // The image itself, in the collection: a link there counts only for a file it leads to
    // inside.
    const platform::Placement moved = db.os.place_in(db.base, entry.to, true);
    if (moved.kind != platform::Placement::INSIDE) continue;
    if (!holds_moved_file(db.os, db.base, moved.path, entry)) continue;
    // Goes through note_record_held rather than setting the flag alone, so that the next
    // checkpoint writes the regained record to the have file.
    note_record_held(db, record);
  }
  ignored.finish();
}

}  // namespace quindle
