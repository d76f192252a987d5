// The plan of a directory scan: the directories it visits, each listed once, and from their
// listings the order of every image it hands over: pattern by pattern, with RUN_SUBDIRS a
// pattern's images of the subdirectories (in the order the pass visits them) before those of
// the base directory, each directory's in name order.
//
// A scan on one thread lists every directory before its first image. With workers, the
// directories are listed by whichever thread is free (the base directory first, since it names
// the subdirectories), and an image's place in the order is known ("published") as soon as
// every listing before it in that order is done: the first subdirectory's images are
// fingerprinted while the later ones are listed. The number of images of the whole scan is
// known once the last listing is done.
//
// Memory: a directory keeps its names in one arena and 8 bytes per entry that matches a
// pattern; an image of the order costs nothing more, since a pattern's entries of a directory
// lie side by side.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_flags.h"
#include "platform/platform.h"

namespace quindle {

// Whether the scan hands over an entry of this name at all: names beginning with '.' never are.
[[nodiscard]] inline bool accepted_name(std::string_view name) {
  return !name.empty() && name[0] != '.';
}

// Whether the subdirectory pass skips the subdirectory `name`: in a run that renames, the
// directories the rename itself fills ("ren", "dupes") hold images already renamed.
[[nodiscard]] bool skipped_subdirectory(std::string_view name, RunFlags flags);

// One directory of the scan, listed once.
class PlannedDirectory {
 public:
  PlannedDirectory() = default;
  PlannedDirectory(const PlannedDirectory&) = delete;
  PlannedDirectory& operator=(const PlannedDirectory&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }  // ending in the separator
  [[nodiscard]] bool readable() const { return readable_; }
  // Why the listing failed, as an errno value; 0 when the directory was read.
  [[nodiscard]] int error() const { return error_; }
  // Every entry the listing holds, whatever it is: the subdirectory pass checks for a key
  // after each of them.
  [[nodiscard]] uint32_t entry_count() const { return entry_count_; }

  // The entries of pattern `pattern` that the scan hands over (names not beginning with '.'),
  // in name order: numbers group_begin to group_end.
  [[nodiscard]] uint32_t group_begin(size_t pattern) const { return group_start_[pattern]; }
  [[nodiscard]] uint32_t group_end(size_t pattern) const { return group_start_[pattern + 1]; }
  [[nodiscard]] uint32_t group_size(size_t pattern) const {
    return group_end(pattern) - group_begin(pattern);
  }
  // The entries of the pattern whose names begin with '.', which get a key check and nothing
  // else: for each, the number of handed-over entries of the pattern before it, ascending.
  [[nodiscard]] const uint32_t* hidden_begin(size_t pattern) const {
    return hidden_.data() + hidden_start_[pattern];
  }
  [[nodiscard]] const uint32_t* hidden_end(size_t pattern) const {
    return hidden_.data() + hidden_start_[pattern + 1];
  }
  // The subdirectories the pass visits (base directory only): each one's place among all
  // entries in name order, ascending.
  [[nodiscard]] const std::vector<uint32_t>& subdirectory_places() const { return places_; }

  [[nodiscard]] std::string_view name(uint32_t entry) const {
    return listing_.name(listing_.entries()[entry]);
  }
  // Entry number `entry` as the fingerprint step takes it.
  [[nodiscard]] platform::DirEntry dir_entry(uint32_t entry) const;

 private:
  friend class ScanPlan;
  // Lists the directory through `os` and sorts the listing into the patterns' groups; the names
  // of the subdirectories the pass visits go to `subdirectories` when `with_subdirectories`.
  void take(platform::Platform& os, const std::vector<std::string>& patterns,
            bool with_subdirectories, RunFlags flags, std::vector<std::string>* subdirectories);
  // The steps of take() once the listing is held. Sorts it by pattern, then name, and returns
  // where each group begins (the entries of no pattern first, then one per pattern, then the
  // end).
  [[nodiscard]] std::vector<size_t> sort_into_groups(const std::vector<std::string>& patterns);
  // Notes the subdirectories the pass visits: their names, and their places among all entries.
  void note_subdirectories(const std::vector<size_t>& begin, RunFlags flags,
                           std::vector<std::string>* subdirectories);
  // Keeps the pattern groups only, each without its hidden entries, which leave their places.
  void keep_pattern_groups(const std::vector<size_t>& begin);

  std::string path_;
  bool readable_ = false;
  int error_ = 0;
  uint32_t entry_count_ = 0;
  platform::NameListing listing_;       // the handed-over entries, grouped by pattern
  std::vector<uint32_t> group_start_;   // one per pattern, and the end
  std::vector<uint32_t> hidden_start_;  // the same over hidden_
  std::vector<uint32_t> hidden_;
  std::vector<uint32_t> places_;
  std::atomic<bool> listed_{false};
};

class ScanPlan {
 public:
  // The scan of `patterns` (in order) over `base_directory` (ending in the separator), with
  // RUN_SUBDIRS in `flags` over the subdirectories one level down too. Nothing is listed yet.
  ScanPlan(platform::Platform& os, std::string base_directory, std::vector<std::string> patterns,
           RunFlags flags);
  ScanPlan(const ScanPlan&) = delete;
  ScanPlan& operator=(const ScanPlan&) = delete;

  [[nodiscard]] size_t pattern_count() const { return patterns_.size(); }
  [[nodiscard]] bool subdirectory_pass() const { return (flags_ & RUN_SUBDIRS) != 0; }

  // Lists every directory, in order, on the calling thread.
  void list_all();
  // Lists one directory that no thread has taken yet; false when there is none to take now
  // (all are taken, or the base directory is still being listed, which names the others).
  bool list_next();
  // Whether list_next would find a directory to take.
  [[nodiscard]] bool listing_to_take() const;
  // Whether every directory is listed.
  [[nodiscard]] bool complete() const { return complete_.load(); }

  // Directory `index`: 0 the base directory, 1 to subdirectory_count() the subdirectories in
  // the order the pass visits them. Valid once listed(index); the subdirectories exist once
  // the base directory is listed.
  [[nodiscard]] bool listed(size_t index) const;
  [[nodiscard]] size_t subdirectory_count() const { return subdirectories_.size(); }
  [[nodiscard]] const PlannedDirectory& directory(size_t index) const {
    return index == 0 ? base_ : subdirectories_[index - 1];
  }
  // Waits until directory `index` is listed (or every directory, with nullopt), or until
  // `at_most` has passed.
  void wait_for_listing(std::optional<size_t> index, std::chrono::milliseconds at_most);

  // The images whose place in the order is known; all of them once complete().
  [[nodiscard]] size_t published() const { return published_jobs_.load(); }
  // The number of images of the whole scan, once every directory is listed.
  [[nodiscard]] std::optional<size_t> total() const;

  struct Job {
    const PlannedDirectory* directory = nullptr;
    uint32_t entry = 0;
  };
  // Walks the order from a published image on; it must stay below published().
  class Cursor {
   public:
    [[nodiscard]] Job job();
    void advance() { ++offset_; }

   private:
    friend class ScanPlan;
    Cursor(const ScanPlan& plan, size_t segment, size_t offset)
        : plan_(plan), segment_(segment), offset_(offset) {}
    const ScanPlan& plan_;
    size_t segment_;
    size_t offset_;
  };
  [[nodiscard]] Cursor cursor(size_t image) const;

 private:
  // A pattern's images of one directory, in the order: their first image's number.
  struct Segment {
    size_t start = 0;
    uint32_t directory = 0;
    uint32_t pattern = 0;
  };
  void list(size_t index);
  // Publishes the segments whose directories are listed, in order (under mutex_).
  void publish_locked();
  [[nodiscard]] const PlannedDirectory& segment_directory(const Segment& s) const {
    return directory(s.directory);
  }

  platform::Platform& os_;
  const std::vector<std::string> patterns_;
  const RunFlags flags_;
  PlannedDirectory base_;
  std::vector<PlannedDirectory> subdirectories_;  // made by the base directory's lister
  std::vector<Segment> segments_;                 // likewise; filled as they are published

  std::atomic<size_t> next_listing_{0};  // the next directory to take
  std::atomic<bool> base_listed_{false};
  std::atomic<size_t> published_segments_{0};
  std::atomic<size_t> published_jobs_{0};
  std::atomic<bool> complete_{false};
  std::mutex mutex_;  // publishing, and those who wait for a listing
  std::condition_variable listing_done_;
};

}  // namespace quindle
