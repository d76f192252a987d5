// The floor of a re-scan that reads nothing: every directory named on the command line listed
// once and every entry of it stat'ed once beside its listing, as a scan that knows every file
// already must at the least. With -t N, N threads take the directories by an atomic index,
// each listing and stat'ing the directory it took; without it (or with -t 1) one thread walks
// them in order.
//   walk_floor [-t THREADS] DIRECTORY...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Totals {
  unsigned long long entries = 0;
  unsigned long long bytes = 0;
};

void walk(const char* path, Totals& totals) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return;
  while (const dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), d->d_name, &st, 0) == 0) {
      ++totals.entries;
      totals.bytes += static_cast<unsigned long long>(st.st_size);
    }
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int threads = 1;
  if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
    threads = std::atoi(argv[2]);
    first = 3;
  }
  if (threads < 1 || threads > 256) {
    std::fprintf(stderr, "usage: walk_floor [-t THREADS] DIRECTORY...\n");
    return 2;
  }
  Totals sum;
  if (threads == 1) {
    for (int i = first; i < argc; ++i) walk(argv[i], sum);
  } else {
    std::atomic<int> next{first};
    std::vector<Totals> totals(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    pool.reserve(totals.size());
    for (Totals& t : totals) {
      pool.emplace_back([&next, &t, argc, argv] {
        for (int i = next.fetch_add(1); i < argc; i = next.fetch_add(1)) walk(argv[i], t);
      });
    }
    for (std::thread& t : pool) t.join();
    for (const Totals& t : totals) {
      sum.entries += t.entries;
      sum.bytes += t.bytes;
    }
  }
  std::printf("%llu entries, %llu bytes\n", sum.entries, sum.bytes);
  return 0;
}
