// The I/O floor of a directory scan on N threads: each directory named on the command line
// (the current one when none is) is opened and listed once, as the scan lists it (names
// without a leading dot that end in an image extension, sorted by name, grouped by extension
// in the scan's order), and N threads take the files of that list by an atomic index, one at
// a time. Per file: fstatat, openat, read (one read into a page-aligned buffer kept by the
// thread; more only after a short read) and close, every call relative to the open directory.
//   threaded_read_floor THREADS [DIRECTORY...]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The scan's patterns in the scan's order.
constexpr std::string_view kExtensions[] = {".D64", ".T64", ".PRG", ".P00",
                                            ".CRT", ".G64", ".TAP", ".ZIP"};

bool has_extension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  const std::string_view end = name.substr(name.size() - extension.size());
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = end[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != extension[i]) return false;
  }
  return true;
}

struct Directory {
  int fd = -1;
  std::vector<std::string> names;
};

struct Job {
  int directory_fd;
  const char* name;
};

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
};

bool list(const char* path, Directory& directory) {
  directory.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory.fd < 0) return false;
  // The stream reads its own descriptor; the one kept stays open for the *at calls.
  const int listing_fd = dup(directory.fd);
  DIR* dir = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (dir == nullptr) {
    if (listing_fd >= 0) close(listing_fd);
    return false;
  }
  while (const dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    directory.names.emplace_back(d->d_name);
  }
  closedir(dir);
  std::sort(directory.names.begin(), directory.names.end());
  return true;
}

Totals read_files(const std::vector<Job>& jobs, std::atomic<size_t>& next) {
  Totals totals;
  void* buffer = nullptr;
  size_t capacity = 0;
  for (;;) {
    const size_t index = next.fetch_add(1, std::memory_order_relaxed);
    if (index >= jobs.size()) break;
    const Job& job = jobs[index];
    struct stat st {};
    if (fstatat(job.directory_fd, job.name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const int fd = openat(job.directory_fd, job.name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const auto size = static_cast<size_t>(st.st_size);
    if (size > capacity) {
      std::free(buffer);
      capacity = (size + 4095) / 4096 * 4096;
      buffer = std::aligned_alloc(4096, capacity);
      if (buffer == nullptr) capacity = 0;
    }
    size_t got = 0;
    while (buffer != nullptr && got < size) {
      const ssize_t n = read(fd, static_cast<char*>(buffer) + got, size - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    ++totals.files;
    totals.bytes += got;
  }
  std::free(buffer);
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 0;
  if (threads < 1 || threads > 256) {
    std::fprintf(stderr, "usage: threaded_read_floor THREADS [DIRECTORY...]\n");
    return 2;
  }
  std::vector<const char*> paths(argv + 2, argv + argc);
  if (paths.empty()) paths.push_back(".");
  std::vector<Directory> directories(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!list(paths[i], directories[i])) std::fprintf(stderr, "cannot list %s\n", paths[i]);
  }
  std::vector<Job> jobs;
  for (const std::string_view extension : kExtensions) {
    for (const Directory& directory : directories) {
      for (const std::string& name : directory.names) {
        if (has_extension(name, extension)) jobs.push_back(Job{directory.fd, name.c_str()});
      }
    }
  }

  std::atomic<size_t> next{0};
  std::vector<Totals> totals(static_cast<size_t>(threads));
  if (threads == 1) {
    totals[0] = read_files(jobs, next);
  } else {
    std::vector<std::thread> pool;
    pool.reserve(totals.size());
    for (Totals& t : totals) pool.emplace_back([&jobs, &next, &t] { t = read_files(jobs, next); });
    for (std::thread& t : pool) t.join();
  }
  Totals sum;
  for (const Totals& t : totals) {
    sum.files += t.files;
    sum.bytes += t.bytes;
  }
  for (const Directory& directory : directories) {
    if (directory.fd >= 0) close(directory.fd);
  }
  std::printf("%llu files, %llu bytes\n", sum.files, sum.bytes);
  return 0;
}
