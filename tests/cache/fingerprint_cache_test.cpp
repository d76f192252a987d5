// The fingerprint cache over files held in memory: a hit gives back exactly what the fingerprint
// step gave and opens nothing; any change of the key, a racy or an uncacheable result, and any
// damage to the cache file make the step read the file again.
#include "cache/fingerprint_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "image/factory.h"
#include "image/image.h"
#include "scan/crc32.h"
#include "support/d64_builder.h"
#include "support/e2e.h"
#include "support/forwarding.h"
#include "support/program_builders.h"
#include "support/zip_builder.h"

namespace quindle::test {
namespace {

const SystemProfile PROFILE{"C64.dat", "C64have.dat", "C64miss.txt", &create_image,
                            extension_table};
const std::string BASE = "/coll/";
const CacheIdentity IDENTITY{BASE, kToolVersion};
const FingerprintCache NONE;  // an empty cache: every file is read, and its stat taken
constexpr int64_t LONG_AGO = int64_t{1'000'000'000} * 1'000'000'000;  // 2001

// Files in memory with a stat each; counts what opens them. A read can be made to fail.
class StatFiles final : public NoFileSystem {
 public:
  struct File {
    Bytes bytes;
    platform::FileStat stat;
  };
  std::map<std::string, File> files;
  int opens = 0;
  bool fail_reads = false;

  void put(const std::string& path, const Bytes& bytes, uint64_t file_id) {
    platform::FileStat stat;
    stat.kind = platform::EntryKind::FILE;
    stat.device = 7;
    stat.file_id = file_id;
    stat.size = static_cast<int64_t>(bytes.size());
    stat.modified_ns = LONG_AGO;
    stat.changed_ns = LONG_AGO + 5;
    files[path] = File{bytes, stat};
  }
  std::optional<platform::FileStat> stat_entry(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second.stat;
  }
  std::unique_ptr<ByteSource> open_file_source(const std::string& path) override {
    ++opens;
    const auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return std::make_unique<MemorySource>(
        ByteView(it->second.bytes.data(), it->second.bytes.size()));
  }
  platform::WholeFileRead read_whole_file(const std::string& path,
                                          const platform::WholeFileAllocator& allocate) override {
    ++opens;
    platform::WholeFileRead read;
    const auto it = files.find(path);
    if (it == files.end()) return read;
    read.opened = true;
    read.size = static_cast<int64_t>(it->second.bytes.size());
    uint8_t* buffer = allocate(it->second.bytes.size());
    if (buffer == nullptr) return read;
    read.allocated = true;
    const size_t got = fail_reads ? it->second.bytes.size() / 2 : it->second.bytes.size();
    std::copy_n(it->second.bytes.begin(), got, buffer);
    read.got = got;
    return read;
  }
  bool entry_exists(const std::string& path) override { return files.count(path) != 0; }
};

ImageFingerprint scan(StatFiles& disk, const std::string& name, const FingerprintCache* cache) {
  ScanContext context(PROFILE, disk);
  context.cache = cache;
  platform::DirEntry entry;
  entry.name = name;
  return fingerprint_image(entry, &BASE, context);
}

// What the emit step shows of a result.
void expect_same_result(const ImageFingerprint& got, const ImageFingerprint& want,
                        const std::string& what) {
  EXPECT_EQ(got.fingerprint, want.fingerprint) << what;
  EXPECT_EQ(got.file_count, want.file_count) << what;
  EXPECT_EQ(got.opened, want.opened) << what;
  EXPECT_EQ(got.damaged, want.damaged) << what;
  EXPECT_EQ(got.bytes, want.bytes) << what;
  EXPECT_EQ(got.status, want.status) << what;
  EXPECT_EQ(got.unextracted_fingerprint, want.unextracted_fingerprint) << what;
  EXPECT_EQ(got.messages, want.messages) << what;
  EXPECT_EQ(got.name, want.name) << what;
  EXPECT_EQ(got.path, want.path) << what;
}

// A collection whose results carry messages of both streams, a no-reader status, an empty image
// and a damaged one, and its cache after one scan.
struct Fixture {
  Fixture() {
    crc32_init_table();
    const Bytes prg = make_prg(0x0801, pattern_bytes(200, 1));
    ZipSpec layout;
    ZipMemberSpec damaged = member("short.prg", prg);
    damaged.uncompressed_size = static_cast<uint32_t>(prg.size() + 100);
    layout.members = {member("GAME", prg), damaged, member("late.prg", prg)};
    disk.put(BASE + "x.zip", build_zip(layout), 1);
    disk.put(BASE + "a.prg", prg, 2);
    disk.put(BASE + "empty.prg", {}, 3);
    ZipSpec nested;
    nested.members = {member("a.prg", prg), member("inner.zip", build_zip(layout))};
    disk.put(BASE + "nested.zip", build_zip(nested), 4);
    disk.put(BASE + "sub/b.prg", make_prg(0x0801, pattern_bytes(50, 9)), 5);
    disk.put(BASE + "unix.zip", unix_zip(), 6);
    D64Builder links_to_bam;
    const auto chain = links_to_bam.add_file("BAD", make_prg(0x0801, pattern_bytes(600, 3)));
    links_to_bam.link(chain[0], {18, 0});
    disk.put(BASE + "bad.d64", links_to_bam.build(), 7);
    CacheBuilder builder(IDENTITY, NONE);
    for (const std::string& name : NAMES) {
      fresh[name] = scan(disk, name, nullptr);
      ImageFingerprint seen = scan(disk, name, &NONE);  // takes the stat
      builder.add(seen);
    }
    bytes = builder.serialize(false);
  }
  // An archive of a member made on Unix (refused unread before: a second fingerprint) and a
  // member whose stored CRC is wrong (a warning).
  static Bytes unix_zip() {
    ZipMemberSpec made_on_unix = member("u.prg", make_prg(0x0801, pattern_bytes(300, 4)));
    made_on_unix.method = kDeflated;
    made_on_unix.os_needed = 3;
    ZipMemberSpec wrong_crc = member("w.prg", make_prg(0x0801, pattern_bytes(30, 5)));
    wrong_crc.crc = 0x12345678;
    ZipSpec layout;
    layout.members = {made_on_unix, wrong_crc};
    return build_zip(layout);
  }
  const std::vector<std::string> NAMES = {"x.zip",     "a.prg",    "empty.prg", "nested.zip",
                                          "sub/b.prg", "unix.zip", "bad.d64"};
  StatFiles disk;
  std::map<std::string, ImageFingerprint> fresh;
  std::string bytes;
};

TEST(FingerprintCache, HitReplaysTheWholeResultWithoutOpeningTheFile) {
  Fixture f;
  const FingerprintCache cache = FingerprintCache::parse(f.bytes, IDENTITY);
  ASSERT_TRUE(cache.valid());
  EXPECT_EQ(cache.size(), f.NAMES.size());
  EXPECT_FALSE(f.fresh["x.zip"].messages.empty());
  EXPECT_EQ(f.fresh["nested.zip"].status, IMAGE_NO_READER);
  EXPECT_EQ(f.fresh["unix.zip"].unextracted_fingerprint.size(), 2U);
  EXPECT_EQ(f.fresh["unix.zip"].messages.size(), 1U) << "the damaged member's warning";
  EXPECT_TRUE(f.fresh["bad.d64"].damaged);
  for (const std::string& name : f.NAMES) {
    const int opens = f.disk.opens;
    const ImageFingerprint hit = scan(f.disk, name, &cache);
    EXPECT_TRUE(hit.from_cache) << name;
    EXPECT_EQ(f.disk.opens, opens) << name;
    expect_same_result(hit, f.fresh[name], name);
  }
}

TEST(FingerprintCache, EveryKeyFieldMustMatch) {
  struct Change {
    const char* what;
    void (*apply)(platform::FileStat&);
  };
  const std::vector<Change> changes = {
      {"device", [](platform::FileStat& s) { ++s.device; }},
      {"file id", [](platform::FileStat& s) { ++s.file_id; }},
      {"size", [](platform::FileStat& s) { ++s.size; }},
      {"modification time", [](platform::FileStat& s) { ++s.modified_ns; }},
      {"change time", [](platform::FileStat& s) { ++s.changed_ns; }},
  };
  for (const Change& change : changes) {
    Fixture f;
    const FingerprintCache cache = FingerprintCache::parse(f.bytes, IDENTITY);
    // New content behind the changed key: a stale hit would show the old result.
    StatFiles::File& file = f.disk.files[BASE + "a.prg"];
    file.bytes = make_prg(0x0801, pattern_bytes(200, 2));
    change.apply(file.stat);
    const int opens = f.disk.opens;
    const ImageFingerprint got = scan(f.disk, "a.prg", &cache);
    EXPECT_FALSE(got.from_cache) << change.what;
    EXPECT_EQ(f.disk.opens, opens + 1) << change.what;
    expect_same_result(got, scan(f.disk, "a.prg", nullptr), change.what);
  }
  // An entry belongs to its path: the same file under another name is read again.
  Fixture f;
  const FingerprintCache cache = FingerprintCache::parse(f.bytes, IDENTITY);
  f.disk.files[BASE + "moved.prg"] = f.disk.files[BASE + "a.prg"];
  EXPECT_FALSE(scan(f.disk, "moved.prg", &cache).from_cache);
  // Outside the base directory nothing is looked up.
  const std::string other = "/elsewhere/";
  f.disk.files[other + "a.prg"] = f.disk.files[BASE + "a.prg"];
  ScanContext context(PROFILE, f.disk);
  context.cache = &cache;
  platform::DirEntry entry;
  entry.name = "a.prg";
  EXPECT_FALSE(fingerprint_image(entry, &other, context).from_cache);
}

TEST(FingerprintCache, StoresOnlyResultsOutsideTheRacyWindowThatDependOnTheFileAlone) {
  Fixture f;
  const ImageFingerprint settled = scan(f.disk, "a.prg", &NONE);
  ASSERT_TRUE(settled.stat.has_value());
  struct Case {
    const char* what;
    int64_t modified_before_start;  // ns before the step began
    int64_t changed_before_start;
    bool cacheable;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"settled", CACHE_RACY_WINDOW_NS + 1, CACHE_RACY_WINDOW_NS + 1, true, true},
      {"modified within the window", CACHE_RACY_WINDOW_NS, CACHE_RACY_WINDOW_NS + 1, true, false},
      {"changed within the window", CACHE_RACY_WINDOW_NS + 1, CACHE_RACY_WINDOW_NS - 1, true,
       false},
      {"changed after the start", CACHE_RACY_WINDOW_NS + 1, -5, true, false},
      {"shaped by more than the file", CACHE_RACY_WINDOW_NS + 1, CACHE_RACY_WINDOW_NS + 1, false,
       false},
  };
  for (const Case& c : cases) {
    ImageFingerprint image = settled;
    image.stat->modified_ns = image.started_ns - c.modified_before_start;
    image.stat->changed_ns = image.started_ns - c.changed_before_start;
    image.cacheable = c.cacheable;
    CacheBuilder builder(IDENTITY, NONE);
    builder.add(image);
    EXPECT_EQ(builder.stored(), c.stored ? 1U : 0U) << c.what;
  }

  // What the fingerprint step itself marks uncacheable: a short read, a file that cannot be
  // opened (a loose one or an archive).
  f.disk.fail_reads = true;
  EXPECT_FALSE(scan(f.disk, "a.prg", &NONE).cacheable);
  f.disk.fail_reads = false;
  EXPECT_TRUE(scan(f.disk, "a.prg", &NONE).cacheable);
  for (const char* missing : {"gone.prg", "gone.zip"}) {
    const ImageFingerprint image = scan(f.disk, missing, &NONE);
    EXPECT_FALSE(image.cacheable) << missing;
    EXPECT_FALSE(image.stat.has_value()) << missing;
  }
}

TEST(FingerprintCache, UnmetEntriesGoUnlessTheScanWasCut) {
  Fixture f;
  const FingerprintCache old = FingerprintCache::parse(f.bytes, IDENTITY);
  CacheBuilder builder(IDENTITY, old);
  builder.add(scan(f.disk, "a.prg", &old));
  EXPECT_TRUE(builder.same_as_old(true));
  EXPECT_FALSE(builder.same_as_old(false));
  EXPECT_EQ(FingerprintCache::parse(builder.serialize(false), IDENTITY).size(), 1U);
  const FingerprintCache kept = FingerprintCache::parse(builder.serialize(true), IDENTITY);
  EXPECT_EQ(kept.size(), f.NAMES.size());
  for (const std::string& name : f.NAMES) {
    expect_same_result(scan(f.disk, name, &kept), f.fresh[name], name);
  }

  // Every path met again as a hit: the same cache.
  CacheBuilder again(IDENTITY, old);
  for (const std::string& name : f.NAMES) again.add(scan(f.disk, name, &old));
  EXPECT_TRUE(again.same_as_old(false));
  EXPECT_EQ(again.serialize(false), f.bytes);
  // A miss makes it another.
  f.disk.files[BASE + "a.prg"].stat.changed_ns += 1;
  CacheBuilder changed(IDENTITY, old);
  for (const std::string& name : f.NAMES) changed.add(scan(f.disk, name, &old));
  EXPECT_FALSE(changed.same_as_old(false));
}

// The cache file with its check value made right again after an edit.
std::string with_check(std::string bytes) {
  bytes.resize(bytes.size() - 4);
  const uint32_t crc =
      crc32_update_bytewise(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, 0);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return bytes;
}

TEST(FingerprintCache, AnotherIdentityOrAMalformedFileIsIgnoredWhole) {
  Fixture f;
  ASSERT_TRUE(FingerprintCache::parse(f.bytes, IDENTITY).valid());
  EXPECT_FALSE(FingerprintCache::parse(f.bytes, CacheIdentity{"/other/", kToolVersion}).valid());
  EXPECT_FALSE(FingerprintCache::parse(f.bytes, CacheIdentity{BASE, "1.3h"}).valid());
  std::string version = f.bytes;
  version[8] = static_cast<char>(version[8] + 1);  // the fingerprint format version
  EXPECT_FALSE(FingerprintCache::parse(with_check(version), IDENTITY).valid());

  // Damage that the check value does not catch (a file made to pass it) is caught field by
  // field: an entry count beyond the entries, an entry length past the end, a path twice.
  const size_t count_at = 8 + 4 + 4 + 4 + 4 + BASE.size();
  std::string count = f.bytes;
  count[count_at] = static_cast<char>(count[count_at] + 1);
  EXPECT_FALSE(FingerprintCache::parse(with_check(count), IDENTITY).valid());
  std::string length = f.bytes;
  length.replace(count_at + 4, 4, "\xFF\xFF\xFF\x0F");  // 2^28 - 1
  EXPECT_FALSE(FingerprintCache::parse(with_check(length), IDENTITY).valid());
  CacheBuilder twice(IDENTITY, NONE);
  twice.add(scan(f.disk, "a.prg", &NONE));
  const std::string one = twice.serialize(false);
  const size_t entry_at = count_at + 4;
  std::string doubled =
      one.substr(0, one.size() - 4) + one.substr(entry_at, one.size() - 4 - entry_at);
  doubled[count_at] = 2;
  doubled += "....";
  EXPECT_FALSE(FingerprintCache::parse(with_check(doubled), IDENTITY).valid());
  EXPECT_TRUE(FingerprintCache::parse(one, IDENTITY).valid());

  // The count of the second fingerprint's values, past what the entry holds.
  CacheBuilder second(IDENTITY, NONE);
  second.add(scan(f.disk, "unix.zip", &NONE));
  const std::string unix = second.serialize(false);
  ASSERT_TRUE(FingerprintCache::parse(unix, IDENTITY).valid());
  // It follows the values of the first, four bytes each, little-endian.
  std::string values_of_first;
  for (const uint32_t value : f.fresh["unix.zip"].fingerprint) {
    for (int i = 0; i < 4; ++i) values_of_first.push_back(static_cast<char>(value >> (8 * i)));
  }
  const size_t first_at = unix.find(values_of_first);
  ASSERT_NE(first_at, std::string::npos);
  const size_t unextracted_at = first_at + values_of_first.size();
  ASSERT_EQ(unix[unextracted_at], 2) << "not the count of the second fingerprint";
  for (const char wrong : {'\x03', '\x01', '\xFF'}) {
    std::string values = unix;
    values[unextracted_at] = wrong;
    EXPECT_FALSE(FingerprintCache::parse(with_check(values), IDENTITY).valid()) << int{wrong};
  }
}

TEST(FingerprintCache, AnyFlippedByteOrTruncationGivesTheUncachedResults) {
  Fixture f;
  const auto check = [&f](const std::string& bytes, const std::string& what) {
    const FingerprintCache cache = FingerprintCache::parse(bytes, IDENTITY);
    EXPECT_FALSE(cache.valid()) << what;
    for (const std::string& name : f.NAMES) {
      expect_same_result(scan(f.disk, name, &cache), f.fresh[name], what + " " + name);
    }
  };
  for (size_t i = 0; i < f.bytes.size(); ++i) {
    std::string flipped = f.bytes;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    check(flipped, "byte " + std::to_string(i) + " flipped");
  }
  for (size_t length = 0; length < f.bytes.size(); ++length) {
    check(f.bytes.substr(0, length), "cut at " + std::to_string(length));
  }
}

}  // namespace
}  // namespace quindle::test
