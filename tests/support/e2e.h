// End-to-end harness: a fresh temporary directory per test, the built quindle run there with
// stdin from the null device, and its streams and the resulting tree compared byte for byte.
#pragma once

// Defined in a build with AddressSanitizer, whose allocator aborts instead of failing on a
// refused huge allocation unless told otherwise.
#if defined(__SANITIZE_ADDRESS__)
#define QUINDLE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUINDLE_TEST_ASAN 1
#endif
#endif

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/process.h"

namespace quindle::test {

using Bytes = std::vector<uint8_t>;

inline Bytes to_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
inline std::string from_bytes(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// The rename journal a rename run writes beside the have file.
inline const std::string JOURNAL_NAME = "C64ren.log";
// A journal's text with what differs from run to run (the run ids, the files' modification
// times) written as RUN and TIME: "RUN\t3\tren\tx.prg\tren/Alpha.prg\t12\tTIME\n".
std::string normalized_journal(const std::string& text);
// One move of a rename run as its journal line says it, with "<S>" where quindle puts its
// separator into a path; a directory the run made is {0, "mkdir", path, "", 0}.
struct JournalMove {
  unsigned record;
  std::string kind;  // "ren", "dupes", "here", "undo", "mkdir"
  std::string from;
  std::string to;
  size_t size;
};
// The normalized journal of these moves, with this platform's separator in the paths.
Bytes journal_of(const std::vector<JournalMove>& moves);
// A journal path as quindle writes it here: "<S>" as separator(), then escaped.
std::string journal_path(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating its directories) relative to the temporary directory.
  void write(const std::string& relative, const Bytes& content) const;
  void write(const std::string& relative, const std::string& content) const {
    write(relative, to_bytes(content));
  }
  void make_dir(const std::string& relative) const;
  Bytes read(const std::string& relative) const;
  // Every file below the directory, by relative path with '/' separators, with its content;
  // directories appear with a trailing '/' and no content, FIFOs and devices without content.
  std::map<std::string, Bytes> tree() const;

 private:
  std::filesystem::path path_;
};

// The path of the built quindle executable.
std::filesystem::path quindle_executable();
// The same program writing every message at once wherever standard error goes, as before
// messages were gathered into batches: the reference for the batched output.
std::filesystem::path unbatched_quindle_executable();

ProcessResult run_quindle(const TempDir& dir, const std::vector<std::string>& args);
// The same with standard output on a pipe nobody reads any more.
ProcessResult run_quindle_with_closed_output(const TempDir& dir,
                                             const std::vector<std::string>& args);

// The same with both streams into one file, in `out`.
ProcessResult run_quindle_merged(const TempDir& dir, const std::vector<std::string>& args);
// The same with unbatched_quindle_executable().
ProcessResult run_unbatched_quindle_merged(const TempDir& dir,
                                           const std::vector<std::string>& args);

// The directory as quindle run in it prints it (its base directory): the path and the
// separator. Use it for every expected "Dir: " line and scanned path.
std::string dir_prefix(const TempDir& dir);
// The path separator quindle puts into paths.
char separator();
// `text` with each "<S>" as separator(), for expected paths that quindle composes.
std::string separated(std::string text);
// The bytes of a text file as quindle writes it here (Windows ends its lines in CR LF):
// `text` with each "\n" as this platform's line end.
Bytes text_file(const std::string& text);

// Whether this is a POSIX system: symlinks, FIFOs, pseudo-terminals, permission bits and the
// Linux tools that make fixtures (cbmconvert, zip, unzip, python3) exist only there. Tests of
// those skip elsewhere:  if (!on_posix()) GTEST_SKIP() << "symlinks are POSIX only";
bool on_posix();
// Whether taking away a file's permission bits locks this process out of it (POSIX, and not
// the superuser).
bool permissions_lock_out();
// Sets the environment variable `name` of this process (and of the processes it starts) to
// `value`; nullptr removes it.
void set_environment(const char* name, const char* value);

// The current directory moved to `path` for the guard's life, as a run in `path` has it (its
// base is the current directory).
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& path);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A lock of `kind` on `path` below `directory` taken by this process as a run in `directory`
// takes it (the platform's call below the base it opens there): another run, for the quindle
// that a test starts.
platform::TakenLock lock_as_a_run_in(const std::filesystem::path& directory, std::string_view path,
                                     platform::LockKind kind, std::string_view holder = {});

// The tool's version as its banner, its usage text and --version name it.
inline constexpr char kToolVersion[] = "1.3g";
// What --version prints.
std::string version_text();

// The text of a whole run's standard error around what the images print.
std::string usage_text();
std::string dump_banner();      // banner of a run without database
std::string disks(unsigned n);  // banner of a run that loaded n records
std::string undo_banner();      // banner of an undo (-u, -u -n)
std::string done_text();        // "\n\nDone.\n"
// The summary line of a dump run whose standard output after the version line is `dump_lines`.
std::string dump_summary(const std::string& dump_lines);
// The summary line of a dump stopped before its end: `dumped` of the `planned` images.
std::string stopped_dump_summary(unsigned dumped, unsigned planned);
// What the summary line of an identifying run (-i, -r) counts.
struct RunTally {
  unsigned images = 0;
  unsigned identified = 0;
  unsigned ren = 0;      // moved to ren/
  unsigned dupes = 0;    // to dupes/
  unsigned here = 0;     // renamed in place
  unsigned unknown = 0;  // not in the datfile
  unsigned held = 0;
  unsigned records = 0;  // that have CRCs
  // A run stopped before its end: the images it handled of those its scan planned (0: it ran
  // to its end).
  unsigned taken = 0;
  unsigned of_planned = 0;
};
// "Summary: ...\n" as such a run prints it; as a dry run (-r -n) prints it when `planned`.
std::string summary_line(const RunTally& tally, bool planned = false);
// The end of an identifying run's standard error: "\nUnloading Data\n", the summary line (as a
// dry run prints it when `planned`) and "\n\nDone.\n".
std::string identifying_end(const RunTally& tally, bool planned = false);

// The CRC-32 of `data` as a dump line writes it: "XXXXXXXX", and ";XXXXXXXX" for a field
// (computed with the plain byte-wise table, independent of the fast path).
std::string crc_hex(const Bytes& data);
std::string crc_field(const Bytes& data);

// Runs `quindle -cc -d <name>` in `dir` and checks the whole run: exit code 0; on stdout a
// version line, then `expected_out` (its dump line, if any); on stderr the banner,
// `expected_err_middle`, "\nUnloading Data\n", the summary and "\n\nDone.\n".
void expect_single_file_dump(const TempDir& dir, const std::string& name,
                             const std::string& expected_out,
                             const std::string& expected_err_middle);

// A readable account of a run for failure messages: the command, the tree and both streams.
std::string describe(const TempDir& dir, const std::vector<std::string>& args,
                     const ProcessResult& result);

}  // namespace quindle::test

namespace quindle::test {

// True when `out` begins with a version line as dump mode writes it ("C64 d.dd\n"); `rest`
// receives what follows it.
bool split_version_line(const std::string& out, std::string& rest);

}  // namespace quindle::test
