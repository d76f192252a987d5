// The floor of a re-scan that reads nothing: every directory named on the command line listed
// once and every entry of it stat'ed once, as a scan that knows every file already must at the
// least.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  unsigned long long entries = 0;
  unsigned long long bytes = 0;
  for (int i = 1; i < argc; ++i) {
    DIR* dir = opendir(argv[i]);
    if (dir == nullptr) continue;
    while (const dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      struct stat st {};
      if (fstatat(dirfd(dir), d->d_name, &st, 0) == 0) {
        ++entries;
        bytes += static_cast<unsigned long long>(st.st_size);
      }
    }
    closedir(dir);
  }
  std::printf("%llu entries, %llu bytes\n", entries, bytes);
  return 0;
}
