// The plan of a scan: each directory's entries grouped by pattern in name order, the entries that
// get only a key check, the places of the subdirectories, and the order of every image, published
// as the listings come in, whichever threads make them.
#include "walk/scan_plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli.h"
#include "scan/crc32.h"
#include "support/e2e.h"
#include "support/forwarding.h"
#include "support/program_builders.h"
#include "walk/directory_walk.h"
#include "walk/parallel_scan.h"

namespace quindle::test {
namespace {

// Ends in the platform's separator, as directory paths do in these tests, so a name can be
// appended to a path directly.
const std::string BASE = std::string("/c") + platform::path_separator();

// Lets the tests spell paths with '/' on any platform: "A/a2.d64" becomes BASE, "A", the
// platform's separator, "a2.d64".
std::string in_base(const std::string& relative) {
  std::string path = BASE;
  for (char c : relative) path += c == '/' ? platform::path_separator() : c;
  return path;
}

// Directories in memory, listed in an order of their own (not by name), each listing counted.
class Listings final : public NoFileSystem {
 public:
  // `entries` by directory below BASE ("" for BASE itself); a name ending in '/' is a directory.
  explicit Listings(const std::map<std::string, std::vector<std::string>>& entries) {
    for (const auto& [directory, names] : entries) {
      // The key must equal the string list_names() is asked for, trailing separator included. The
      // empty name gets no slash added, so it maps to BASE itself rather than to BASE with a
      // second separator.
      std::vector<platform::DirEntry>& listed =
          dirs_[in_base(directory.empty() ? directory : directory + "/")];
      // Filled back to front, so directory A lists .a.d64, a2.d64, a1.prg: a plan that kept the
      // listing's order instead of sorting would fail the order checks.
      for (auto at = names.rbegin(); at != names.rend(); ++at) {
        platform::DirEntry entry;
        const bool is_directory = at->back() == '/';
        entry.name = is_directory ? at->substr(0, at->size() - 1) : *at;
        entry.kind = is_directory ? platform::EntryKind::DIRECTORY : platform::EntryKind::FILE;
        listed.push_back(entry);
      }
    }
  }
  std::optional<platform::NameListing> list_names(const std::string& directory) override {
    // Guards the counts. dirs_ is filled in the constructor and only read afterwards.
    const std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the lookup, so a listing that fails counts as well.
    ++listed_[directory];
    const auto it = dirs_.find(directory);
    if (it == dirs_.end()) {
      // The plan is expected to report this value through error() for a directory it could not
      // list.
      errno = ENOENT;
      return std::nullopt;
    }
    platform::NameListing listing;
    for (const platform::DirEntry& entry : it->second) {
      EXPECT_TRUE(listing.add(entry.name, entry.kind, entry.stat));
    }
    return listing;
  }
  std::map<std::string, int> listed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return listed_;
  }

 private:
  std::map<std::string, std::vector<platform::DirEntry>> dirs_;
  std::mutex mutex_;
  std::map<std::string, int> listed_;
};

// A group is a half-open range of entry numbers, and those numbers are positions in the
// directory's name order.
std::vector<std::string> names_of_group(const PlannedDirectory& d, size_t pattern) {
  std::vector<std::string> names;
  for (uint32_t e = d.group_begin(pattern); e < d.group_end(pattern); ++e) {
    names.emplace_back(d.name(e));
  }
  return names;
}

// Returns entry numbers, not names: the hidden .h.prg, first in name order, shows up as 0.
std::vector<uint32_t> hidden_of(const PlannedDirectory& d, size_t pattern) {
  return std::vector<uint32_t>(d.hidden_begin(pattern), d.hidden_end(pattern));
}

// Every image of a listed plan, in its order, as "directory path + name".
std::vector<std::string> order_of(const ScanPlan& plan) {
  std::vector<std::string> order;
  // With nothing published there is no image 0 to place a cursor on.
  if (plan.published() == 0) return order;
  // Follows the published images alone, so on a plan still being listed this gives a prefix of the
  // final order. advance() also runs once after the last image, but job() is not called there.
  ScanPlan::Cursor cursor = plan.cursor(0);
  for (size_t i = 0; i < plan.published(); ++i, cursor.advance()) {
    const ScanPlan::Job job = cursor.job();
    order.push_back(job.directory->path() + std::string(job.directory->name(job.entry)));
  }
  return order;
}

// One directory is planned under three sets of flags. The groups, hidden entries and total must
// stay the same while the subdirectories vary. Names sort by byte value, which puts A.PRG before
// a.d64, yet patterns match without regard to case, so c.Prg falls under *.PRG.
TEST(ScanPlan, GroupsEachPatternInNameOrderAndNotesWhatTheWalkChecksBetween) {
  Listings os({{"",
                {"b.prg", "A.PRG", ".h.prg", "a.d64", "zz/", "old.d64/", "sub/", ".hid/", "x.txt",
                 "ren/", "c.Prg"}}});
  struct Case {
    RunFlags flags;
    // Positions in the name order below, counted from 0: old.d64 is 6, ren 7, sub 8 and zz 10. The
    // hidden directory .hid, at 1, is never among them.
    std::vector<uint32_t> places;  // of the subdirectories the pass visits
    std::vector<std::string> subdirectories;
  };
  // Name order: .h.prg .hid A.PRG a.d64 b.prg c.Prg old.d64 ren sub x.txt zz
  const std::vector<Case> cases = {
      {RUN_SUBDIRS | RUN_DUMP, {6, 7, 8, 10}, {"old.d64", "ren", "sub", "zz"}},
      {RUN_SUBDIRS | RUN_RENAME, {6, 8, 10}, {"old.d64", "sub", "zz"}},  // ren/ holds renamed ones
      {RUN_DUMP, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ScanPlan plan(os, BASE, {"*.D64", "*.PRG"}, c.flags);
    // Constructing the plan lists nothing, not even the base directory.
    EXPECT_FALSE(plan.listed(0));
    plan.list_all();
    ASSERT_TRUE(plan.complete());
    const PlannedDirectory& base = plan.directory(0);
    EXPECT_TRUE(base.readable());
    EXPECT_EQ(base.error(), 0);
    EXPECT_EQ(base.entry_count(), 11U) << "every entry, for the key checks of the pass";
    // old.d64 is a directory whose name fits the pattern, so it appears twice: here as an image
    // and below as a subdirectory at place 6.
    EXPECT_EQ(names_of_group(base, 0), (std::vector<std::string>{"a.d64", "old.d64"}));
    EXPECT_EQ(names_of_group(base, 1), (std::vector<std::string>{"A.PRG", "b.prg", "c.Prg"}));
    EXPECT_EQ(hidden_of(base, 0), std::vector<uint32_t>{});
    EXPECT_EQ(hidden_of(base, 1), std::vector<uint32_t>{0}) << ".h.prg before A.PRG";
    EXPECT_EQ(base.subdirectory_places(), c.places);
    ASSERT_EQ(plan.subdirectory_count(), c.subdirectories.size());
    for (size_t i = 0; i < c.subdirectories.size(); ++i) {
      // Directory 0 is the base, so subdirectory i is directory i + 1.
      EXPECT_EQ(plan.directory(i + 1).path(), in_base(c.subdirectories[i] + "/"));
      EXPECT_FALSE(plan.directory(i + 1).readable()) << "not in the tree: an empty pass";
      EXPECT_EQ(plan.directory(i + 1).error(), ENOENT) << "the listing's own failure";
    }
    // Two entries under *.D64 and three under *.PRG. The hidden .h.prg is not counted, the
    // directory old.d64 is.
    EXPECT_EQ(plan.total(), 5U);
    const platform::DirEntry folder = base.dir_entry(base.group_begin(0) + 1);
    EXPECT_EQ(folder.name, "old.d64");
    EXPECT_EQ(folder.kind, platform::EntryKind::DIRECTORY)
        << "handed over like a file, which cannot be opened";
  }
}

// Drives the listings one at a time from a single thread and checks how far the order is known
// after each. An image is published once the directories that come before it in the order are
// listed, because an unlisted one could still put images in front of it.
TEST(ScanPlan, PublishesTheOrderAsTheListingsBeforeItAreDone) {
  Listings os({{"", {"top.d64", "top.prg", "A/", "B/", "C/"}},
               {"A", {"a1.prg", "a2.d64", ".a.d64"}},
               {"B", {}},
               {"C", {"c1.d64", "c2.d64"}}});
  ScanPlan plan(os, BASE, {"*.D64", "*.PRG"}, RUN_SUBDIRS | RUN_DUMP);
  EXPECT_TRUE(plan.listing_to_take());
  ASSERT_TRUE(plan.list_next());  // the base directory, which names the others
  EXPECT_EQ(plan.subdirectory_count(), 3U);
  // top.d64 is already known, but the subdirectories' disks precede it, so it has to wait.
  EXPECT_EQ(plan.published(), 0U) << "the first image lies in A";
  EXPECT_FALSE(plan.total().has_value());
  ASSERT_TRUE(plan.list_next());  // A
  EXPECT_EQ(plan.published(), 1U) << "A's disk; B is not listed";
  ASSERT_TRUE(plan.list_next());  // B
  // B is empty and adds nothing; the next image could now come from C, so the count stands still
  // until C is listed.
  EXPECT_EQ(plan.published(), 1U) << "C is not listed";
  ASSERT_TRUE(plan.list_next());  // C
  EXPECT_FALSE(plan.list_next());
  EXPECT_FALSE(plan.listing_to_take());
  EXPECT_TRUE(plan.complete());
  // Four disks (a2, c1, c2, top) and two programs (a1, top); the hidden .a.d64 is left out.
  EXPECT_EQ(plan.total(), 6U);
  // Pattern by pattern: the subdirectories in the order of the pass, then the base directory.
  EXPECT_EQ(order_of(plan), (std::vector<std::string>{in_base("A/a2.d64"), in_base("C/c1.d64"),
                                                      in_base("C/c2.d64"), in_base("top.d64"),
                                                      in_base("A/a1.prg"), in_base("top.prg")}));
  for (const auto& [directory, times] : os.listed()) EXPECT_EQ(times, 1) << directory;
}

// A tree of real files: base programs and three subdirectories of them.
void write_tree(const TempDir& dir, std::vector<std::string>& names) {
  // The empty prefix stands for the base directory, so four directories get 40 programs each.
  // Numbering from 100 to 139 keeps the digits equal in number, so name order is numeric order.
  for (const char* sub : {"", "s1/", "s2/", "s3/"}) {
    for (int i = 0; i < 40; ++i) {
      const std::string name = std::string(sub) + "p" + std::to_string(100 + i) + ".prg";
      dir.write(name, make_prg(0x0801, pattern_bytes(50 + i, static_cast<uint32_t>(i))));
      names.push_back(name);
    }
    // Not added to `names`: a caller must allow for four more images than it holds.
    dir.write(std::string(sub) + "d.d64", Bytes(174848, 0));
  }
}

// The native platform, each listing counted.
class CountingPlatform final : public platform::Platform {
 public:
  std::optional<platform::NameListing> list_names(const std::string& directory) override {
    {
      // The lock covers the count alone and is released before the real listing, so workers can
      // still list directories at the same time.
      const std::lock_guard<std::mutex> lock(mutex_);
      ++listed[directory];
    }
    return platform::Platform::list_names(directory);
  }
  // Keeps a real key press during the test run from having any effect through this platform.
  bool key_pending() override { return false; }
  // Public and read without the lock, which the test does after workers.end().
  std::map<std::string, int> listed;

 private:
  std::mutex mutex_;
};

// A plan listed by one thread supplies the expected order; pools of 1, 2, 3 and 8 workers then
// list and scan the same tree and must hand over the same paths in the same sequence.
TEST(ScanPlan, WorkersListingTheDirectoriesGiveTheOrderOfOneThread) {
  crc32_init_table();
  TempDir dir;
  std::vector<std::string> names;
  write_tree(dir, names);
  const std::string base = dir_prefix(dir);
  const std::vector<std::string> patterns = scan_patterns(c64_profile());
  // Uses the native platform directly, so these listings do not enter the counts checked below.
  ScanPlan serial(platform::native(), base, patterns, RUN_SUBDIRS | RUN_DUMP);
  serial.list_all();
  const std::vector<std::string> expected = order_of(serial);
  // 160 programs in `names` plus the four d.d64 images make 164.
  ASSERT_EQ(expected.size(), names.size() + 4);
  for (const unsigned threads : {1U, 2U, 3U, 8U}) {
    SCOPED_TRACE(std::to_string(threads) + " workers");
    // A new platform for each pool size starts the counts at zero. Declared first, it is destroyed
    // after the context, the workers and the plan that were given it.
    CountingPlatform os;
    const ScanContext context(c64_profile(), os);
    ParallelScan workers(threads, context);
    ScanPlan plan(os, base, patterns, RUN_SUBDIRS | RUN_DUMP);
    workers.begin(plan);
    // total() has no value until the last directory is listed, so the check below needs this wait;
    // no image has been taken yet.
    workers.await_listings();
    EXPECT_EQ(plan.total(), expected.size()) << "known once every directory is listed";
    for (const std::string& path : expected) {
      const std::optional<ImageFingerprint> image = workers.take_next();
      ASSERT_TRUE(image.has_value());
      ASSERT_EQ(image->path, path);
    }
    EXPECT_FALSE(workers.take_next().has_value()) << "nothing past the last image";
    workers.end();
    EXPECT_LE(workers.peak_in_flight(), workers.window());
    // The base and its three subdirectories, each listed once however many workers compete for the
    // listings.
    EXPECT_EQ(os.listed.size(), 4U);
    for (const auto& [directory, times] : os.listed) EXPECT_EQ(times, 1) << directory;
  }
}

}  // namespace
}  // namespace quindle::test
