#include "db/identify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "db/match_index.h"
#include "db/version.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace quindle {

DatRecord* find_match(std::vector<uint32_t>& fingerprint) {
  std::sort(fingerprint.begin(), fingerprint.end());
  return find_indexed(fingerprint);
}

void load_have() {
  const char* name = system_profile.have_file_name;
  platform::File file = platform::open_file(name, "rb");
  if (!file) return;

  std::string header;
  for (size_t i = 0; i < version_text.size(); ++i) {
    const int c = std::fgetc(file.get());
    if (c == EOF) break;
    header.push_back(static_cast<char>(c));
  }
  if (header != version_text) {
    console().print(Stream::ERR, "Datfile version has changed, ignoring %s\n", name);
    console().write(Stream::ERR, "Re-scan all files to include them.\n");
    return;
  }
  for (;;) {
    const int low = std::fgetc(file.get());
    if (low == EOF) break;
    const int high = std::fgetc(file.get());
    if (high == EOF) break;  // a single trailing byte is ignored
    const unsigned x = static_cast<unsigned>(low) | (static_cast<unsigned>(high) << 8);
    if (x < dat_count && x < dat_records.size()) {
      dat_records[x].have = 1;
    } else {
      console().print(Stream::ERR, "%s contains illegal index: %hu, ignoring\n", name,
                      static_cast<unsigned short>(x));
    }
  }
}

namespace {

// Writes one of the database's own files; a failure is reported and the old file stays.
void write_database_file(const std::string& path, const std::string& content, bool text) {
  const platform::WriteOutcome outcome = platform::write_file_replacing(path, content, text);
  if (outcome.ok) return;
  console().print(Stream::ERR, "Err: cannot write %s (%s: %s); the old file is kept\n",
                  path.c_str(), outcome.step,
                  outcome.error != 0 ? std::strerror(outcome.error) : "failed");
}

}  // namespace

void save_have_and_miss() {
  const unsigned last = std::min<size_t>(dat_count, dat_records.size());
  bool any_held = false;
  for (unsigned i = 1; i < last; ++i) any_held = any_held || dat_records[i].have != 0;
  if (!any_held) return;

  const bool with_miss = !version_text.empty() && version_text.back() == 't';
  std::string have = version_text;
  std::string miss;
  for (unsigned i = 1; i < last; ++i) {
    if (dat_records[i].have != 0) {
      have.push_back(static_cast<char>(i & 0xFF));
      have.push_back(static_cast<char>((i >> 8) & 0xFF));
    } else if (with_miss) {
      miss += dat_records[i].title;
      miss += '\n';
    }
  }
  write_database_file(system_profile.have_file_name, have, false);
  if (with_miss) write_database_file(system_profile.miss_file_name, miss, true);
}

void unload_dat() {
  save_have_and_miss();
  clear_match_index();
  std::vector<DatRecord>().swap(dat_records);
  dat_count = 0;
}

}  // namespace quindle
