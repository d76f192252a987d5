// The inflate floor of a ZIP scan: every member of every archive named on the command line
// inflated by libdeflate in one call into a buffer of its stated size (kept from member to
// member). Each archive is read whole with one read; its directory is walked from the end
// record. With -t N, N threads take the archives by an atomic index, each with a decompressor
// and a buffer of its own; without it (or with -t 1) one thread takes them in order.
//   inflate_floor [-t THREADS] ARCHIVE...
#include <libdeflate.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

class Inflater {
 public:
  Inflater() : d_(libdeflate_alloc_decompressor()) {}
  ~Inflater() { libdeflate_free_decompressor(d_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The bytes of every member of the archive at `path` inflated.
  unsigned long long archive(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    std::vector<uint8_t> zip;
    if (fstat(fd, &st) == 0) {
      zip.resize(static_cast<size_t>(st.st_size));
      if (read(fd, zip.data(), zip.size()) != static_cast<ssize_t>(zip.size())) zip.clear();
    }
    close(fd);
    if (zip.size() < 22) return 0;
    unsigned long long total = 0;
    size_t ecd = zip.size() - 22;
    while (ecd > 0 && le(zip, ecd, 4) != 0x06054B50) --ecd;
    size_t cd = le(zip, ecd + 16, 4);
    const size_t entries = le(zip, ecd + 10, 2);
    for (size_t e = 0; e < entries && cd + 46 <= zip.size(); ++e) {
      const uint32_t method = le(zip, cd + 10, 2);
      const uint32_t csize = le(zip, cd + 20, 4);
      const uint32_t usize = le(zip, cd + 24, 4);
      const size_t local = le(zip, cd + 42, 4);
      if (local > zip.size() - 30) break;
      const size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
      if (method == 8 && data + csize <= zip.size()) {
        if (out_.size() < usize) out_.resize(usize);
        size_t got = 0;
        if (libdeflate_deflate_decompress(d_, zip.data() + data, csize, out_.data(), usize, &got) ==
            LIBDEFLATE_SUCCESS) {
          total += got;
        }
      }
      cd += 46 + le(zip, cd + 28, 2) + le(zip, cd + 30, 2) + le(zip, cd + 32, 2);
    }
    return total;
  }

 private:
  libdeflate_decompressor* d_;
  std::vector<uint8_t> out_;
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int threads = 1;
  if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
    threads = std::atoi(argv[2]);
    first = 3;
  }
  if (threads < 1 || threads > 256) {
    std::fprintf(stderr, "usage: inflate_floor [-t THREADS] ARCHIVE...\n");
    return 2;
  }
  unsigned long long total = 0;
  if (threads == 1) {
    Inflater inflater;
    for (int a = first; a < argc; ++a) total += inflater.archive(argv[a]);
  } else {
    std::atomic<int> next{first};
    std::vector<unsigned long long> totals(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    pool.reserve(totals.size());
    for (unsigned long long& t : totals) {
      pool.emplace_back([&next, &t, argc, argv] {
        Inflater inflater;
        for (int a = next.fetch_add(1); a < argc; a = next.fetch_add(1)) {
          t += inflater.archive(argv[a]);
        }
      });
    }
    for (std::thread& t : pool) t.join();
    for (const unsigned long long t : totals) total += t;
  }
  std::printf("%llu\n", total);
  return 0;
}
