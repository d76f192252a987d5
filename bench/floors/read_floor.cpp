// The I/O floor of a loose scan: every file named on the command line opened, sized, read
// with one read into a page-aligned buffer (more only after a short read) and closed. The
// buffer is kept from file to file, grown when a file needs more.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  unsigned long long total = 0;
  void* buffer = nullptr;
  size_t capacity = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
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
      total += got;
    }
    close(fd);
  }
  std::free(buffer);
  std::printf("%llu\n", total);
  return 0;
}
