/*
 * Runs the built quindle in a temporary directory and composes the exact text it is expected to
 * print. TempDir holds the fixture files, the run functions start a process in that directory, and
 * tree() reads back what is left with the journal's run-dependent fields replaced. journal_of
 * writes that same placeholder form, so an expected journal can be compared directly with the one
 * in tree(). The banner and summary builders make the expected streams from counts, and
 * expect_single_file_dump joins these steps for one dump. The environment and the current
 * directory belong to the whole process, so changing either here is felt by every thread.
 */
#include "support/e2e.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "db/journal.h"
#include "scan/crc32.h"

namespace quindle::test {

namespace fs = std::filesystem;

namespace {
// Relative names are UTF-8 (or plain bytes on POSIX), as quindle prints them; a narrow path
// on Windows would take them in another code page.
fs::path utf8_path(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}
// The generic form has '/' between names on Windows too, so the keys of tree() are the same on
// each platform.
std::string utf8_name(const fs::path& path) {
  const std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

// No quindle a test starts reads or writes the user's own fingerprint cache; the tests of the
// cache name a directory of their own.
[[maybe_unused]] const bool CACHE_OFF = [] {
  // Set while this file's static objects are initialised, and inherited by the processes started
  // later.
  set_environment("QUINDLE_CACHE", "off");
  return true;
}();
}  // namespace

// previous_ is saved in the initialiser list, before the body moves the process; the destructor
// returns there, so nested guards must end in reverse order.
InDirectory::InDirectory(const fs::path& path) : previous_(fs::current_path()) {
  fs::current_path(path);
}

InDirectory::~InDirectory() {
  fs::current_path(previous_);
}

// The base must be opened while the guard is alive, since it is the current directory at that
// moment. The result is made before the locals are destroyed, so the lock too is taken from inside
// `directory`.
platform::TakenLock lock_as_a_run_in(const fs::path& directory, std::string_view path,
                                     platform::LockKind kind, std::string_view holder) {
  const InDirectory there(directory);
  platform::Platform& os = platform::native();
  const platform::BaseDirectory base = os.open_base_directory();
  return os.lock_in(base, path, kind, holder);
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // Under TMPDIR when it is set (temp_directory_path reads it), else the system's.
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The random number keeps concurrent test processes apart; the atomic counter keeps names
    // apart within one process, even if the random number repeats.
    fs::path candidate =
        base / ("quindle-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // create_directory returns false for a directory that already exists, so only one made by this
    // call is accepted and no two fixtures share a tree. With the error code, a failure leads to
    // the next attempt instead of an exception.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  // A temporary directory that takes no new entry would otherwise hang every test.
  std::fprintf(stderr, "cannot create a test directory in %s\n", base.string().c_str());
  std::abort();
}

// Errors go into `ec` and are ignored: a file that cannot be removed is left behind rather than
// failing the test from a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const Bytes& content) const {
  const fs::path target = path_ / utf8_path(relative);
  // For a plain name the parent is the temporary directory itself, which exists, and the call does
  // nothing.
  fs::create_directories(target.parent_path());
  // Binary mode keeps Windows from turning LF into CR LF; an existing file is replaced.
  std::ofstream out(target, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

void TempDir::make_dir(const std::string& relative) const {
  fs::create_directories(path_ / utf8_path(relative));
}

// A missing file and an empty one both give no bytes, so a test that must tell them apart has to
// look for the name in tree(). The file is opened at its end, which makes tellg() its size.
Bytes TempDir::read(const std::string& relative) const {
  // One read of the whole file: a byte at a time through the stream costs more than the runs.
  std::ifstream in(path_ / utf8_path(relative), std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  Bytes bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  // Keeps only what was really read, should the read come up short.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Works line by line: what stands before the first tab becomes RUN, and a line without a tab is
// kept as it is. "17\t3\tren\tx.prg\tren/A.prg\t12\t999" has six tabs, so it is a move and becomes
// "RUN\t3\tren\tx.prg\tren/A.prg\t12\tTIME". A last line without a line feed gains one.
std::string normalized_journal(const std::string& text) {
  std::string out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    const size_t first_tab = line.find('\t');
    if (first_tab == std::string::npos) {
      out += line + '\n';
      continue;
    }
    std::string rest = line.substr(first_tab);
    // A move's line ends in the file's modification time; a closing line names a run.
    const bool move = std::count(rest.begin(), rest.end(), '\t') == 6;
    if (move) {
      rest = rest.substr(0, rest.rfind('\t')) + "\tTIME";
    } else if (rest.rfind("\t-\tundone\t", 0) == 0) {
      rest = "\t-\tundone\tRUN";
    }
    out += "RUN" + rest + '\n';
  }
  return out;
}

// The map sorts the names, since the directory iterator promises no order.
std::map<std::string, Bytes> TempDir::tree() const {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    std::string rel = utf8_name(fs::relative(entry.path(), path_));
    if (entry.is_directory()) {
      files[rel + "/"] = {};
    } else if (entry.is_fifo() || entry.is_socket() || entry.is_character_file() ||
               entry.is_block_file()) {
      files[rel] = {};  // reading a FIFO could block
    } else if (rel == JOURNAL_NAME) {
      // `rel` is the whole relative path, so only a journal at the top of the tree is normalized;
      // one in a subdirectory keeps its raw bytes.
      files[rel] = to_bytes(normalized_journal(from_bytes(read(rel))));
    } else {
      files[rel] = read(rel);
    }
  }
  return files;
}

fs::path quindle_executable() {
  return fs::path(QUINDLE_EXECUTABLE);
}

fs::path unbatched_quindle_executable() {
  return fs::path(QUINDLE_UNBATCHED_EXECUTABLE);
}

ProcessResult run_quindle(const TempDir& dir, const std::vector<std::string>& args) {
  return run_process(quindle_executable(), args, dir.path());
}

ProcessResult run_quindle_merged(const TempDir& dir, const std::vector<std::string>& args) {
  return run_process_merged(quindle_executable(), args, dir.path());
}

ProcessResult run_unbatched_quindle_merged(const TempDir& dir,
                                           const std::vector<std::string>& args) {
  return run_process_merged(unbatched_quindle_executable(), args, dir.path());
}

ProcessResult run_quindle_with_closed_output(const TempDir& dir,
                                             const std::vector<std::string>& args) {
  return run_process_with_closed_output(quindle_executable(), args, dir.path());
}

// Each pass replaces three characters by one and searches again from the start: "a<S>b" becomes
// "a/b" on POSIX. The loop ends because neither separator can be part of a new "<S>".
std::string separated(std::string text) {
  for (size_t at; (at = text.find("<S>")) != std::string::npos;)
    text.replace(at, 3, 1, separator());
  return text;
}

std::string journal_path(const std::string& path) {
  return escape_journal_name(separated(path));
}

// The fields must stay in step with normalized_journal, which knows a move by its six tabs. A
// mkdir line has "-" for the record and a single path, so `record`, `to` and `size` are not used
// for it.
Bytes journal_of(const std::vector<JournalMove>& moves) {
  std::string text;
  for (const JournalMove& m : moves) {
    if (m.kind == "mkdir") {
      text += "RUN\t-\tmkdir\t" + journal_path(m.from) + '\n';
      continue;
    }
    text += "RUN\t" + std::to_string(m.record) + '\t' + m.kind + '\t' + journal_path(m.from) +
            '\t' + journal_path(m.to) + '\t' + std::to_string(m.size) + "\tTIME\n";
  }
  return to_bytes(text);
}

std::string identifying_end(const RunTally& tally, bool planned) {
  return "\nUnloading Data\n" + summary_line(tally, planned) + done_text();
}

std::string crc_hex(const Bytes& data) {
  crc32_init_table();
  // Eight digits and the terminating null; %08X pads, so 0x1A2B is written "00001A2B".
  char text[9];
  std::snprintf(text, sizeof text, "%08X",
                static_cast<unsigned>(crc32_update_bytewise(data.data(), data.size(), 0, 0)));
  return text;
}

std::string crc_field(const Bytes& data) {
  return ";" + crc_hex(data);
}

namespace {

// "Quindle v1.3g (Release): ", where every banner begins.
std::string banner_start() {
  return std::string("Quindle v") + kToolVersion + " (Release): ";
}

const char kPressure[] = "Warning- contents under pressure!\n\n";

}  // namespace

std::string version_text() {
  return std::string("quindle 1.3 (v") + kToolVersion + ")\n";
}

std::string usage_text() {
  return std::string("\nQuindle - is your collection fresh?.\nv") + kToolVersion +
         " (Release)"
         "\n---------------------------------------------------------------\n"
         "Usage   : QUINDLE [options] [file]\n\n"
         "Dump    : QUINDLE or QUINDLE -d : all C64 in current dir only\n"
         "Redirect: QUINDLE -d > c64.txt\t<-Make a data file\n          QUINDLE | more\n\n"
         "Options : -d   Dump CRC info\n"
         "          -r   Rename\n"
         "          -i   Information only, don't rename\n"
         "          -s   Subdirs (one level only, sorry)\n"
         "          -n   Dry run: show what -r would move, move nothing\n"
         "          -u   Undo the last rename run\n"
         "          --report=FILE  Write a report (.html .csv .json)\n"
         "          -c   Specify system: (REQUIRED)\n"
         "               -cc == C64\n"
         "\nTo rename C64, type 'quindle -cc -r'\n";
}

std::string disks(unsigned n) {
  return banner_start() + std::to_string(n) + " disks.\n" + kPressure;
}

std::string dump_banner() {
  return banner_start() + "Dump mode\n" + kPressure;
}

std::string undo_banner() {
  return banner_start() + "Undo\n" + kPressure;
}

std::string done_text() {
  return "\n\nDone.\n";
}

// Each image is one dump line, so the line feeds are counted: "a\nb\n" gives 2 and an empty text
// 0. The version line must already be off, or it would count as an image.
std::string dump_summary(const std::string& dump_lines) {
  const auto lines = std::count(dump_lines.begin(), dump_lines.end(), '\n');
  return "Summary: " + std::to_string(lines) + " images dumped\n";
}

std::string stopped_dump_summary(unsigned dumped, unsigned planned) {
  return "Summary: " + std::to_string(dumped) + " of " + std::to_string(planned) +
         " images dumped (stopped)\n";
}

// `planned` changes only the wording of the three move counts. With 5 images, 3 identified, ren 2,
// dupes 1, unknown 2, held 2 and records 10, it gives "Summary: 5 images, 3 identified, 2 moved to
// ren/, 1 to dupes/, 0 renamed in place, 2 not in the datfile; 2 of 10 records held".
std::string summary_line(const RunTally& t, bool planned) {
  const auto n = [](unsigned value) { return std::to_string(value); };
  const std::string moves = planned ? "would move " + n(t.ren) + " to ren/, " + n(t.dupes) +
                                          " to dupes/, would rename " + n(t.here) + " in place, "
                                    : n(t.ren) + " moved to ren/, " + n(t.dupes) + " to dupes/, " +
                                          n(t.here) + " renamed in place, ";
  // The test is on of_planned, not on taken, so a run stopped before its first image still says
  // "(stopped after 0 of 4 images)".
  const std::string left =
      t.of_planned == 0 ? std::string()
                        : " (stopped after " + n(t.taken) + " of " + n(t.of_planned) + " images)";
  return "Summary: " + n(t.images) + " images, " + n(t.identified) + " identified, " + moves +
         n(t.unknown) + " not in the datfile; " + n(t.held) + " of " + n(t.records) +
         " records held" + left + "\n";
}

// The expected summary is counted from `expected_out`, so an empty one also demands "0 images
// dumped". The ASSERT leaves only this function when the version line is wrong, as `rest` would
// hold nothing to compare; the calling test goes on.
void expect_single_file_dump(const TempDir& dir, const std::string& name,
                             const std::string& expected_out,
                             const std::string& expected_err_middle) {
  const std::vector<std::string> args = {"-cc", "-d", name};
  const ProcessResult r = run_quindle(dir, args);
  std::string rest;
  EXPECT_EQ(r.exit_code, 0) << describe(dir, args, r);
  ASSERT_TRUE(split_version_line(r.out, rest)) << describe(dir, args, r);
  EXPECT_EQ(rest, expected_out) << describe(dir, args, r);
  EXPECT_EQ(r.err, dump_banner() + expected_err_middle + "\nUnloading Data\n" +
                       dump_summary(expected_out) + done_text())
      << describe(dir, args, r);
}

// Reads the tree when called, so it must come after the run and before the directory goes. The
// size shown for the journal is that of its normalized text, not of the file on disk.
std::string describe(const TempDir& dir, const std::vector<std::string>& args,
                     const ProcessResult& result) {
  std::ostringstream s;
  s << "command: quindle";
  for (const auto& a : args) s << " '" << a << "'";
  s << "\nexit code: " << result.exit_code << "\ntree:\n";
  for (const auto& [name, content] : dir.tree())
    s << "  " << name << " (" << content.size() << " bytes)\n";
  s << "stdout:\n" << result.out << "\nstderr:\n" << result.err << "\n";
  return s.str();
}

}  // namespace quindle::test

namespace quindle::test {

// "C64 1.23\n" is nine characters: digits at 4, 6 and 7, the point at 5 and the line feed at 8.
// The length is checked first, which keeps the fixed indexes in range. On false, `rest` is left
// untouched.
bool split_version_line(const std::string& out, std::string& rest) {
  auto digit = [&](size_t i) { return i < out.size() && out[i] >= '0' && out[i] <= '9'; };
  if (out.size() < 9 || out.compare(0, 4, "C64 ") != 0 || !digit(4) || out[5] != '.' || !digit(6) ||
      !digit(7) || out[8] != '\n') {
    return false;
  }
  rest = out.substr(9);
  return true;
}

}  // namespace quindle::test
