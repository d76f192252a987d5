/*
 * Derives the figures a report shows from a collection model: which images belong to which record,
 * which of them are further copies, and the totals by publisher, group and year. index_report
 * classes each image through image_state, finds its record by binary search, and counts the
 * records last, because their duplicate flags are set while the images are walked. group_totals
 * needs the records alone and can run before or after it. The remaining functions prepare single
 * values: message lines, relative paths, rates per thousand and the fixed words for enum values.
 */
#include "report/collection_model.h"

#include <algorithm>
#include <map>
#include <utility>

namespace quindle {

// Appends to the messages already there. Blank lines are dropped and a last line without a newline
// is kept, so "a\r\n\nb" adds "a" and "b".
void add_message_lines(ReportImage& image, std::string_view printed) {
  while (!printed.empty()) {
    const size_t end = printed.find('\n');
    std::string_view line = printed.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) image.messages.emplace_back(line);
    // Has to come before the step below: npos + 1 wraps to 0, nothing would be removed, and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    printed.remove_prefix(end + 1);
  }
}

// The prefix is compared as plain text and no separator is added or removed: base "/c/" turns
// "/c/ren/a" into "ren/a". A path outside the base, or equal to it, comes back whole.
std::string relative_path(std::string_view base_directory, std::string_view path) {
  if (!base_directory.empty() && path.size() > base_directory.size() &&
      path.substr(0, base_directory.size()) == base_directory) {
    path.remove_prefix(base_directory.size());
  }
  return std::string(path);
}

// The order of the tests decides: an image that could not be opened is UNOPENABLE even with a file
// count of 0, and an empty one is EMPTY in a dump too. Record 0 means no match.
ImageState image_state(const CollectionModel& model, const ReportImage& image) {
  if (!image.opened) return ImageState::UNOPENABLE;
  if (image.file_count == 0) return ImageState::EMPTY;
  if (model.mode == ReportMode::DUMP) return ImageState::DUMPED;
  return image.record != 0 ? ImageState::IDENTIFIED : ImageState::UNKNOWN;
}

namespace {

// The index of record `number` in the model's list (ascending by number), or NO_RECORD.
size_t find_record(const std::vector<ReportRecord>& records, unsigned number) {
  const auto at =
      std::lower_bound(records.begin(), records.end(), number,
                       [](const ReportRecord& record, unsigned n) { return record.number < n; });
  // The search stops at the first number not below the wanted one: looking for 6 in 2, 5, 9 lands
  // on 9, hence the equality test.
  if (at == records.end() || at->number != number) return NO_RECORD;
  return static_cast<size_t>(at - records.begin());
}

void count_image(ImageCounts& counts, ImageState state) {
  switch (state) {
    case ImageState::IDENTIFIED:
      ++counts.identified;
      break;
    case ImageState::UNKNOWN:
      ++counts.unknown;
      break;
    case ImageState::DUMPED:
      ++counts.dumped;
      break;
    case ImageState::EMPTY:
      ++counts.empty;
      break;
    case ImageState::UNOPENABLE:
      ++counts.unopenable;
      break;
  }
}

void count_record(RecordCounts& counts, RecordStatus status) {
  switch (status) {
    case RecordStatus::HELD_BEFORE:
      ++counts.held_before;
      break;
    case RecordStatus::FOUND:
      ++counts.found;
      break;
    case RecordStatus::MISSING:
      ++counts.missing;
      break;
  }
}

}  // namespace

// The vectors run parallel to the model's lists, so they are indexed by position, not by record
// number.
ReportIndex index_report(const CollectionModel& model) {
  ReportIndex index;
  const size_t records = model.records.size();
  const size_t images = model.images.size();
  index.images_of.resize(records);
  index.record_of.assign(images, NO_RECORD);
  index.duplicate.assign(images, false);
  index.has_duplicates.assign(records, false);
  for (size_t i = 0; i < images; ++i) {
    const ReportImage& image = model.images[i];
    const ImageState state = image_state(model, image);
    count_image(index.images, state);
    // Counted besides the state, so a damaged image is in two counts.
    if (image.damaged) ++index.images.damaged;
    if (state != ImageState::IDENTIFIED) continue;
    const size_t r = find_record(model.records, image.record);
    // Such an image stays in the identified count but is listed under no record.
    if (r == NO_RECORD) continue;
    index.record_of[i] = r;
    // Must be worked out before the image joins the list, or it would count as a copy of itself.
    // If images 3 and 7 share a FOUND record and nothing else marks them, only 7 is further; if a
    // moving mode meets a HELD_BEFORE record, both are. OWN_COPY overrules every other sign, yet
    // the image still joins the list and makes later ones further.
    const bool further =
        image.left_reason != LeftReason::OWN_COPY &&
        (!index.images_of[r].empty() || image.placement == Placement::DUPES ||
         image.left_reason == LeftReason::OLD_FINGERPRINT ||
         (mode_moves(model.mode) && model.records[r].status == RecordStatus::HELD_BEFORE));
    index.images_of[r].push_back(i);
    if (further) {
      index.duplicate[i] = true;
      index.has_duplicates[r] = true;
      ++index.images.duplicates;
    }
  }
  for (size_t r = 0; r < records; ++r) {
    count_record(index.records, model.records[r].status);
    // Counts a record once, however many copies it has.
    if (index.has_duplicates[r]) ++index.records.with_duplicates;
  }
  return index;
}

namespace {

// Largest first, then by name byte by byte (as unsigned bytes, the same on every platform).
bool larger_first(const GroupTotal& a, const GroupTotal& b) {
  if (a.total != b.total) return a.total > b.total;
  return std::lexicographical_compare(
      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// Empties the totals out of the map, which is not to be used afterwards. Names are unique keys, so
// the order has no ties.
std::vector<GroupTotal> sorted_by_size(std::map<std::string, GroupTotal>& named) {
  std::vector<GroupTotal> out;
  out.reserve(named.size());
  for (auto& [name, total] : named) {
    total.name = name;
    out.push_back(std::move(total));
  }
  std::sort(out.begin(), out.end(), larger_first);
  return out;
}

void add(GroupTotal& total, const ReportRecord& record) {
  ++total.total;
  if (is_held(record.status)) ++total.held;
}

}  // namespace

GroupTotals group_totals(const CollectionModel& model) {
  std::map<std::string, GroupTotal> publishers;
  std::map<std::string, GroupTotal> groups;
  std::map<unsigned, GroupTotal> years;
  for (const ReportRecord& record : model.records) {
    add(publishers[record.publisher], record);
    add(groups[record.crack_b], record);
    add(years[record.date], record);
  }
  GroupTotals totals;
  totals.publishers = sorted_by_size(publishers);
  totals.groups = sorted_by_size(groups);
  totals.years.reserve(years.size());
  // The map's order is kept, so years ascend while the other two lists go by size.
  for (auto& [year, total] : years) {
    total.year = year;
    totals.years.push_back(total);
  }
  return totals;
}

// Rounds down: 2 of 3 gives 666, and 1999 of 2000 gives 999. The product is taken in 64 bits
// because a part of 5000000 would already overflow 32.
unsigned permille(unsigned part, unsigned whole) {
  if (whole == 0) return 0;
  return static_cast<unsigned>(uint64_t{part} * 1000 / whole);
}

// Without a default case, a compiler that checks enum switches can report a missing enumerator;
// the empty string is for values outside the enum.
const char* mode_name(ReportMode mode) {
  switch (mode) {
    case ReportMode::DUMP:
      return "dump";
    case ReportMode::INFO:
      return "info";
    case ReportMode::RENAME:
      return "rename";
    case ReportMode::DRY_RUN:
      return "dry-run";
  }
  return "";
}

const char* status_name(RecordStatus status) {
  switch (status) {
    case RecordStatus::HELD_BEFORE:
      return "held-before";
    case RecordStatus::FOUND:
      return "found";
    case RecordStatus::MISSING:
      return "missing";
  }
  return "";
}

const char* state_name(ImageState state) {
  switch (state) {
    case ImageState::IDENTIFIED:
      return "identified";
    case ImageState::UNKNOWN:
      return "unknown";
    case ImageState::DUMPED:
      return "dumped";
    case ImageState::EMPTY:
      return "empty";
    case ImageState::UNOPENABLE:
      return "unopenable";
  }
  return "";
}

const char* placement_name(Placement placement) {
  switch (placement) {
    case Placement::NOT_MOVED:
      return "none";
    case Placement::REN:
      return "ren";
    case Placement::DUPES:
      return "dupes";
    case Placement::HERE:
      return "here";
    case Placement::LEFT:
      return "left";
  }
  return "";
}

const char* left_reason_name(LeftReason reason) {
  switch (reason) {
    // No reason gives the same empty string as the fallback at the end.
    case LeftReason::NONE:
      return "";
    case LeftReason::NAME_REFUSED:
      return "name-refused";
    case LeftReason::NAME_TAKEN:
      return "name-taken";
    case LeftReason::CANNOT_CREATE:
      return "cannot-create";
    case LeftReason::CANNOT_MOVE:
      return "cannot-move";
    case LeftReason::OLD_FINGERPRINT:
      return "old-fingerprint";
    case LeftReason::STOPPED:
      return "stopped";
    case LeftReason::OWN_COPY:
      return "own-copy";
    case LeftReason::OUTSIDE:
      return "outside";
  }
  return "";
}

}  // namespace quindle
