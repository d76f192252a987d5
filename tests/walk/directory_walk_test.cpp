// The directory scan over an in-memory tree: visiting order, "Dir:" lines and every way a scan
// is cancelled, with a key check that turns pending after N checks.
#include "walk/directory_walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/platform.h"
#include "run/run_context.h"
#include "scan/crc32.h"
#include "support/console_capture.h"
#include "support/e2e.h"
#include "walk/emit.h"

namespace quindle {
namespace {

// Paths in the cases are written with '/'; the scan composes them with the platform's separator.
std::string native(std::string path) {
  std::replace(path.begin(), path.end(), '/', test::separator());
  return path;
}

const std::string kBase = native("/b/");

// A directory tree in memory. Paths end in the separator for directories; a path missing from
// `dirs` cannot be listed.
class FakeTree final : public platform::Platform {
 public:
  std::map<std::string, std::vector<platform::DirEntry>> dirs;
  int key_after = 0;  // the key is pending from this check on; 0: never
  int checks = 0;
  std::map<std::string, int> listings;  // per directory, how often it was listed

  // `paths` are relative to the base directory; a trailing '/' makes a directory.
  explicit FakeTree(const std::vector<std::string>& paths) {
    dirs[kBase];
    for (const std::string& p : paths) {
      const bool is_dir = p.back() == '/';
      const std::string path = is_dir ? p.substr(0, p.size() - 1) : p;
      const size_t slash = path.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
      const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
      platform::DirEntry entry;
      entry.name = name;
      entry.kind = is_dir ? platform::EntryKind::DIRECTORY : platform::EntryKind::FILE;
      dirs[kBase + native(parent)].push_back(entry);
      if (is_dir) dirs[kBase + native(path + "/")];
    }
  }

  std::optional<std::string> current_directory() override { return "/b"; }
  std::optional<platform::NameListing> list_names(const std::string& directory) override {
    ++listings[directory];
    auto it = dirs.find(directory);
    if (it == dirs.end()) {
      errno = EACCES;
      return std::nullopt;
    }
    platform::NameListing out;
    for (const auto& e : it->second) EXPECT_TRUE(out.add(e.name, e.kind, e.stat));
    return out;
  }
  bool make_directory(const std::string&) override { return false; }
  bool replace_file(const std::string&, const std::string&) override { return false; }
  platform::CreateOutcome create_file(const std::string&, std::string_view, bool) override {
    return platform::CreateOutcome{false, EACCES};
  }
  bool remove_file(const std::string&) override { return false; }
  bool entry_exists(const std::string&) override { return false; }
  bool key_pending() override {
    ++checks;
    return key_after != 0 && checks >= key_after;
  }
};

// The recording per-file operation: prints "[path]" so that its place among the scan's
// messages shows, and returns 0 on call number `zero_at`.
struct Recorder {
  std::vector<std::string> paths;
  std::vector<RunFlags> flags;
  int zero_at = 0;
};
Recorder* recorder = nullptr;

// A refusal stops the run as the emit step's does, for a journal that cannot take a move.
StepResult record(Run& run, const platform::DirEntry& entry, const std::string* directory,
                  RunFlags flags) {
  const std::string path = *directory + entry.name;
  run.out.print(Stream::ERR, "[%s]", path.c_str());
  recorder->paths.push_back(path);
  recorder->flags.push_back(flags);
  if (static_cast<int>(recorder->paths.size()) != recorder->zero_at) return StepResult::HANDLED;
  run.state.stop(StopReason::JOURNAL_FAILED);
  return StepResult::STOP_SCAN;
}

std::string dir_line(const std::string& relative) {
  return "Dir: " + kBase + native(relative) + "\n";
}
std::string op(const std::string& relative) {
  return "[" + kBase + native(relative) + "]";
}
std::string repeat(const std::string& text, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text;
  return s;
}
const std::string kCancelled = "\nUser cancelled\n";

// The entry's loop: every pattern of the C64 table over the base directory; whether the run
// was cancelled in `cancelled`.
std::string run_entry_loop(platform::Platform& os, RunFlags flags, bool* cancelled = nullptr) {
  test::ConsoleCapture capture;
  quindle::Run run(c64_profile(), flags | RUN_SYSTEM, console(), os);
  scan_collection(run, kBase, &record, flags);
  if (cancelled != nullptr) *cancelled = run.state.stopped();
  return capture.err();
}

// Two subdirectories of which the first holds no D64, a hidden one, a sub-subdirectory, a
// hidden file, a directory named like an image, and a name in capitals.
const std::vector<std::string> kTree = {
    "A/",         "A/a.prg", "A/deep/",  "A/deep/x.d64", "B/",       "B/b.d64", ".git/",
    ".git/h.d64", ".h.d64",  "old.d64/", "x.d64",        "GAME.D64", "y.prg",   "readme.txt",
};

TEST(ScanDirectory, VisitingOrderAndDirLines) {
  struct Case {
    const char* title;
    RunFlags flags;
    std::string expected;
  };
  const std::string base_d64 = op("GAME.D64") + op("old.d64") + op("x.d64");
  const std::string subdirs = dir_line("A/") + dir_line("B/") + dir_line("old.d64/");
  const Case cases[] = {
      {"base directory only", RUN_DUMP,
       dir_line("") + base_d64 + dir_line("") + dir_line("") + op("y.prg") +
           repeat(dir_line(""), 5)},
      {"subdirectories first, one level only, the pass goes on after an empty one",
       RUN_DUMP | RUN_SUBDIRS,
       dir_line("A/") + dir_line("B/") + op("B/b.d64") + dir_line("old.d64/") + dir_line("") +
           base_d64 +                // *.D64
           subdirs + dir_line("") +  // *.T64
           dir_line("A/") + op("A/a.prg") + dir_line("B/") + dir_line("old.d64/") + dir_line("") +
           op("y.prg") +  // *.PRG
           repeat(subdirs + dir_line(""), 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    FakeTree tree(kTree);
    Recorder rec;
    recorder = &rec;
    bool cancelled = true;
    EXPECT_EQ(run_entry_loop(tree, c.flags, &cancelled), c.expected);
    EXPECT_FALSE(cancelled);
    for (RunFlags f : rec.flags) {
      EXPECT_EQ(f, c.flags & ~RUN_SUBDIRS) << "the operation gets the flags without -s";
    }
  }
}

TEST(ScanDirectory, EachDirectoryIsListedOncePerRun) {
  struct Case {
    const char* title;
    RunFlags flags;
    std::map<std::string, int> expected;
  };
  const Case cases[] = {
      {"base directory only", RUN_DUMP, {{kBase, 1}}},
      {"with the subdirectories one level down",
       RUN_DUMP | RUN_SUBDIRS,
       {{kBase, 1},
        {kBase + native("A/"), 1},
        {kBase + native("B/"), 1},
        {kBase + native("old.d64/"), 1}}},
      {"a rename run leaves out the directories it fills",
       RUN_RENAME | RUN_SUBDIRS,
       {{kBase, 1}, {kBase + native("A/"), 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::vector<std::string> renamed = {"A/",     "A/a.d64", "ren/", "ren/r.d64",
                                              "dupes/", "x.d64",   "y.prg"};
    FakeTree tree((c.flags & RUN_RENAME) != 0 ? renamed : kTree);
    Recorder rec;
    recorder = &rec;
    (void)run_entry_loop(tree, c.flags);
    EXPECT_EQ(tree.listings, c.expected);
  }
}

TEST(ScanDirectory, Cancelling) {
  struct Case {
    const char* title;
    RunFlags flags;
    int key_after;  // check number from which the key is pending
    int zero_at;    // operation call that returns 0
    std::string expected;
  };
  const std::string rest = repeat(dir_line(""), 7);  // the seven later patterns
  const Case cases[] = {
      {"key after the first file of the first pattern", 0, 2, 0,
       dir_line("") + op("GAME.D64") + kCancelled + rest},
      {"key noticed after a skipped hidden file", 0, 1, 0, dir_line("") + kCancelled + rest},
      {"key inside a subdirectory: message twice, the parent's line, no file pass", RUN_SUBDIRS, 4,
       0,
       dir_line("A/") + dir_line("B/") + op("B/b.d64") + kCancelled + kCancelled + dir_line("") +
           rest},
      {"key in the subdirectory pass, after an empty subdirectory", RUN_SUBDIRS, 3, 0,
       dir_line("A/") + kCancelled + dir_line("") + rest},
      {"key in the subdirectory pass, after a hidden entry", RUN_SUBDIRS, 1, 0,
       kCancelled + dir_line("") + rest},
      {"operation returns 0 in the base directory: no message", 0, 0, 1,
       dir_line("") + op("GAME.D64") + rest},
      {"operation returns 0 in a subdirectory: later subdirectories print their line only",
       RUN_SUBDIRS, 0, 1,
       dir_line("A/") + dir_line("B/") + op("B/b.d64") + dir_line("old.d64/") + dir_line("") +
           rest},
      {"key in a later pattern", 0, 5, 0,
       dir_line("") + op("GAME.D64") + op("old.d64") + op("x.d64") + dir_line("") + dir_line("") +
           op("y.prg") + kCancelled + repeat(dir_line(""), 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    FakeTree tree(kTree);
    tree.key_after = c.key_after;
    Recorder rec;
    rec.zero_at = c.zero_at;
    recorder = &rec;
    bool cancelled = false;
    EXPECT_EQ(run_entry_loop(tree, c.flags, &cancelled), c.expected);
    EXPECT_TRUE(cancelled);
  }
}

TEST(ScanDirectory, UnreadableDirectoriesGiveAnEmptyPass) {
  FakeTree tree({"U/", "V/", "V/v.d64", "z.d64"});
  tree.dirs.erase(kBase + native("U/"));  // listed by its parent, cannot be listed itself
  Recorder rec;
  recorder = &rec;
  const std::string first_pattern =
      dir_line("U/") + dir_line("V/") + op("V/v.d64") + dir_line("") + op("z.d64");
  EXPECT_EQ(run_entry_loop(tree, RUN_SUBDIRS).substr(0, first_pattern.size()), first_pattern);

  // The base directory's own listing says why, once, before anything of the scan.
  tree.dirs.erase(kBase);
  EXPECT_EQ(run_entry_loop(tree, RUN_SUBDIRS),
            "Err: cannot list the current directory (" + std::string(std::strerror(EACCES)) +
                "); nothing is scanned\n" + repeat(dir_line(""), 8))
      << "base unreadable";
}

// The real driver over the real file system: an entry that disappears between the listing
// and its turn gets the driver's messages, and the scan goes on.
const std::filesystem::path* vanishing = nullptr;
StepResult remove_then_process(Run& run, const platform::DirEntry& entry,
                               const std::string* directory, RunFlags flags) {
  if (entry.name == "a.prg") std::filesystem::remove(*vanishing);
  return process_image(run, entry, directory, flags);
}

TEST(ScanDirectory, EntryThatDisappearsBeforeItsTurn) {
  test::TempDir dir;
  dir.write("a.prg", "abc");
  dir.write("b.prg", "abcd");
  dir.write("c.prg", "abc");
  const std::filesystem::path b = dir.path() / "b.prg";
  vanishing = &b;
  crc32_init_table();
  const std::string base = test::dir_prefix(dir);
  test::ConsoleCapture capture;
  quindle::Run run(c64_profile(), RUN_SYSTEM | RUN_DUMP, console(), platform::current());
  EXPECT_EQ(scan_collection(run, base, &remove_then_process, RUN_DUMP), 0);
  const std::string err = capture.err();
  const std::string out = capture.out();
  EXPECT_EQ(out, "a.prg;;;;;001;352441C2\nc.prg;;;;;001;352441C2\n");
  // Every other pattern finds nothing: its pass is its "Dir:" line alone.
  const std::vector<std::string> patterns = scan_patterns(c64_profile());
  const auto prg = std::find(patterns.begin(), patterns.end(), "*.PRG") - patterns.begin();
  ASSERT_LT(prg, static_cast<std::ptrdiff_t>(patterns.size()));
  const std::string pass = "Dir: " + base + "\n";
  EXPECT_EQ(err, repeat(pass, static_cast<int>(prg)) + pass + ".\nErr: Unable to open file " +
                     base + "b.prg\nErr: " + base +
                     "b.prg was moved or deleted while the scan ran\n.\nEmpty: " + base +
                     "b.prg\n." + repeat(pass, static_cast<int>(patterns.size() - prg - 1)));
  EXPECT_FALSE(run.state.stopped());
}

}  // namespace
}  // namespace quindle
