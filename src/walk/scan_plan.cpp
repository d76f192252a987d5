#include "walk/scan_plan.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quindle {

namespace {

constexpr uint8_t NO_PATTERN = 0;

// The tag of an entry of `name`: 1 + the first pattern it matches, or NO_PATTERN. The table's
// extensions are distinct endings of one length, so a name matches one pattern at most.
uint8_t pattern_tag(std::string_view name, const std::vector<std::string>& patterns) {
  for (size_t p = 0; p < patterns.size(); ++p) {
    if (platform::matches_pattern(name, patterns[p])) return static_cast<uint8_t>(p + 1);
  }
  return NO_PATTERN;
}

}  // namespace

bool skipped_subdirectory(std::string_view name, RunFlags flags) {
  const bool renaming = renames(flags);
  return renaming &&
         (platform::same_component(name, "ren") || platform::same_component(name, "dupes"));
}

platform::DirEntry PlannedDirectory::dir_entry(uint32_t entry) const {
  const platform::NameListing::Entry& e = listing_.entries()[entry];
  platform::DirEntry out;
  out.name = std::string(listing_.name(e));
  out.kind = e.kind;
  if (const platform::FileStat* stat = listing_.stat(e)) out.stat = *stat;
  out.directory = &listing_.directory();
  return out;
}

void PlannedDirectory::take(platform::Platform& os, const std::vector<std::string>& patterns,
                            bool with_subdirectories, RunFlags flags,
                            std::vector<std::string>* subdirectories) {
  const size_t n = patterns.size();
  group_start_.assign(n + 1, 0);
  hidden_start_.assign(n + 1, 0);
  errno = 0;
  std::optional<platform::NameListing> listing = os.list_names(path_);
  readable_ = listing.has_value();
  if (!listing) {
    // The listing's own failure, so that nobody opens the directory a second time to ask.
    error_ = errno != 0 ? errno : EIO;
    return;
  }
  listing_ = std::move(*listing);
  entry_count_ = static_cast<uint32_t>(listing_.entries().size());
  const std::vector<size_t> begin = sort_into_groups(patterns);
  if (with_subdirectories) note_subdirectories(begin, flags, subdirectories);
  keep_pattern_groups(begin);
}

std::vector<size_t> PlannedDirectory::sort_into_groups(const std::vector<std::string>& patterns) {
  const size_t n = patterns.size();
  std::vector<platform::NameListing::Entry>& entries = listing_.entries();
  // Each entry's tag: its pattern's number from 1 (0 for none) times two, plus one for a name
  // that is not handed over. Sorted by pattern and name in place, so that the listing is never
  // copied: the pattern's entries of a directory lie side by side in name order.
  for (platform::NameListing::Entry& e : entries) {
    const std::string_view name = listing_.name(e);
    e.tag = static_cast<uint8_t>(pattern_tag(name, patterns) * 2 + (accepted_name(name) ? 0 : 1));
  }
  std::sort(entries.begin(), entries.end(),
            [this](const platform::NameListing::Entry& a, const platform::NameListing::Entry& b) {
              const int group_a = a.tag >> 1;
              const int group_b = b.tag >> 1;
              return group_a != group_b ? group_a < group_b : listing_.name(a) < listing_.name(b);
            });
  // Where each group begins, the entries of no pattern first.
  std::vector<size_t> begin(n + 2, entries.size());
  for (size_t at = entries.size(); at-- > 0;) begin[entries[at].tag >> 1] = at;
  for (size_t g = n + 1; g-- > 0;) begin[g] = std::min(begin[g], begin[g + 1]);
  return begin;
}

void PlannedDirectory::note_subdirectories(const std::vector<size_t>& begin, RunFlags flags,
                                           std::vector<std::string>* subdirectories) {
  const size_t n = begin.size() - 2;
  const std::vector<platform::NameListing::Entry>& entries = listing_.entries();
  // A subdirectory's place among all entries in name order: the entries before it in each
  // group.
  std::vector<std::string_view> names;
  for (const platform::NameListing::Entry& e : entries) {
    const std::string_view name = listing_.name(e);
    if (accepted_name(name) && e.kind == platform::EntryKind::DIRECTORY &&
        !skipped_subdirectory(name, flags)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) {
    size_t place = 0;
    for (size_t g = 0; g <= n; ++g) {
      const auto first = entries.begin() + static_cast<ptrdiff_t>(begin[g]);
      const auto last = entries.begin() + static_cast<ptrdiff_t>(begin[g + 1]);
      place += static_cast<size_t>(std::lower_bound(first, last, name,
                                                    [this](const auto& e, std::string_view v) {
                                                      return listing_.name(e) < v;
                                                    }) -
                                   first);
    }
    places_.push_back(static_cast<uint32_t>(place));
    subdirectories->emplace_back(name);
  }
}

void PlannedDirectory::keep_pattern_groups(const std::vector<size_t>& begin) {
  const size_t n = begin.size() - 2;
  std::vector<platform::NameListing::Entry>& entries = listing_.entries();
  size_t kept = 0;
  for (size_t g = 1; g <= n; ++g) {
    group_start_[g - 1] = static_cast<uint32_t>(kept);
    uint32_t handed = 0;
    for (size_t at = begin[g]; at < begin[g + 1]; ++at) {
      if ((entries[at].tag & 1) != 0) {
        hidden_.push_back(handed);
        ++hidden_start_[g];
        continue;
      }
      entries[kept++] = entries[at];
      ++handed;
    }
  }
  group_start_[n] = static_cast<uint32_t>(kept);
  for (size_t g = 0; g < n; ++g) hidden_start_[g + 1] += hidden_start_[g];
  entries.resize(kept);
}

ScanPlan::ScanPlan(platform::Platform& os, std::string base_directory,
                   std::vector<std::string> patterns, RunFlags flags)
    : os_(os), patterns_(std::move(patterns)), flags_(flags) {
  base_.path_ = std::move(base_directory);
}

bool ScanPlan::listed(size_t index) const {
  if (index == 0) return base_.listed_.load();
  return base_listed_.load() && subdirectories_[index - 1].listed_.load();
}

bool ScanPlan::listing_to_take() const {
  const size_t next = next_listing_.load();
  if (next == 0) return true;
  return base_listed_.load() && next <= subdirectories_.size();
}

bool ScanPlan::list_next() {
  size_t next = next_listing_.load();
  for (;;) {
    // The subdirectories are known once the base directory is listed.
    if (next != 0 && (!base_listed_.load() || next > subdirectories_.size())) return false;
    if (next_listing_.compare_exchange_weak(next, next + 1)) break;
  }
  list(next);
  return true;
}

void ScanPlan::list_all() {
  while (list_next()) {
  }
}

void ScanPlan::list(size_t index) {
  if (index == 0) {
    std::vector<std::string> names;
    base_.take(os_, patterns_, subdirectory_pass(), flags_, &names);
    // The other threads read these only after base_listed_.
    subdirectories_ = std::vector<PlannedDirectory>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      subdirectories_[i].path_ = base_.path_ + names[i] + platform::path_separator();
    }
    segments_.resize(patterns_.size() * (names.size() + 1));
  } else {
    PlannedDirectory& directory = subdirectories_[index - 1];
    directory.take(os_, patterns_, false, flags_, nullptr);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index == 0) {
      base_.listed_.store(true);
      base_listed_.store(true);
    } else {
      subdirectories_[index - 1].listed_.store(true);
    }
    publish_locked();
  }
  listing_done_.notify_all();
}

void ScanPlan::publish_locked() {
  const size_t per_pattern = subdirectories_.size() + 1;
  size_t segment = published_segments_.load();
  size_t jobs = published_jobs_.load();
  while (segment < segments_.size()) {
    // Within a pattern the subdirectories come first, then the base directory.
    const size_t pattern = segment / per_pattern;
    const size_t place = segment % per_pattern;
    const size_t index = place + 1 == per_pattern ? 0 : place + 1;
    const PlannedDirectory& d = directory(index);
    if (!d.listed_.load()) break;
    segments_[segment] =
        Segment{jobs, static_cast<uint32_t>(index), static_cast<uint32_t>(pattern)};
    jobs += d.group_size(pattern);
    ++segment;
  }
  // The segments first: whoever sees the images sees the segments that hold them.
  published_segments_.store(segment);
  published_jobs_.store(jobs);
  if (segment == segments_.size()) complete_.store(true);
}

void ScanPlan::wait_for_listing(std::optional<size_t> index, std::chrono::milliseconds at_most) {
  // Listings are marked under the lock: none is done unseen between the test and the wait.
  std::unique_lock<std::mutex> lock(mutex_);
  (void)listing_done_.wait_for(lock, at_most,
                               [&] { return index ? listed(*index) : complete_.load(); });
}

std::optional<size_t> ScanPlan::total() const {
  if (!complete_.load()) return std::nullopt;
  return published_jobs_.load();
}

ScanPlan::Cursor ScanPlan::cursor(size_t image) const {
  const size_t segments = published_segments_.load();
  // The last segment that starts at or before the image; empty segments before a full one
  // start where it does.
  const auto first = segments_.begin();
  const auto at = std::upper_bound(first, first + static_cast<ptrdiff_t>(segments), image,
                                   [](size_t i, const Segment& s) { return i < s.start; });
  const size_t segment = static_cast<size_t>(at - first) - 1;
  return Cursor(*this, segment, image - segments_[segment].start);
}

ScanPlan::Job ScanPlan::Cursor::job() {
  for (;;) {
    const Segment& s = plan_.segments_[segment_];
    const PlannedDirectory& d = plan_.segment_directory(s);
    if (offset_ < d.group_size(s.pattern)) {
      return Job{&d, d.group_begin(s.pattern) + static_cast<uint32_t>(offset_)};
    }
    offset_ -= d.group_size(s.pattern);
    ++segment_;
  }
}

}  // namespace quindle
