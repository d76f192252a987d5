#include "support/dat_builders.h"

#include <cstdio>
#include <system_error>

#include "app/cli.h"
#include "db/datfile.h"
#include "db/version.h"
#include "scan/crc32.h"

namespace quindle::test {

std::string crc_text(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

uint32_t crc_of(const Bytes& data) {
  crc32_init_table();
  return crc32_update_bytewise(data.data(), data.size(), 0, 0);
}

std::string dat_line(const DatLine& line) {
  char count[16];
  std::snprintf(count, sizeof count, "%03u", static_cast<unsigned>(line.crcs.size()));
  std::string text = line.title + ";" + line.publisher + ";" + line.crack_a + ";" + line.crack_b +
                     ";" + line.date + ";" + count;
  for (uint32_t crc : line.crcs) text += ";" + crc_text(crc);
  return text + "\n";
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

void reset_database() {
  dat_records.clear();
  dat_count = 0;
  version_text.clear();
}

DbDir::DbDir() {
  std::error_code ec;
  previous_ = std::filesystem::current_path(ec);
  (void)select_system("c");
  reset_database();
  std::filesystem::current_path(dir_.path(), ec);
  if (ec)
    std::fprintf(stderr, "cannot enter %s: %s\n", dir_.path().string().c_str(),
                 ec.message().c_str());
}

DbDir::~DbDir() {
  reset_database();
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  if (ec)
    std::fprintf(stderr, "cannot return to %s: %s\n", previous_.string().c_str(),
                 ec.message().c_str());
}

}  // namespace quindle::test
