// The inflate floor of a ZIP scan: every member of every archive named on the command line
// inflated by libdeflate in one call into a buffer of its stated size (kept from member to
// member). Each archive is read whole with one read; its directory is walked from the end
// record.
#include <libdeflate.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  unsigned long long total = 0;
  std::vector<uint8_t> out;
  for (int a = 1; a < argc; ++a) {
    const int fd = open(argv[a], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    std::vector<uint8_t> zip;
    if (fstat(fd, &st) == 0) {
      zip.resize(static_cast<size_t>(st.st_size));
      if (read(fd, zip.data(), zip.size()) != static_cast<ssize_t>(zip.size())) zip.clear();
    }
    close(fd);
    if (zip.size() < 22) continue;
    size_t ecd = zip.size() - 22;
    while (ecd > 0 && le(zip, ecd, 4) != 0x06054B50) --ecd;
    size_t cd = le(zip, ecd + 16, 4);
    const size_t entries = le(zip, ecd + 10, 2);
    for (size_t e = 0; e < entries && cd + 46 <= zip.size(); ++e) {
      const uint32_t method = le(zip, cd + 10, 2);
      const uint32_t csize = le(zip, cd + 20, 4);
      const uint32_t usize = le(zip, cd + 24, 4);
      const size_t local = le(zip, cd + 42, 4);
      const size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
      if (method == 8 && data + csize <= zip.size()) {
        if (out.size() < usize) out.resize(usize);
        size_t got = 0;
        if (libdeflate_deflate_decompress(d, zip.data() + data, csize, out.data(), usize, &got) ==
            LIBDEFLATE_SUCCESS) {
          total += got;
        }
      }
      cd += 46 + le(zip, cd + 28, 2) + le(zip, cd + 30, 2) + le(zip, cd + 32, 2);
    }
  }
  libdeflate_free_decompressor(d);
  std::printf("%llu\n", total);
  return 0;
}
