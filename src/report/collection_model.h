// What a collection report shows: the datfile's records with what the run made of them, every
// image the run handled and where it went, and the run's totals. Plain data that knows nothing of
// the run's internals: whoever watched the run fills it in, the writers (report_writers.h) turn
// it into a page, a table or a document, and the functions below derive what they all show.
//
// Texts are bytes as they stand in the datfile or the file system; the writers map each byte to
// one character (text_encoding.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

// What the run was asked to do.
enum class ReportMode : uint8_t {
  DUMP,     // -d (also with -i or -r): images fingerprinted and dumped, none identified
  INFO,     // -i: identified, nothing moved
  RENAME,   // -r: identified and moved
  DRY_RUN,  // -r -n: identified; the moves are the ones -r would make, and none was made
};

// A record against the collection.
enum class RecordStatus : uint8_t {
  HELD_BEFORE,  // the have file held it when the run began
  FOUND,        // not held before; -r: held at its end (as the have file then says), -i and
                // -r -n: an image of the run matched it
  MISSING,      // neither
};

// Where an image went (in a dry run: where it would go).
enum class Placement : uint8_t {
  NOT_MOVED,  // the run moves nothing (-d, -i), or the image matched no record
  REN,        // into ren/
  DUPES,      // into dupes/, a further copy of a held record
  HERE,       // renamed in its own directory, after a name collision in ren/
  LEFT,       // it keeps its name and place; `left_reason` says why
};

// Why a rename run left an identified image where it was.
enum class LeftReason : uint8_t {
  NONE,
  NAME_REFUSED,     // the record's title cannot be a file name (a '/' or '\', a leading '.')
  NAME_TAKEN,       // every name tried was taken
  CANNOT_CREATE,    // ren/ or dupes/ does not exist and cannot be made (`left_detail`: why)
  CANNOT_MOVE,      // the move failed otherwise (`left_detail`: the system's reason)
  OLD_FINGERPRINT,  // a further copy matched only by the old fingerprint: never sent to dupes/
  STOPPED,          // the run stopped before this move (its journal line could not be written)
  OWN_COPY,         // the record's own copy, which an earlier run renamed in its own directory
  OUTSIDE,          // it lies outside the collection (a path named on the command line)
};

struct ReportRecord {
  unsigned number = 0;  // its record number (slot) in the datfile
  std::string title;
  std::string publisher;
  std::string crack_a;
  std::string crack_b;  // the cracker group (see group_totals)
  uint16_t date = 0;    // 0: none
  uint16_t crc_count = 0;
  RecordStatus status = RecordStatus::MISSING;
  bool operator==(const ReportRecord&) const = default;
};

struct ReportImage {
  std::string path;      // before the run, relative to the base directory as the run names it
  std::string new_path;  // after the run, or where a dry run would put it; empty when it stays
  std::vector<uint32_t> fingerprint;  // in the order the image yields its files
  unsigned file_count = 0;            // the dump line's count (the fingerprint's length); 0: empty
  bool opened = true;                 // false: the file or archive could not be opened
  bool damaged = false;  // a reader reported damage: the fingerprint is one CRC of the whole file
  std::vector<std::string> messages;  // what was printed about it, one line each, no line breaks
  unsigned record = 0;                // the number of the record it matched; 0: none
  bool by_old_fingerprint = false;    // matched only by the old second fingerprint
  Placement placement = Placement::NOT_MOVED;
  LeftReason left_reason = LeftReason::NONE;
  std::string left_detail;  // the system's reason, where there is one
  std::string dump_line;    // its datfile line as a dump writes it, without the line feed
  bool operator==(const ReportImage&) const = default;
};

// The figures of the run's summary line, as it printed them (a dry run counts its planned moves).
struct ReportSummary {
  unsigned images = 0;
  unsigned identified = 0;
  unsigned moved_to_ren = 0;
  unsigned moved_to_dupes = 0;
  unsigned renamed_in_place = 0;  // renamed in their own directory after a name collision
  unsigned not_in_datfile = 0;
  unsigned records_held = 0;  // held at the end
  unsigned records = 0;       // the records that can be identified
  unsigned dumped = 0;        // the dump lines written (a dump's only figure)
  bool operator==(const ReportSummary&) const = default;
};

struct CollectionModel {
  ReportMode mode = ReportMode::INFO;
  std::string tool_version;    // the program and its version, as --version names them
  std::string version_text;    // the datfile's version text as read (a dump: the line it made)
  std::string base_directory;  // the directory the run scanned, as the run prints it
  bool stopped = false;        // the run stopped before its end (a key, a signal, a failure)
  std::string stop_reason;     // what stopped it, as the run said it
  ReportSummary summary;
  std::vector<ReportRecord> records;  // the records that take part, in ascending number
  std::vector<ReportImage> images;    // every image handled, in the order the run showed them
  bool operator==(const CollectionModel&) const = default;
};

// Adds the lines of `printed` (a message as the run printed it, line breaks and all) to the
// image's messages: each line without its line end, empty lines left out.
void add_message_lines(ReportImage& image, std::string_view printed);
// `path` relative to `base_directory` when it lies inside it (it starts with it), else as it is.
[[nodiscard]] std::string relative_path(std::string_view base_directory, std::string_view path);

// What an image came to.
enum class ImageState : uint8_t {
  IDENTIFIED,  // a record matched it
  UNKNOWN,     // fingerprinted, and no record matched it
  DUMPED,      // fingerprinted in a dump, which identifies nothing
  EMPTY,       // opened, but it holds no file
  UNOPENABLE,  // it could not be opened
};

[[nodiscard]] ImageState image_state(const CollectionModel& model, const ReportImage& image);
[[nodiscard]] inline bool is_held(RecordStatus status) {
  return status != RecordStatus::MISSING;
}
// Whether the mode moves images (a dry run plans the moves it would make).
[[nodiscard]] inline bool mode_moves(ReportMode mode) {
  return mode == ReportMode::RENAME || mode == ReportMode::DRY_RUN;
}

inline constexpr size_t NO_RECORD = static_cast<size_t>(-1);

// Counts by state. `damaged` and `duplicates` count across the states.
struct ImageCounts {
  unsigned identified = 0;
  unsigned unknown = 0;
  unsigned dumped = 0;
  unsigned empty = 0;
  unsigned unopenable = 0;
  unsigned damaged = 0;
  unsigned duplicates = 0;
};

struct RecordCounts {
  unsigned held_before = 0;
  unsigned found = 0;
  unsigned missing = 0;
  unsigned with_duplicates = 0;
  [[nodiscard]] unsigned total() const { return held_before + found + missing; }
  [[nodiscard]] unsigned held() const { return held_before + found; }
};

// The links between records and images, derived once for the writers.
struct ReportIndex {
  // Per record (in the model's order): the indexes of the images that matched it, in run order.
  std::vector<std::vector<size_t>> images_of;
  // Per image: the index of its record in the model, NO_RECORD when none (or none listed).
  std::vector<size_t> record_of;
  // Per image: a further copy of its record: any but the first image of its record in this run,
  // one that went (or, left in place, would have gone) to dupes/: in a rename run every image
  // of a record held before, and one matched only by the old fingerprint; never the record's
  // own copy that an earlier run renamed in place.
  std::vector<bool> duplicate;
  // Per record: one of its images is a further copy.
  std::vector<bool> has_duplicates;
  ImageCounts images;
  RecordCounts records;
};

[[nodiscard]] ReportIndex index_report(const CollectionModel& model);

// Held and total records of one publisher, year or cracker group.
struct GroupTotal {
  std::string name;   // the publisher or group as in the datfile ("" for none)
  unsigned year = 0;  // the date field, for years (0: none)
  unsigned held = 0;  // held before the run or found by it
  unsigned total = 0;
};

// Totals per publisher, per year (the date field) and per cracker group. The group is the
// second crack text: the one a rename puts into a file's name ("Title (Group)"), and the longer
// field of the two. Publishers and groups come largest first (then by name, byte by byte),
// years in ascending order.
struct GroupTotals {
  std::vector<GroupTotal> publishers;
  std::vector<GroupTotal> years;
  std::vector<GroupTotal> groups;
};

[[nodiscard]] GroupTotals group_totals(const CollectionModel& model);

// The share `part` of `whole` in tenths of a percent, rounded down (so that 100.0 means all);
// 0 when `whole` is 0.
[[nodiscard]] unsigned permille(unsigned part, unsigned whole);

// The names the CSV and JSON documents use.
[[nodiscard]] const char* mode_name(ReportMode mode);        // "dump", "info", "rename", "dry-run"
[[nodiscard]] const char* status_name(RecordStatus status);  // "held-before", "found", "missing"
[[nodiscard]] const char* state_name(ImageState state);      // "identified", "unknown", ...
[[nodiscard]] const char* placement_name(Placement placement);  // "none", "ren", "dupes", ...
[[nodiscard]] const char* left_reason_name(LeftReason reason);  // "" for NONE, "name-refused", ...

}  // namespace quindle
