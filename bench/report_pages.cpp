// Writes the collection reports of large collections for bench/report.sh: report-<records>.html
// (and .csv, .json) for 6,000 and 65,535 records, each with 100,000 images.
//   report_pages DIRECTORY
#include <cstdio>
#include <string>

#include "report/report_writers.h"
#include "support/report_models.h"

namespace {

// True only when every byte was written and the close succeeded: stdio may hold data back until
// fclose, so a full disk can first show there.
bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first in the && so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_pages DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const unsigned records : {6000U, 65535U}) {
    const quindle::CollectionModel model = quindle::test::large_report_model(records, 100000);
    const std::string base = dir + "/report-" + std::to_string(records);
    // The || chain stops at the first format that fails, and the run ends with 1; files already
    // written stay in the directory.
    if (!write_file(base + ".html", quindle::write_html(model)) ||
        !write_file(base + ".csv", quindle::write_csv(model)) ||
        !write_file(base + ".json", quindle::write_json(model))) {
      std::fprintf(stderr, "cannot write %s.*\n", base.c_str());
      return 1;
    }
  }
  return 0;
}
