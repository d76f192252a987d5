// Runs a fuzz target over files and directories of inputs without libFuzzer, so that the
// seed corpora and every past finding also run as plain tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // An exact-size heap copy, so that the sanitizer sees a one-byte over-read.
  auto* copy = new uint8_t[bytes.size()];
  std::copy(bytes.begin(), bytes.end(), copy);
  LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : copy, bytes.size());
  delete[] copy;
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) count += run_file(f);
    } else if (std::filesystem::exists(p)) {
      count += run_file(p);
    }
  }
  // No input at all means the seeds were not written: that must not pass as a test.
  std::fprintf(stdout, "replayed %d inputs\n", count);
  return count > 0 ? 0 : 1;
}
