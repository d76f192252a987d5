// The fingerprint cache end to end: the built quindle with a cache prints, writes and moves byte
// for byte what it does without one, on the first run, on the runs that replay results, after
// every kind of change to the collection, and whatever became of the cache file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache/fingerprint_cache.h"
#include "cache/scan_cache.h"
#include "scan/crc32.h"
#include "support/collection_builder.h"
#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

// Files younger than this are never cached: the tests wait it out before a run that should
// replay them.
void wait_out_racy_window() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
}

class Environment {
 public:
  ~Environment() {
    set_environment("QUINDLE_THREADS", nullptr);
    set_environment("QUINDLE_CACHE", "off");
  }
};

// `text` with the directory the run was made in written as "<D>", and dump mode's random
// version line as "<version>".
std::string relative(std::string text, const TempDir& dir) {
  const std::string prefix = dir_prefix(dir);
  for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos;) {
    text.replace(at, prefix.size(), "<D>");
    at += 3;
  }
  std::string rest;
  if (split_version_line(text, rest)) text = "<version>\n" + rest;
  return text;
}

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::map<std::string, Bytes> tree;
};

// One run in `dir`; `cache` is QUINDLE_CACHE ("off", or a directory).
Outcome run_in(const TempDir& dir, const std::vector<std::string>& args, const char* threads,
               const std::string& cache) {
  set_environment("QUINDLE_THREADS", threads);
  set_environment("QUINDLE_CACHE", cache.c_str());
  const ProcessResult r = run_quindle(dir, args);
  set_environment("QUINDLE_CACHE", "off");
  return Outcome{r.exit_code, relative(r.out, dir), relative(r.err, dir), dir.tree()};
}

void expect_same(const Outcome& cached, const Outcome& plain, const std::string& what) {
  EXPECT_EQ(cached.exit_code, plain.exit_code) << what;
  EXPECT_EQ(cached.out, plain.out) << what;
  EXPECT_EQ(cached.err, plain.err) << what;
  EXPECT_TRUE(cached.tree == plain.tree) << what << ": the trees differ";
}

std::string cache_dir_of(const TempDir& dir) {
  return dir.path().string() + separator();
}

// The cache files in `cache` (regular files named *.cache) and anything else left there.
std::vector<std::string> cache_entries(const TempDir& cache) {
  std::vector<std::string> names;
  for (const auto& [name, content] : cache.tree()) names.push_back(name);
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The one cache file quindle made in `cache`.
fs::path the_cache_file(const TempDir& cache) {
  for (const auto& entry : fs::directory_iterator(cache.path())) {
    if (entry.path().extension() == ".cache") return entry.path();
  }
  return {};
}

// The image files of `dir` (by relative path, sorted), those the changes below pick from.
std::vector<std::string> images_of(const TempDir& dir) {
  std::vector<std::string> images;
  for (const auto& [name, content] : dir.tree()) {
    if (name.back() == '/' || name.rfind("C64", 0) == 0 || content.empty()) continue;
    images.push_back(name);
  }
  return images;
}

fs::path at(const TempDir& dir, const std::string& relative_path) {
  return dir.path() / fs::u8path(relative_path);
}

// New bytes in place (the same file), its size and modification time put back.
void rewrite_in_place(const fs::path& path) {
  const fs::file_time_type modified = fs::last_write_time(path);
  std::string bytes = read_file(path);
  for (size_t i = bytes.size() / 3; i < bytes.size(); i += 97) {
    bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
  }
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::last_write_time(path, modified);
}

// Every kind of change a collection meets between two runs, the same in every directory given
// the same tree.
void change_collection(const TempDir& dir) {
  const std::vector<std::string> images = images_of(dir);
  ASSERT_GE(images.size(), 8U);
  const auto pick = [&images](size_t n) { return images[(n * 5 + 1) % images.size()]; };
  rewrite_in_place(at(dir, pick(0)));
  // Replaced by another file under its name (a new file id).
  const fs::path replaced = at(dir, pick(1));
  write_file(replaced.string() + ".new", read_file(at(dir, pick(2))));
  fs::rename(replaced.string() + ".new", replaced);
  const fs::path renamed = at(dir, pick(3));
  fs::rename(renamed, renamed.parent_path() / ("renamed_" + renamed.filename().string()));
  fs::remove(at(dir, pick(4)));
  dir.write("added.prg", make_prg(0x0801, pattern_bytes(300, 77)));
  dir.write("newsub/extra.prg", make_prg(0x0801, pattern_bytes(120, 78)));
  fs::permissions(at(dir, pick(5)), fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::remove);
  fs::last_write_time(at(dir, pick(6)), fs::file_time_type::clock::now());
}

struct Lane {
  std::string title;
  std::vector<std::string> args;
  const char* threads;
  TempDir cached;
  TempDir plain;
  TempDir cache;
};

TEST(ScanCacheE2e, EveryRunEqualsAnUncachedRunThroughEveryChange) {
  Environment restore;
  struct Case {
    const char* title;
    CollectionKind kind;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"loose mix, dump", CollectionKind::LOOSE_MIX, {"-cc", "-d"}},
      {"damaged images, dump of subdirectories", CollectionKind::DAMAGED, {"-cc", "-d", "-s"}},
      {"subdirectories, identify", CollectionKind::SUBDIRS, {"-cc", "-i", "-s"}},
      {"database, rename with subdirectories", CollectionKind::DATABASE, {"-cc", "-r", "-s"}},
      {"database, identify", CollectionKind::DATABASE, {"-cc", "-i"}},
  };
  std::vector<std::unique_ptr<Lane>> lanes;
  uint32_t seed = 3;
  for (const Case& c : cases) {
    for (const char* threads : {"1", "8"}) {
      auto lane = std::make_unique<Lane>();
      lane->title = std::string(c.title) + ", " + threads + " threads";
      lane->args = c.args;
      lane->threads = threads;
      const Collection collection = make_collection(c.kind, seed, true);
      write_collection(lane->cached, collection);
      write_collection(lane->plain, collection);
      lanes.push_back(std::move(lane));
    }
    ++seed;
  }
  const auto round = [&lanes](const std::string& what) {
    for (const auto& lane : lanes) {
      const Outcome cached =
          run_in(lane->cached, lane->args, lane->threads, cache_dir_of(lane->cache));
      const Outcome plain = run_in(lane->plain, lane->args, lane->threads, "off");
      expect_same(cached, plain, lane->title + ", " + what);
      const std::vector<std::string> left = cache_entries(lane->cache);
      EXPECT_EQ(left.size(), 1U) << lane->title << ", " << what << ": one cache file, no other";
    }
  };

  wait_out_racy_window();
  round("first run");
  std::vector<std::string> first;
  for (const auto& lane : lanes) {
    const std::string bytes = read_file(the_cache_file(lane->cache));
    crc32_init_table();
    const FingerprintCache cache =
        FingerprintCache::parse(bytes, CacheIdentity{dir_prefix(lane->cached), TOOL_VERSION});
    EXPECT_TRUE(cache.valid()) << lane->title;
    EXPECT_GT(cache.size(), 0U) << lane->title;
    first.push_back(bytes);
  }
  round("second run, replayed");
  for (size_t i = 0; i < lanes.size(); ++i) {
    // A rename run moves files, so its second run meets other paths.
    if (lanes[i]->args[1] == "-r") continue;
    EXPECT_EQ(read_file(the_cache_file(lanes[i]->cache)), first[i])
        << lanes[i]->title << ": an unchanged collection leaves the cache as it was";
  }

  for (const auto& lane : lanes) {
    change_collection(lane->cached);
    change_collection(lane->plain);
  }
  wait_out_racy_window();
  // Changed just now, in place, its size and modification time put back.
  for (const auto& lane : lanes) {
    const std::vector<std::string> images = images_of(lane->cached);
    rewrite_in_place(at(lane->cached, images.back()));
    rewrite_in_place(at(lane->plain, images.back()));
  }
  round("after every kind of change");
  round("after every kind of change, again");
}

// A small collection whose files are old enough to be cached, with its uncached run.
struct Small {
  Small() {
    dir.write("a.prg", make_prg(0x0801, pattern_bytes(200, 1)));
    dir.write("b.prg", make_prg(0x0801, pattern_bytes(90, 2)));
    dir.write("sub/c.prg", make_prg(0x0801, pattern_bytes(40, 3)));
    wait_out_racy_window();
    plain = run_in(dir, ARGS, "1", "off");
  }
  const std::vector<std::string> ARGS = {"-cc", "-d", "-s"};
  TempDir dir;
  TempDir cache;
  Outcome plain;
};

std::string write_warning(const std::string& path, const std::string& reason) {
  return "Wrn: cannot write the fingerprint cache " + path + " (" + reason +
         "); the next run reads every file again\n";
}

// The uncached run's stderr with `line` just before "Done.".
std::string with_line_before_done(const std::string& err, const std::string& line) {
  const std::string done = done_text();
  return err.substr(0, err.size() - done.size()) + line + done;
}

TEST(ScanCacheE2e, DamagedCacheFilesAreIgnoredAndRebuilt) {
  Environment restore;
  Small s;
  const std::string cache_dir = cache_dir_of(s.cache);
  expect_same(run_in(s.dir, s.ARGS, "1", cache_dir), s.plain, "first run");
  const fs::path file = the_cache_file(s.cache);
  const std::string sound = read_file(file);
  ASSERT_GT(sound.size(), 40U);
  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t i = 0; i < sound.size(); i += 11) {
    std::string flipped = sound;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x21);
    damaged.emplace_back("byte " + std::to_string(i) + " flipped", flipped);
  }
  for (size_t length : {size_t{0}, size_t{1}, size_t{8}, sound.size() / 2, sound.size() - 1}) {
    damaged.emplace_back("cut at " + std::to_string(length), sound.substr(0, length));
  }
  for (const auto& [what, bytes] : damaged) {
    write_file(file, bytes);
    expect_same(run_in(s.dir, s.ARGS, "1", cache_dir), s.plain, what);
    EXPECT_EQ(read_file(file), sound) << what << ": rebuilt as it was";
  }
}

TEST(ScanCacheE2e, ACacheFileThatIsADirectoryIsReadAroundAndReported) {
  Environment restore;
  Small s;
  const std::string cache_dir = cache_dir_of(s.cache);
  (void)run_in(s.dir, s.ARGS, "1", cache_dir);
  const fs::path file = the_cache_file(s.cache);
  fs::remove(file);
  fs::create_directory(file);
  Outcome cached = run_in(s.dir, s.ARGS, "1", cache_dir);
  Outcome expected = s.plain;
  expected.err =
      with_line_before_done(s.plain.err, write_warning(file.string(), "not a regular file"));
  expect_same(cached, expected, "cache file is a directory");
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(ScanCacheE2e, ACacheDirectoryThatCannotBeMadeIsReportedOnceAndChangesNothingElse) {
  Environment restore;
  Small s;
  s.cache.write("plain-file", "x");
  // A directory below a regular file can never be made.
  const std::string cache_dir = cache_dir_of(s.cache) + "plain-file" + separator() + "quindle";
  const Outcome cached = run_in(s.dir, s.ARGS, "1", cache_dir);
  ASSERT_NE(cached.err.find("Wrn: cannot write the fingerprint cache " + cache_dir),
            std::string::npos)
      << cached.err;
  const size_t from = cached.err.find("Wrn: cannot write the fingerprint cache ");
  const std::string line = cached.err.substr(from, cached.err.find('\n', from) + 1 - from);
  // The reason is the directory's, not that of the file that could then not be made in it.
  EXPECT_NE(line.find("(cannot create " + cache_dir + ": "), std::string::npos) << line;
  Outcome expected = s.plain;
  expected.err = with_line_before_done(s.plain.err, line);
  expect_same(cached, expected, "no cache directory");
  // A run that only fingerprints ends on its progress marks: the warning takes a line of its own.
  const std::vector<std::string> plain_args = {"-cc", "-s"};
  Outcome fingerprinted = run_in(s.dir, plain_args, "1", "off");
  const Outcome fingerprinted_cached = run_in(s.dir, plain_args, "1", cache_dir);
  fingerprinted.err = with_line_before_done(fingerprinted.err, "\n" + line);
  expect_same(fingerprinted_cached, fingerprinted, "no cache directory, no dump");
}

// The cache is written while the run says its summary, and the collection report's file is
// made after it: both files whole, the messages those of an uncached run.
TEST(ScanCacheE2e, ARunWithACollectionReportWritesBothAndSaysAFailureBeforeDone) {
  Environment restore;
  Small s;
  TempDir reports;
  const std::string report = reports.path().string() + separator() + "dump.csv";
  std::vector<std::string> args = s.ARGS;
  args.push_back("--report=" + report);
  const Outcome plain = run_in(s.dir, args, "1", "off");
  const std::string plain_report = read_file(report);
  ASSERT_FALSE(plain_report.empty());
  for (const char* threads : {"1", "3"}) {
    fs::remove(report);
    TempDir cache;
    const Outcome first = run_in(s.dir, args, threads, cache_dir_of(cache));
    expect_same(first, plain, std::string("first run, threads ") + threads);
    EXPECT_EQ(read_file(report), plain_report) << threads;
    ASSERT_TRUE(fs::is_regular_file(the_cache_file(cache))) << threads;
    fs::remove(report);
    expect_same(run_in(s.dir, args, threads, cache_dir_of(cache)), plain,
                std::string("warm run, threads ") + threads);
    EXPECT_EQ(read_file(report), plain_report) << threads;
  }
  s.cache.write("plain-file", "x");
  const std::string unmade = cache_dir_of(s.cache) + "plain-file" + separator() + "quindle";
  fs::remove(report);
  const Outcome failed = run_in(s.dir, args, "3", unmade);
  const size_t from = failed.err.find("Wrn: cannot write the fingerprint cache " + unmade);
  ASSERT_NE(from, std::string::npos) << failed.err;
  Outcome expected = plain;
  expected.err = with_line_before_done(
      plain.err, failed.err.substr(from, failed.err.find('\n', from) + 1 - from));
  expect_same(failed, expected, "no cache directory, with a report");
  EXPECT_EQ(read_file(report), plain_report);
}

TEST(ScanCacheE2e, OffAndSingleFileRunsLeaveTheCacheAlone) {
  Environment restore;
  Small s;
  const std::string cache_dir = cache_dir_of(s.cache);
  (void)run_in(s.dir, {"-cc", "-d", "a.prg"}, "1", cache_dir);
  EXPECT_TRUE(cache_entries(s.cache).empty()) << "a single-file run";
  (void)run_in(s.dir, s.ARGS, "1", "off");
  EXPECT_TRUE(cache_entries(s.cache).empty()) << "QUINDLE_CACHE=off";
  // A cache directory that does not exist yet is made.
  const std::string deeper = cache_dir + "one" + separator() + "two";
  expect_same(run_in(s.dir, s.ARGS, "1", deeper), s.plain, "a new cache directory");
  EXPECT_EQ(cache_entries(s.cache).size(), 3U);  // one/, one/two/ and the file
}

TEST(ScanCacheE2e, TwoDumpRunsAtOnceLeaveOneWholeCache) {
  Environment restore;
  Small s;
  const std::string cache_dir = cache_dir_of(s.cache);
  set_environment("QUINDLE_THREADS", "1");
  set_environment("QUINDLE_CACHE", cache_dir.c_str());
  for (int round = 0; round < 4; ++round) {
    // A new file each round, so that both runs write the cache, side by side.
    s.dir.write("new" + std::to_string(round) + ".prg", make_prg(0x0801, pattern_bytes(10, 5)));
    std::vector<std::thread> runs;
    std::vector<ProcessResult> results(2);
    for (int i = 0; i < 2; ++i) {
      runs.emplace_back([&s, &results, i] { results[i] = run_quindle(s.dir, s.ARGS); });
    }
    for (std::thread& t : runs) t.join();
    for (const ProcessResult& r : results) {
      EXPECT_EQ(r.err.find("Wrn: cannot write"), std::string::npos) << r.err;
    }
    crc32_init_table();
    const FingerprintCache cache = FingerprintCache::parse(
        read_file(the_cache_file(s.cache)), CacheIdentity{dir_prefix(s.dir), TOOL_VERSION});
    EXPECT_TRUE(cache.valid()) << "round " << round;
    EXPECT_EQ(cache_entries(s.cache).size(), 1U) << "no temporary file is left";
  }
}

TEST(ScanCacheE2e, ALinkedUnreadableOrReadOnlyCacheGivesTheUncachedResults) {
  if (!on_posix()) GTEST_SKIP() << "symbolic links and permission bits are POSIX only";
  Environment restore;
  Small s;
  const std::string cache_dir = cache_dir_of(s.cache);
  (void)run_in(s.dir, s.ARGS, "1", cache_dir);
  const fs::path file = the_cache_file(s.cache);

  // A link to a sound cache file elsewhere is read through, and replaced by a file when written.
  TempDir elsewhere;
  const fs::path target = elsewhere.path() / "kept.cache";
  fs::rename(file, target);
  fs::create_symlink(target, file);
  expect_same(run_in(s.dir, s.ARGS, "1", cache_dir), s.plain, "cache file is a link");
  s.dir.write("d.prg", make_prg(0x0801, pattern_bytes(30, 4)));
  Outcome plain = run_in(s.dir, s.ARGS, "1", "off");
  expect_same(run_in(s.dir, s.ARGS, "1", cache_dir), plain, "cache file is a link, rewritten");

  if (!permissions_lock_out()) return;
  fs::permissions(file, fs::perms::none);
  expect_same(run_in(s.dir, s.ARGS, "1", cache_dir), plain, "unreadable cache file");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  wait_out_racy_window();
  (void)run_in(s.dir, s.ARGS, "1", cache_dir);
  fs::permissions(s.cache.path(), fs::perms::owner_read | fs::perms::owner_exec);
  s.dir.write("e.prg", make_prg(0x0801, pattern_bytes(31, 4)));
  wait_out_racy_window();
  plain = run_in(s.dir, s.ARGS, "1", "off");
  Outcome cached = run_in(s.dir, s.ARGS, "1", cache_dir);
  fs::permissions(s.cache.path(), fs::perms::owner_all);
  Outcome expected = plain;
  expected.err = with_line_before_done(
      plain.err, write_warning(file.string(), "cannot create a temporary file: Permission denied"));
  expect_same(cached, expected, "read-only cache directory");
}

// QUINDLE_CACHE naming a relative directory put the cache inside the collection, and the next
// scan with -s read it as part of the collection. Such a setting is said and passed over for the
// user's cache directory; a relative one that lies outside the collection is taken as it is.
TEST(ScanCacheE2e, ARelativeCacheDirectoryInsideTheCollectionIsNotUsed) {
  Environment restore;
  TempDir dir;
  dir.write("a.prg", make_prg(0x0801, pattern_bytes(100, 1)));
  wait_out_racy_window();  // so that the image is kept, and a cache file made where it is used
  TempDir user;
  TempDir elsewhere;
  // The user's cache directory, on either system.
  for (const char* name : {"XDG_CACHE_HOME", "LOCALAPPDATA"}) {
    set_environment(name, user.path().string().c_str());
  }
  struct Restore {
    ~Restore() {
      set_environment("XDG_CACHE_HOME", nullptr);
      set_environment("LOCALAPPDATA", nullptr);
    }
  } const restore_user;
  const std::vector<std::string> args = {"-cc", "-d", "-s"};
  const std::string default_dir = user.path().string() + separated("<S>quindle<S>");
  for (const std::string& inside :
       {std::string("cache"), separated(".<S>cache"), separated("sub<S>..<S>cache")}) {
    SCOPED_TRACE(inside);
    const Outcome r = run_in(dir, args, "1", inside);
    EXPECT_EQ(
        r.err.rfind("Warning: QUINDLE_CACHE=" + inside + " lies inside this collection, using " +
                        default_dir + "\n" + dump_banner(),
                    0),
        0u)
        << r.err;
    EXPECT_EQ(r.tree.count("cache/"), 0u) << "the cache was made inside the collection";
    EXPECT_TRUE(fs::is_directory(user.path() / "quindle"))
        << "the user's cache directory is used instead";
  }
  const std::string outside = separated("..<S>") + elsewhere.path().filename().string();
  const Outcome r = run_in(dir, args, "1", outside);
  EXPECT_EQ(r.err.rfind(dump_banner(), 0), 0u) << "no warning for a directory outside\n" << r.err;
  EXPECT_FALSE(the_cache_file(elsewhere).empty()) << "the setting is taken as it is";
}

}  // namespace
}  // namespace quindle::test
