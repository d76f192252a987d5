/*
 * Builds a datfile's version line from its name and a clock-seeded random number, caching it in
 * the database so that later calls return the same text.
 */
#include "db/version.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace quindle {

std::string format_version_line(const char* dat_file_name, unsigned r) {
  const char* dot = std::strrchr(dat_file_name, '.');
  std::string text(dat_file_name, dot != nullptr ? static_cast<size_t>(dot - dat_file_name)
                                                 : std::strlen(dat_file_name));
  const size_t insertion = text.size();
  char digits[16];
  // Padding to four digits guarantees both decimals: 7 gives " 0007", then " 0.07"; 12345 gives "
  // 12345", then " 1.34".
  std::snprintf(digits, sizeof digits, " %04u", r);
  text += digits;
  // The second digit gives way to the '.', and the line ends after the fourth.
  text[insertion + 2] = '.';
  text.resize(insertion + 5);
  text += '\n';
  return text;
}

const std::string& make_version_line(Database& db) {
  std::string& version_text = db.version_text;
  if (!version_text.empty()) return version_text;
  const int64_t seconds = db.os.wall_clock_nanoseconds() / 1'000'000'000;
  // The seed is whole seconds, so skeletons of the same name begun within one second get equal
  // text.
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(seconds));
  std::uniform_int_distribution<unsigned> draw(0, 32767);
  version_text = format_version_line(db.profile.dat_file_name, draw(generator));
  return version_text;
}

}  // namespace quindle
