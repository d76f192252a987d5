// The Win32 platform layer where Windows differs from POSIX: short-name matches, enumeration
// order, renames that must not replace, paths with either slash, the console key check,
// devices, and the CPUs of the process affinity mask.
// Before windows.h, which defines OUT as a macro.
#include "db/journal.h"
// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/platform.h"
#include "support/e2e.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;
using platform::DirEntry;
using platform::RenameResult;

platform::Platform& os() {
  return platform::native();
}

// The directory as the tool holds it: its path and a trailing separator.
std::string dir_of(const TempDir& dir) {
  return dir.path().string() + '\\';
}

std::vector<std::string> names(const std::optional<std::vector<DirEntry>>& entries) {
  std::vector<std::string> result;
  if (entries) {
    for (const DirEntry& e : *entries) result.push_back(e.name);
  }
  return result;
}

TEST(Win32Enumeration, PatternDoesNotMatchThroughTheShortName) {
  TempDir dir;
  // e.d64x has the short name E~1.D64 (or similar), which FindFirstFileA matches too.
  for (const char* name : {"a.d64", "B.D64", "e.d64x", "f.d64.bak", "g.t64"}) dir.write(name, "x");
  dir.make_dir("old.d64");
  const auto entries = os().list_directory(dir_of(dir), "*.D64");
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(names(entries), (std::vector<std::string>{"B.D64", "a.d64", "old.d64"}))
      << "a long name that does not end in .D64 was listed";
  for (const DirEntry& e : *entries) {
    EXPECT_EQ(e.kind == platform::EntryKind::DIRECTORY, e.name == "old.d64")
        << e.name << ": wrong directory flag";
  }
}

TEST(Win32Enumeration, OrderIsByteOrderAsOnPosix) {
  TempDir dir;
  // Created out of order; NTFS would give them in its own case-insensitive collation.
  for (const char* name : {"b.prg", "_x.prg", "Z.prg", "a1.prg", "A.prg", "[.prg", "0.prg"}) {
    dir.write(name, "x");
  }
  dir.make_dir("sub");
  EXPECT_EQ(
      names(os().list_directory(dir_of(dir), "*.PRG")),
      (std::vector<std::string>{"0.prg", "A.prg", "Z.prg", "[.prg", "_x.prg", "a1.prg", "b.prg"}));
  EXPECT_EQ(names(os().list_directory(dir_of(dir), "*.*")),
            (std::vector<std::string>{"0.prg", "A.prg", "Z.prg", "[.prg", "_x.prg", "a1.prg",
                                      "b.prg", "sub"}))
      << "\".\" and \"..\" must never be listed";
}

TEST(Win32Enumeration, EmptyAndMissingDirectories) {
  TempDir dir;
  const auto empty = os().list_directory(dir_of(dir), "*.D64");
  ASSERT_TRUE(empty.has_value()) << "a readable directory without a match is an empty list";
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(os().list_directory(dir_of(dir) + "missing\\", "*.D64").has_value());
}

TEST(Win32Rename, NeverReplacesAnExistingFile) {
  struct Case {
    const char* target;
    RenameResult::Kind expected;
  };
  const Case cases[] = {
      {"Alpha.d64", RenameResult::TARGET_EXISTS},
      {"ALPHA.D64", RenameResult::TARGET_EXISTS},  // differs from the existing name only in case
      {"nodir\\Alpha.d64", RenameResult::FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    dir.write("x.d64", "new");
    dir.write("Alpha.d64", "old");
    const InDirectory in_collection(dir.path());
    const platform::BaseDirectory base = os().open_base_directory();
    EXPECT_EQ(os().rename_in(base, "x.d64", c.target), c.expected);
    EXPECT_EQ(dir.read("x.d64"), to_bytes("new")) << "the source was lost";
    EXPECT_EQ(dir.read("Alpha.d64"), to_bytes("old")) << "the existing file was overwritten";
  }
  TempDir dir;
  dir.write("x.d64", "new");
  dir.make_dir("ren");
  const InDirectory in_collection(dir.path());
  const platform::BaseDirectory base = os().open_base_directory();
  ASSERT_EQ(os().rename_in(base, "x.d64", "ren\\Alpha (Beta).d64"), RenameResult::OK);
  EXPECT_EQ(dir.read("ren/Alpha (Beta).d64"), to_bytes("new"));
  EXPECT_FALSE(os().entry_exists_in(base, "x.d64"));
}

TEST(Win32Rename, OntoItselfIsAnExistingTargetButACaseChangeRenames) {
  TempDir dir;
  dir.write("x.d64", "image");
  dir.make_dir("sub");
  const InDirectory in_collection(dir.path());
  const platform::BaseDirectory base = os().open_base_directory();
  EXPECT_EQ(os().rename_in(base, "x.d64", "x.d64"), RenameResult::TARGET_EXISTS)
      << "a rename onto the file itself reported success";
  // Other spellings of it are no paths below the base: refused, nothing moved.
  for (const char* to : {"sub\\..\\x.d64", ".\\x.d64"}) {
    SCOPED_TRACE(to);
    const RenameResult moved = os().rename_in(base, "x.d64", to);
    EXPECT_EQ(moved, RenameResult::FAILED);
    EXPECT_EQ(moved.error, EINVAL);
  }
  // (Wine keeps the old letters on its case-sensitive disk; Windows takes the new ones.)
  ASSERT_EQ(os().rename_in(base, "x.d64", "X.D64"), RenameResult::OK);
  EXPECT_EQ(names(os().list_directory(dir_of(dir), "*.D64")).size(), 1u);
  EXPECT_EQ(dir.read("X.D64"), to_bytes("image"));
}

TEST(Win32Rename, ReplaceFileReplaces) {
  TempDir dir;
  dir.write("C64have.tmp", "new");
  dir.write("C64have.dat", "old");
  const std::string base = dir_of(dir);
  ASSERT_TRUE(os().replace_file(base + "C64have.tmp", base + "C64have.dat"));
  EXPECT_EQ(dir.read("C64have.dat"), to_bytes("new"));
  EXPECT_FALSE(os().entry_exists(base + "C64have.tmp"));
}

TEST(Win32Subdirectory, AFileOfTheNameCountsAsExisting) {
  TempDir dir;
  dir.write("ren", "a file, not a directory");
  const std::string base = dir_of(dir);
  for (const char* name : {"ren", "REN"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(os().entry_exists(base + name)) << "the file named ren went unseen";
    EXPECT_FALSE(os().make_directory(base + name)) << "CreateDirectoryA on an existing file";
  }
  dir.write("x.d64", "image");
  {
    const InDirectory in_collection(dir.path());
    const platform::BaseDirectory collection = os().open_base_directory();
    EXPECT_NE(os().rename_in(collection, "x.d64", "ren\\Alpha.d64"), RenameResult::OK);
  }
  EXPECT_EQ(dir.read("ren"), to_bytes("a file, not a directory"));
  EXPECT_EQ(dir.read("x.d64"), to_bytes("image"));

  EXPECT_FALSE(os().entry_exists(base + "dupes"));
  ASSERT_TRUE(os().make_directory(base + "dupes"));
  EXPECT_TRUE(os().entry_exists(base + "dupes"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "dupes"));
}

TEST(Win32Paths, DirectoryPartFindsEitherSlash) {
  struct Case {
    const char* path;
    size_t length;
  };
  const Case cases[] = {
      {"C:\\games\\x.d64", 9},
      {"C:/games/x.d64", 9},
      {"C:\\games/sub\\x.d64", 13},
      {"C:/games\\sub/x.d64", 13},
      {"x.d64", 0},
      {"C:x.d64", 2},
      {".\\x.d64", 2},
      {"\\\\server\\share\\x.d64", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::directory_part_length(c.path), c.length);
  }
  EXPECT_EQ(platform::path_separator(), '\\');
}

TEST(Win32Paths, CurrentDirectoryHasNoTrailingSeparator) {
  char before[MAX_PATH + 1];
  ASSERT_NE(GetCurrentDirectoryA(sizeof before, before), 0u);
  EXPECT_EQ(os().current_directory(), std::optional<std::string>(before));
  // At a drive's root Windows reports "C:\": the separator is the caller's to add.
  ASSERT_NE(SetCurrentDirectoryA("C:\\"), 0);
  const auto root = os().current_directory();
  SetCurrentDirectoryA(before);
  EXPECT_EQ(root, std::optional<std::string>("C:"));
}

TEST(Win32Files, SourcesRefuseDirectoriesAndReadPast4GiB) {
  TempDir dir;
  dir.make_dir("old.d64");
  dir.write("x.prg", "abcde");
  const std::string base = dir_of(dir);
  EXPECT_EQ(os().open_file_source(base + "old.d64"), nullptr)
      << "a directory was opened as a byte source";
  const auto source = os().open_file_source(base + "x.prg");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->size(), 5);
  uint8_t buf[8] = {};
  EXPECT_EQ(source->read_at(1, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), 4), "bcde");
  // An offset beyond 4 GiB must not wrap round to the start of the file.
  EXPECT_EQ(source->read_at(uint64_t{5} << 30, buf, sizeof buf), 0u)
      << "offsets were cut to 32 bits";
}

TEST(Win32Console, NoKeyIsPendingWithoutAConsole) {
  FreeConsole();  // ctest gives this process pipes, not a console; make sure of it
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(os().key_pending());
  os().begin_key_watch();
  EXPECT_FALSE(os().key_pending());
  EXPECT_FALSE(os().stop_signalled());
  EXPECT_EQ(os().stop_signal_number(), 0);
  EXPECT_FALSE(platform::stop_requested(platform::current()));
  os().end_key_watch();
}

TEST(Win32Console, ScanWithoutAConsoleIsNeverCancelled) {
  // The harness starts quindle without a console: every pattern's files must be processed.
  TempDir dir;
  dir.write("x.prg", "abc");
  dir.write("y.tap", "abc");
  const std::vector<std::string> args = {"-cc", "-d"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, "x.prg;;;;;001;352441C2\ny.tap;;;;;001;352441C2\n") << describe(dir, args, r);
  EXPECT_EQ(r.err.find("User cancelled"), std::string::npos) << describe(dir, args, r);
}

TEST(Win32CodePage, NamesOutsideTheAnsiCodePageAreFound) {
  // The manifest makes the ANSI functions speak UTF-8: a name no 8-bit code page holds
  // (Cyrillic, Greek and a euro sign together) is found, read and printed as UTF-8.
  TempDir dir;
  const std::string name = "\xD0\x96\xCE\xA9\xE2\x82\xAC.prg";
  {
    std::ofstream out(dir.path() / fs::path(std::u8string(name.begin(), name.end())),
                      std::ios::binary);
    out << "abc";
  }
  const std::vector<std::string> args = {"-cc", "-d"};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, name + ";;;;;001;352441C2\n") << "the name was skipped or mangled\n"
                                                << describe(dir, args, r);
}

TEST(Win32CodePage, EnumeratedNamesOpenAndRename) {
  // This test executable carries the same manifest: names come and go as UTF-8.
  TempDir dir;
  const std::string name = "\xD0\x96\xCE\xA9\xE2\x82\xAC.d64";
  {
    std::ofstream out(dir.path() / fs::path(std::u8string(name.begin(), name.end())),
                      std::ios::binary);
    out << "abc";
  }
  const std::string base = dir_of(dir);
  ASSERT_EQ(names(os().list_directory(base, "*.D64")), std::vector<std::string>{name});
  EXPECT_NE(os().open_file_source(base + name), nullptr) << "an enumerated name cannot be opened";
  const std::string renamed = "\xC3\x84lpha.d64";
  const InDirectory in_collection(dir.path());
  const platform::BaseDirectory collection = os().open_base_directory();
  ASSERT_EQ(os().rename_in(collection, name, renamed), RenameResult::OK);
  EXPECT_TRUE(fs::exists(dir.path() / fs::path(std::u8string(renamed.begin(), renamed.end()))))
      << "the new name was not written as UTF-8";
}

TEST(Win32StatEntry, ADeviceIsNoRegularFile) {
  const std::optional<platform::FileStat> stat = os().stat_entry("NUL");
  EXPECT_FALSE(stat && stat->kind == platform::EntryKind::FILE);
}

// Restores the process affinity mask when it goes.
class AffinityRestorer {
 public:
  AffinityRestorer() {
    DWORD_PTR system = 0;
    saved_ok_ = GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system) != 0;
  }
  ~AffinityRestorer() {
    if (saved_ok_) SetProcessAffinityMask(GetCurrentProcess(), saved_);
  }
  AffinityRestorer(const AffinityRestorer&) = delete;
  AffinityRestorer& operator=(const AffinityRestorer&) = delete;
  DWORD_PTR saved() const { return saved_; }

 private:
  DWORD_PTR saved_ = 0;
  bool saved_ok_ = false;
};

TEST(Win32UsableCpuCount, FollowsTheProcessAffinityMask) {
  AffinityRestorer restore;
  const DWORD_PTR mask = restore.saved();
  ASSERT_NE(mask, 0u);
  EXPECT_EQ(os().usable_cpu_count(), static_cast<unsigned>(std::popcount(mask)));
  const DWORD_PTR lowest = mask & (~mask + 1);
  if (SetProcessAffinityMask(GetCurrentProcess(), lowest) == 0) {
    GTEST_SKIP() << "the affinity mask cannot be set here";
  }
  EXPECT_EQ(os().usable_cpu_count(), 1u);
  // A process started now inherits the mask, and its default thread count follows it.
  TempDir dir;
  set_environment("QUINDLE_THREADS", "x");
  const ProcessResult r = run_quindle(dir, {"-cc"});
  set_environment("QUINDLE_THREADS", nullptr);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "Warning: QUINDLE_THREADS=x is not a positive number, using 1 thread\n");
}

}  // namespace
}  // namespace quindle::test

namespace quindle::test {
namespace {

// The journal on Windows: paths with the separator as it is, names escaped only for control
// characters (which Windows names cannot hold); a journal of the version that doubled every
// separator reads as before.
TEST(Win32Journal, SeparatorsStandAsTheyAre) {
  EXPECT_EQ(escape_journal_name("sub\\ren\\Alpha (Beta).prg"), "sub\\ren\\Alpha (Beta).prg");
  JournalEntry entry{
      "20261225T031638Z-1", 12, MoveKind::REN, "sub\\a.prg", "sub\\ren\\Alpha.prg", 3, 4};
  EXPECT_EQ(journal_line(entry),
            "20261225T031638Z-1\t12\tren\tsub\\a.prg\tsub\\ren\\Alpha.prg\t3\t4\n");
  for (const std::string& written : {std::string("sub\\a.prg\tsub\\ren\\Alpha.prg"),
                                     std::string("sub\\\\a.prg\tsub\\\\ren\\\\Alpha.prg"),
                                     std::string("sub/a.prg\tsub/ren/Alpha.prg")}) {
    SCOPED_TRACE(written);
    const ParsedLine parsed =
        parse_journal_line("20261225T031638Z-1\t12\tren\t" + written + "\t3\t4");
    ASSERT_TRUE(parsed.entry.has_value()) << (parsed.why ? parsed.why : "");
    EXPECT_EQ(parsed.entry->from.find("\\\\"), std::string::npos) << "one separator, not two";
  }
}

// Makes `link` a junction to the directory `target` (absolute); false where the file system or
// Wine cannot make one.
bool make_junction(const fs::path& link, const fs::path& target) {
  fs::create_directory(link);
  HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  std::vector<char> buffer(16 * 1024, 0);
  auto* header = reinterpret_cast<uint32_t*>(buffer.data());
  header[0] = IO_REPARSE_TAG_MOUNT_POINT;
  auto* fields = reinterpret_cast<uint16_t*>(buffer.data() + 8);
  const uint16_t substitute_bytes = static_cast<uint16_t>(substitute.size() * 2);
  const uint16_t print_bytes = static_cast<uint16_t>(print.size() * 2);
  fields[0] = 0;
  fields[1] = substitute_bytes;
  fields[2] = static_cast<uint16_t>(substitute_bytes + 2);
  fields[3] = print_bytes;
  char* names = buffer.data() + 16;
  std::memcpy(names, substitute.data(), substitute_bytes);
  std::memcpy(names + substitute_bytes + 2, print.data(), print_bytes);
  const uint16_t data_length = static_cast<uint16_t>(8 + substitute_bytes + 2 + print_bytes + 2);
  reinterpret_cast<uint16_t*>(buffer.data() + 4)[0] = data_length;
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), data_length + 8,
                                    nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  return made != 0 &&
         (GetFileAttributesW(link.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction in the collection leading out of it: nothing is made, moved or written through it;
// one leading to a place inside is followed.
TEST(Win32Confinement, JunctionsAreFollowedOnlyInsideTheCollection) {
  TempDir root;
  root.make_dir("coll/inner");
  root.make_dir("outside");
  root.write("coll/a.prg", "a");
  const fs::path coll = root.path() / "coll";
  if (!make_junction(coll / "out", root.path() / "outside") ||
      !make_junction(coll / "in", coll / "inner")) {
    GTEST_SKIP() << "no junction can be made here (Wine 8 makes none)";
  }
  const fs::path previous = fs::current_path();
  fs::current_path(coll);
  {
    const platform::BaseDirectory base = os().open_base_directory();
    EXPECT_EQ(os().place_in(base, "out\\ren", true).kind, platform::Placement::OUTSIDE);
    EXPECT_FALSE(os().make_directory_in(base, "out\\ren"));
    EXPECT_EQ(errno, platform::LEADS_OUT);
    EXPECT_NE(os().rename_in(base, "a.prg", "out\\a.prg"), RenameResult::OK);
    EXPECT_EQ(os().append_line_in(base, "out\\C64ren.log", "line\n"), platform::LEADS_OUT);
    const platform::Placement inner = os().place_in(base, "in\\ren", true);
    EXPECT_EQ(inner.kind, platform::Placement::INSIDE);
    EXPECT_EQ(inner.path, "inner\\ren");
    EXPECT_TRUE(os().make_directory_in(base, "in\\ren"));
  }
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_empty(root.path() / "outside")) << "something was made outside";
  EXPECT_TRUE(fs::is_directory(coll / "inner" / "ren"));
  EXPECT_TRUE(fs::exists(coll / "a.prg"));
}

}  // namespace
}  // namespace quindle::test
