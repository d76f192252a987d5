#include "db/identify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/cli.h"
#include "db/version.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace quindle {

DatRecord* find_match(std::vector<uint32_t>& fingerprint) {
  std::sort(fingerprint.begin(), fingerprint.end());
  const unsigned last = std::min<size_t>(dat_count, dat_records.size());
  for (unsigned i = 1; i < last; ++i) {
    DatRecord& record = dat_records[i];
    if (record.crc_count != fingerprint.size() || record.crcs.size() != fingerprint.size()) {
      continue;
    }
    if (std::equal(record.crcs.begin(), record.crcs.end(), fingerprint.begin())) return &record;
  }
  return nullptr;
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
    std::fprintf(stderr, "Datfile version has changed, ignoring %s\n", name);
    std::fputs("Re-scan all files to include them.\n", stderr);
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
      std::fprintf(stderr, "%s contains illegal index: %hu, ignoring\n", name,
                   static_cast<unsigned short>(x));
    }
  }
}

namespace {

void report_write_failure(const std::string& path, const char* what, int error) {
  std::fprintf(stderr, "Err: cannot write %s (%s: %s); the old file is kept\n", path.c_str(), what,
               error != 0 ? std::strerror(error) : "failed");
}

}  // namespace

bool write_file_replacing(const std::string& path, const std::string& content, bool text) {
  platform::Platform& os = platform::current();
  // A name of our own next to the file; an existing entry of that name is never touched.
  std::string temporary;
  platform::File file;
  errno = 0;
  for (unsigned n = 0; n < 100 && !file; ++n) {
    temporary = path + ".tmp" + (n == 0 ? std::string() : std::to_string(n));
    if (os.entry_exists(temporary)) continue;
    errno = 0;
    file = platform::open_file(temporary, text ? "wx" : "wbx");
    if (!file && errno != EEXIST) break;
  }
  if (!file) {
    report_write_failure(path, "cannot create a temporary file", errno);
    return false;
  }
  errno = 0;
  bool written = content.empty() ||
                 std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  written = std::fflush(file.get()) == 0 && written;
  written = std::ferror(file.get()) == 0 && written;
  int error = errno;
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    std::remove(temporary.c_str());
    report_write_failure(path, "write failed", error);
    return false;
  }
  errno = 0;
  if (!os.replace_file(temporary, path)) {
    error = errno;
    std::remove(temporary.c_str());
    report_write_failure(path, "cannot replace the old file", error);
    return false;
  }
  return true;
}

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
  (void)write_file_replacing(system_profile.have_file_name, have, false);
  if (with_miss) (void)write_file_replacing(system_profile.miss_file_name, miss, true);
}

void unload_dat() {
  save_have_and_miss();
  std::vector<DatRecord>().swap(dat_records);
  dat_count = 0;
}

}  // namespace quindle
