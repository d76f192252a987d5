/*
 * Turns journal entries into text lines and back, and uses them at load time to mark records as
 * held. The two directions mirror each other: journal_line escapes the names, while parse_journal
 * cuts at line feeds and parse_line splits at tabs before it undoes the escapes, so a name can't
 * break a line or a field apart. replay_journal joins the reading half to the database: it takes
 * the text from read_journal, drops entries that don't fit a record, and asks the disk through
 * holds_moved_file before it counts a record as held.
 */
#include "db/journal.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "db/identify.h"

namespace quindle {

namespace {

constexpr int64_t JOURNAL_SIZE_LIMIT = int64_t{1} << 30;

// Undoes escape_journal_name: a backslash followed by 't' becomes one tab. An unknown letter after
// a backslash, or a backslash at the very end, voids the whole text, so a damaged name is never
// half decoded.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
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

// The whole field must be a decimal int64_t: "12x", "+5", an empty field and an overflowing value
// give nullopt. "-5" passes, so a caller that needs a range tests it itself.
std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A line with n tabs gives n + 1 fields, empty ones included, which lets parse_line test the exact
// count. The views point into the line's text and must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::optional<JournalEntry> parse_line(std::string_view line) {
  const std::vector<std::string_view> fields = split_tabs(line);
  if (fields.size() < 3 || fields[0].empty()) return std::nullopt;
  JournalEntry entry;
  entry.run = std::string(fields[0]);
  entry.record = std::string(fields[1]);
  entry.kind = std::string(fields[2]);
  // These two kinds carry a single name, kept in `from`; `to`, `size` and `modified_ns` stay at
  // their defaults.
  if (entry.kind == JOURNAL_UNDONE || entry.kind == JOURNAL_MKDIR) {
    if (fields.size() != 4) return std::nullopt;
    const std::optional<std::string> what = unescape(fields[3]);
    if (!what || what->empty()) return std::nullopt;
    entry.from = *what;
    return entry;
  }
  if (entry.kind != "ren" && entry.kind != "dupes" && entry.kind != "here" &&
      entry.kind != JOURNAL_UNDO) {
    return std::nullopt;
  }
  if (fields.size() != 7) return std::nullopt;
  const std::optional<std::string> from = unescape(fields[3]);
  const std::optional<std::string> to = unescape(fields[4]);
  const std::optional<int64_t> size = number(fields[5]);
  const std::optional<int64_t> modified = number(fields[6]);
  if (!from || !to || from->empty() || to->empty() || !size || !modified) return std::nullopt;
  entry.from = *from;
  entry.to = *to;
  entry.size = *size;
  entry.modified_ns = *modified;
  return entry;
}

}  // namespace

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
      // The backslash is escaped too, or a name holding a backslash followed by 't' would be read
      // back with a tab.
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Run, record and kind are written unescaped, so they must hold no tab or line feed.
std::string journal_line(const JournalEntry& entry) {
  std::string line = entry.run + '\t' + entry.record + '\t' + entry.kind + '\t';
  if (entry.kind == JOURNAL_UNDONE || entry.kind == JOURNAL_MKDIR) {
    return line + escape_journal_name(entry.from) + '\n';
  }
  line += escape_journal_name(entry.from) + '\t' + escape_journal_name(entry.to) + '\t';
  line += std::to_string(entry.size) + '\t' + std::to_string(entry.modified_ns) + '\n';
  return line;
}

std::vector<JournalEntry> parse_journal(std::string_view text, size_t& skipped) {
  std::vector<JournalEntry> entries;
  skipped = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A line cut short by a kill while it was written has no line feed: it is no move.
    if (end == std::string_view::npos) {
      ++skipped;
      break;
    }
    // A raw carriage return here belongs to the line ending, since one inside a name is written
    // escaped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines don't count as skipped: "x\n\ny" gives 2, one for "x" and one for the unfinished
    // "y".
    if (line.empty()) continue;
    if (std::optional<JournalEntry> entry = parse_line(line)) {
      entries.push_back(std::move(*entry));
    } else {
      ++skipped;
    }
  }
  return entries;
}

std::optional<std::string> read_journal(platform::Platform& os, const char* name, bool& readable) {
  readable = true;
  if (!os.entry_exists(name)) return std::nullopt;
  std::string text;
  uint8_t no_bytes = 0;  // the buffer of an empty journal
  const platform::WholeFileRead read = os.read_whole_file(name, [&](uint64_t size) {
    if (size > static_cast<uint64_t>(JOURNAL_SIZE_LIMIT)) return static_cast<uint8_t*>(nullptr);
    if (size == 0) return &no_bytes;
    text.resize(static_cast<size_t>(size));
    return reinterpret_cast<uint8_t*>(text.data());
  });
  // A short read counts as unreadable too: `text` was sized for the announced length, so its tail
  // would be zero bytes instead of journal lines.
  if (!read.opened || !read.allocated || read.size < 0 ||
      read.got != static_cast<uint64_t>(read.size)) {
    readable = false;
    return std::nullopt;
  }
  return text;
}

bool holds_moved_file(platform::Platform& os, const std::string& path, const JournalEntry& entry) {
  const std::optional<platform::FileStat> stat = os.stat_entry(path);
  return stat && stat->kind == platform::EntryKind::FILE && stat->size == entry.size &&
         stat->modified_ns == entry.modified_ns;
}

std::string make_run_id(int64_t unix_seconds, unsigned long process_id) {
  using namespace std::chrono;
  const sys_seconds time{seconds{unix_seconds}};
  // floor rounds down before 1970 as well, so the time of day is never negative: -1 gives
  // 1969-12-31 and 23:59:59, where truncation would give 1970-01-01 and minus one second.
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

void replay_journal(Database& db) {
  if (db.profile.journal_file_name == nullptr || db.have_state.foreign_have_file) return;
  bool readable = true;
  const std::optional<std::string> text =
      read_journal(db.os, db.profile.journal_file_name, readable);
  if (!text) return;
  size_t skipped = 0;
  for (const JournalEntry& entry : parse_journal(*text, skipped)) {
    // Undo lines are passed over without cancelling the earlier move; whether that move still
    // stands is settled by holds_moved_file below.
    if (entry.kind != "ren" && entry.kind != "here" && entry.kind != "dupes") continue;
    const std::optional<int64_t> number_value = number(entry.record);
    if (!number_value || *number_value < 1 || *number_value >= db.count ||
        static_cast<size_t>(*number_value) >= db.records.size()) {
      continue;
    }
    DatRecord& record = db.records[static_cast<size_t>(*number_value)];
    if (record.have != 0) continue;
    // The new name begins with the record's title: a line of a datfile whose records were
    // numbered otherwise then does not hold the wrong record.
    const std::string_view name =
        std::string_view(entry.to).substr(platform::directory_part_length(entry.to));
    // compare stops at the end of the name, so a name shorter than the title differs: the title
    // "Elite" accepts "Elite.d64" but not "Eli".
    if (name.compare(0, record.title.size(), record.title) != 0) continue;
    if (!holds_moved_file(db.os, entry.to, entry)) continue;
    note_record_held(db, record);
  }
}

}  // namespace quindle
