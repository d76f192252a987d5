// Builders for the collection database files: datfile lines and have files; and an in-process
// fixture that runs the database code inside a temporary working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "run/actions.h"
#include "run/run_context.h"
#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {

// "XXXXXXXX", eight upper-case hexadecimal digits.
std::string crc_text(uint32_t crc);
// The CRC-32 of `data`, as the fingerprint driver computes it.
uint32_t crc_of(const Bytes& data);

struct DatLine {
  std::string title;
  std::string publisher;
  std::string crack_a;
  std::string crack_b;
  std::string date;  // the field as written
  std::vector<uint32_t> crcs;
};
// "title;publisher;crack_a;crack_b;date;NNN;XXXXXXXX;...\n"
std::string dat_line(const DatLine& line);
// The datfile: `version` (the first line as written, line feed included) and the lines.
std::string datfile(const std::string& version, const std::vector<DatLine>& lines);

// The version line of the test collections' datfiles.
inline const std::string kVersion = "C64 1.23\n";
// Programs of the test collections, each with a CRC of its own.
inline const Bytes kAlpha = make_prg(0x0801, pattern_bytes(300, 1));
inline const Bytes kBeta = make_prg(0x0801, pattern_bytes(200, 2));
inline const Bytes kGamma = make_prg(0x0801, pattern_bytes(100, 3));
// The record line of `title` (with `crack_b`) whose one CRC is that of `image`.
DatLine record_line(const std::string& title, const Bytes& image, const std::string& crack_b = "");

// A have file: the header, then each number as 16 bits, low byte first.
Bytes have_file(const std::string& header, const std::vector<uint16_t>& numbers);
// The records the have file in `dir` holds, its header being kVersion; none when there is none.
std::set<unsigned> held_records(const TempDir& dir);

// The run in-process tests work in: the C64 system's, printing to whatever console is installed
// and working on whatever platform is installed when it is used.
Run& test_run();
// Its database, and what its renames do to files.
Database& db();
Actions& apply_actions();
// An entry of a listing, as the scan hands it over, or a file named on the command line.
platform::DirEntry entry_named(const std::string& name);

// Runs the in-process database code in a fresh temporary directory with an empty db(); the
// previous working directory and an empty database are restored afterwards.
class DbDir {
 public:
  DbDir();
  ~DbDir();
  DbDir(const DbDir&) = delete;
  DbDir& operator=(const DbDir&) = delete;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
};

// Forgets the loaded database without writing anything, and what test_run() remembers of its
// scan and its renames.
void reset_database();

}  // namespace quindle::test
