/*
 * Builds datfiles and have files, reads a have file back, and owns the one run whose database the
 * tests work on. test_run creates it on first use, and db and apply_actions only hand out its
 * parts, so tests in one process share its state. A DbDir therefore clears that state on entry and
 * on exit, around the time it makes its own directory the current one.
 */
#include "support/dat_builders.h"

#include <cstdio>
#include <system_error>

#include "app/cli.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "db/version.h"
#include "scan/crc32.h"
#include "support/forwarding.h"

namespace quindle::test {

std::string crc_text(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

// The table is set up on each call, so no caller has to do it first.
uint32_t crc_of(const Bytes& data) {
  crc32_init_table();
  return crc32_update_bytewise(data.data(), data.size(), 0, 0);
}

// The count has at least three digits and is taken from the CRCs that follow it:
// "Game;Pub;;;1987;002;0000002A;000000FF".
std::string dat_line(const DatLine& line) {
  char count[16];
  std::snprintf(count, sizeof count, "%03u", static_cast<unsigned>(line.crcs.size()));
  std::string text = line.title + ";" + line.publisher + ";" + line.crack_a + ";" + line.crack_b +
                     ";" + line.date + ";" + count;
  for (uint32_t crc : line.crcs) text += ";" + crc_text(crc);
  return text + "\n";
}

std::set<unsigned> held_records(const TempDir& dir) {
  if (!std::filesystem::exists(dir.path() / "C64have.dat")) return {};
  const Bytes have = dir.read("C64have.dat");
  std::set<unsigned> held;
  // Two bytes a number, low byte first: 02 01 is record 258. The header must be as long as
  // kVersion, and an odd byte at the end is ignored.
  for (size_t i = kVersion.size(); i + 1 < have.size(); i += 2) {
    held.insert(have[i] | (static_cast<unsigned>(have[i + 1]) << 8));
  }
  return held;
}

DatLine record_line(const std::string& title, const Bytes& image, const std::string& crack_b) {
  return DatLine{title, "", "", crack_b, "", {crc_of(image)}};
}

std::string datfile(const std::string& version, const std::vector<DatLine>& lines) {
  std::string text = version;
  for (const DatLine& line : lines) text += dat_line(line);
  return text;
}

Bytes have_file(const std::string& header, const std::vector<uint16_t>& numbers) {
  Bytes out = to_bytes(header);
  for (uint16_t n : numbers) {
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>(n >> 8));
  }
  return out;
}

// The sink and the platform are made before the run that is given them, and so are destroyed after
// it.
Run& test_run() {
  static ForwardingSink sink;
  static ForwardingPlatform os;
  // An identifying run: the database's messages go where such a run prints them.
  static Run run(c64_profile(), RUN_SYSTEM | RUN_RENAME, sink, os);
  return run;
}

Database& db() {
  return test_run().db;
}

Actions& apply_actions() {
  return test_run().apply;
}

platform::DirEntry entry_named(const std::string& name) {
  platform::DirEntry entry;
  entry.name = name;
  return entry;
}

void reset_database() {
  release_dat(db());
  db().version_text.clear();
  db().have_state = HaveFileState{};
  // What the run remembers of its renames goes with the database.
  test_run().state = RunState{};
  test_run().reported_move_errors.clear();
}

DbDir::DbDir() {
  std::error_code ec;
  previous_ = std::filesystem::current_path(ec);
  reset_database();
  std::filesystem::current_path(dir_.path(), ec);
  if (ec)
    std::fprintf(stderr, "cannot enter %s: %s\n", dir_.path().string().c_str(),
                 ec.message().c_str());
}

// Members are destroyed after this body, so the process leaves dir_ first. An empty previous_
// means the old directory could not be learned, and there is nowhere to return to.
DbDir::~DbDir() {
  reset_database();
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  if (ec)
    std::fprintf(stderr, "cannot return to %s: %s\n", previous_.string().c_str(),
                 ec.message().c_str());
}

}  // namespace quindle::test
