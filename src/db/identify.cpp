#include "db/identify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/byte_source.h"
#include "base/message_sink.h"
#include "db/have_file.h"
#include "db/match_index.h"
#include "platform/platform.h"
#include "platform/whole_file.h"

namespace quindle {

DatRecord* find_match(Database& db, std::vector<uint32_t>& fingerprint) {
  std::sort(fingerprint.begin(), fingerprint.end());
  return find_indexed(db, fingerprint);
}

std::string old_have_file_name(const SystemProfile& profile) {
  return std::string(profile.have_file_name) + ".old";
}

std::string where_in_collection(platform::Platform& os, const platform::BaseDirectory& base,
                                const char* name) {
  const platform::Placement place = os.place_in(base, name, true);
  return place.kind == platform::Placement::INSIDE ? place.path : std::string(name);
}

std::string collection_lock_file_name(platform::Platform& os, const platform::BaseDirectory& base,
                                      const SystemProfile& profile) {
  // Beside the file the have file's links lead to: a have file that is a link to another one of
  // the collection is that one, and the two must not be written in turn.
  return where_in_collection(os, base, profile.have_file_name) + ".lock";
}

void remove_leftover_temporaries(const SystemProfile& profile, platform::Platform& os,
                                 const platform::BaseDirectory& base) {
  for (const char* name : {profile.have_file_name, profile.miss_file_name}) {
    platform::sweep_leftover_temporaries(os, base, where_in_collection(os, base, name));
  }
}

void note_record_held(Database& db, DatRecord& record) {
  record.have = 1;
  db.have_state.held_since_write = true;
}

void load_have(Database& db) {
  db.have_state = HaveFileState{};
  const std::string& version_text = db.version_text;
  const char* name = db.profile.have_file_name;
  const std::unique_ptr<ByteSource> file = db.os.open_file_source(name);
  if (!file) return;

  std::string header(version_text.size(), '\0');
  header.resize(file->read_at(0, reinterpret_cast<uint8_t*>(header.data()), header.size()));
  if (header != version_text) {
    db.out.print(Stream::ERR, "Datfile version has changed, ignoring %s\n", name);
    db.out.print(Stream::ERR,
                 "Re-scan all files to include them (the old file is kept as %s when "
                 "replaced).\n",
                 old_have_file_name(db.profile).c_str());
    db.have_state.foreign_have_file = true;
    return;
  }
  // Read in pieces of an even size, so that no number is cut in two: a have file in a
  // collection may be of any size.
  std::string body(size_t{64} * 1024, '\0');
  for (uint64_t offset = header.size();;) {
    const size_t got = file->read_at(offset, reinterpret_cast<uint8_t*>(body.data()), body.size());
    offset += got;
    for (const unsigned x : decode_have_numbers(std::string_view(body.data(), got))) {
      if (x < db.count && x < db.records.size()) {
        db.records[x].have = 1;
      } else {
        db.out.print(Stream::ERR, "%s contains illegal index: %hu, ignoring\n", name,
                     static_cast<unsigned short>(x));
      }
    }
    if (got < body.size()) break;
  }
}

namespace {

// How the database's files are written: whether a failure is reported, and what goes before
// the report (a line break in the middle of a scan, after its progress marks).
struct Report {
  bool have = true;
  bool miss = true;
  const char* lead = "";
};

// Writes one of the database's own files; a failure is reported (when `report`) and the old
// file stays. The final save that fails as a checkpoint did before it says nothing new.
bool write_database_file(Database& db, const std::string& path, const std::string& content,
                         bool text, bool report, const char* lead) {
  std::string& told = db.have_state.failure_told;
  // Written where its links lead, and only inside the collection.
  const platform::Placement place = db.os.place_in(db.base, path, true);
  if (place.kind == platform::Placement::OUTSIDE) {
    const std::string failure = path + " (leads out)";
    if (!report || failure == told) return false;
    told = failure;
    db.out.print(Stream::ERR,
                 "%sErr: %s leads out of this collection (to %s); nothing is written there\n", lead,
                 path.c_str(), place.target.c_str());
    return false;
  }
  const std::string& target = place.kind == platform::Placement::INSIDE ? place.path : path;
  const platform::WriteOutcome outcome =
      platform::replace_whole_file(db.os, db.base, target, content, {.text = text});
  if (outcome.ok) {
    if (told.compare(0, path.size() + 2, path + " (") == 0) told.clear();
    return true;
  }
  if (!report) return false;
  std::string reason = "not a regular file";
  if (!outcome.not_regular) {
    reason = std::string(outcome.step) + ": " +
             (outcome.error != 0 ? std::strerror(outcome.error) : "failed");
  }
  const std::string failure = path + " (" + reason + ")";
  if (failure == told) return false;
  told = failure;
  db.out.print(Stream::ERR, "%sErr: cannot write %s; the old file is kept\n", lead,
               failure.c_str());
  return false;
}

// A have file that is larger than any of ours (65535 records, 128 KiB) by far is kept as it is.
constexpr uint64_t FOREIGN_HAVE_LIMIT = 64 << 20;

// Keeps the have file of another version as the .old file before it is first replaced; false
// when that failed, and the have file must then stay as it is.
bool keep_foreign_have_file(Database& db, bool report, const char* lead) {
  if (!db.have_state.foreign_have_file) return true;
  const char* name = db.profile.have_file_name;
  const platform::FileContent content = platform::read_file_in(
      db.os, db.base, where_in_collection(db.os, db.base, name), FOREIGN_HAVE_LIMIT);
  if (!content.opened) {
    db.have_state.foreign_have_file = false;  // gone meanwhile: nothing left to keep
    return true;
  }
  if (!content.complete) {
    if (report) {
      db.out.print(Stream::ERR, "%sErr: cannot read %s to keep it as %s; it is kept as it is\n",
                   lead, name, old_have_file_name(db.profile).c_str());
    }
    return false;
  }
  if (!write_database_file(db, old_have_file_name(db.profile), content.bytes, false, report,
                           lead)) {
    return false;
  }
  db.have_state.foreign_have_file = false;
  return true;
}

// A replace gives the have file's name a new file and leaves its other links on the old one:
// said once, before the first write. A checkpoint comes right after an image's mark.
void tell_of_other_have_links(Database& db, bool after_mark) {
  if (db.have_state.have_links_told) return;
  db.have_state.have_links_told = true;
  const char* name = db.profile.have_file_name;
  const std::optional<platform::FileStat> stat = db.os.stat_entry(name);
  if (stat && stat->kind == platform::EntryKind::FILE && stat->links > 1) {
    db.out.print(Stream::ERR, "%sWrn: %s has %llu links; writing it replaces this name only\n",
                 after_mark ? "\n" : "", name, static_cast<unsigned long long>(stat->links));
  }
}

// Which of the two files could be written (or had nothing to be written).
struct Written {
  bool have = true;
  bool miss = true;
};

// The have and miss files as the flags stand.
Written write_have_and_miss(Database& db, const Report& report) {
  const std::vector<uint16_t> held = held_numbers(db);
  if (held.empty()) return Written{};
  const std::string have = encode_have_file(db.version_text, held);
  const bool with_miss = keeps_miss_file(db.version_text);
  const std::string miss = with_miss ? encode_miss_file(db) : std::string();
  Written written;
  written.have = keep_foreign_have_file(db, report.have, report.lead);
  if (written.have) {
    // A checkpoint's message follows an image's mark.
    tell_of_other_have_links(db, report.lead[0] != '\0');
    written.have =
        write_database_file(db, db.profile.have_file_name, have, false, report.have, report.lead);
  }
  if (with_miss) {
    written.miss =
        write_database_file(db, db.profile.miss_file_name, miss, true, report.miss, report.lead);
  }
  return written;
}

}  // namespace

bool save_have_and_miss(Database& db) {
  const Written written = write_have_and_miss(db, Report{});
  if (!written.have) db.have_state.have_write_failed = true;
  if (!written.miss) db.have_state.miss_write_failed = true;
  db.have_state.held_since_write = false;
  return written.have && written.miss;
}

HeldCount count_held(const Database& db) {
  HeldCount count;
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  for (unsigned i = 1; i < last; ++i) {
    if (db.records[i].crcs.empty()) continue;  // it can never be identified
    ++count.records;
    if (db.records[i].have != 0) ++count.held;
  }
  return count;
}

bool have_checkpoint_due(const Database& db) {
  const HaveFileState& state = db.have_state;
  if (!state.held_since_write) return false;
  return !state.checkpoint_written ||
         db.os.monotonic_milliseconds() - state.last_checkpoint_ms >= CHECKPOINT_INTERVAL_MS;
}

void maybe_checkpoint_have_file(Database& db) {
  HaveFileState& state = db.have_state;
  if (!state.held_since_write) return;
  const uint64_t now = db.os.monotonic_milliseconds();
  if (state.checkpoint_written && now - state.last_checkpoint_ms < CHECKPOINT_INTERVAL_MS) return;
  state.checkpoint_written = true;
  state.last_checkpoint_ms = now;
  // The first have file that cannot be written is said at once (the run stops its scan on it);
  // a miss file is tried again later, and the final save reports it.
  const Written written = write_have_and_miss(db, Report{!state.have_write_failed, false, "\n"});
  if (!written.have) state.have_write_failed = true;
  if (written.have && written.miss) state.held_since_write = false;
}

void release_dat(Database& db) {
  clear_match_index(db);
  std::vector<DatRecord>().swap(db.records);
  db.count = 0;
  db.have_state.checkpoint_written = false;
  db.have_state.foreign_have_file = false;
  db.have_state.have_links_told = false;
}

}  // namespace quindle
