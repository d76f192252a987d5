// The POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/file.h"
#include "platform/platform.h"

namespace quindle::platform {

char path_separator() { return '/'; }

size_t directory_part_length(std::string_view path) {
  const size_t last = path.rfind('/');
  return last == std::string_view::npos ? 0 : last + 1;
}

namespace {

bool path_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class PosixPlatform final : public Platform {
 public:
  std::optional<std::string> current_directory() override {
    std::string buffer(256, '\0');
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(std::char_traits<char>::length(buffer.c_str()));
        return buffer;
      }
      if (errno != ERANGE) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
  }

  std::optional<std::vector<DirEntry>> list_directory(const std::string& directory,
                                                      std::string_view pattern) override {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<DirEntry> entries;
    while (const dirent* d = readdir(dir)) {
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      if (!matches_pattern(name, pattern)) continue;
      struct stat st {};
      const bool is_dir = stat((directory + std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      entries.push_back(DirEntry{std::string(name), is_dir});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  bool make_directory(const std::string& path) override { return mkdir(path.c_str(), 0777) == 0; }

  RenameResult rename_no_replace(const std::string& from, const std::string& to) override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return RenameResult::ok;
    }
    if (errno == EEXIST) return RenameResult::target_exists;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return RenameResult::failed;
    // The file system does not know RENAME_NOREPLACE: a hard link cannot replace either.
    if (link(from.c_str(), to.c_str()) == 0) {
      if (unlink(from.c_str()) == 0) return RenameResult::ok;
      unlink(to.c_str());  // leave things as they were: the source is still in place
      return RenameResult::failed;
    }
    if (errno == EEXIST) return RenameResult::target_exists;
    // No hard links either (FAT, exFAT): test for the target, then rename.
    if (path_exists(to)) return RenameResult::target_exists;
    return std::rename(from.c_str(), to.c_str()) == 0 ? RenameResult::ok : RenameResult::failed;
  }

  bool replace_file(const std::string& from, const std::string& to) override {
    // The new content reaches the disk before it takes the old file's name, so a crash
    // leaves either the old file or the whole new one.
    const int fd = open(from.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  bool entry_exists(const std::string& path) override { return path_exists(path); }

  bool key_pending() override {
    if (isatty(STDIN_FILENO) == 0) return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
  }
};

}  // namespace

Platform& native() {
  static PosixPlatform instance;
  return instance;
}

File open_file(const std::string& path, const char* mode) {
  File f(std::fopen(path.c_str(), mode));
  // fopen opens a directory for reading here; Windows refuses, and so must we.
  struct stat st {};
  if (f && fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) f.reset();
  return f;
}

bool seek(std::FILE* f, int64_t offset, int origin) {
  return fseeko(f, static_cast<off_t>(offset), origin) == 0;
}

int64_t tell(std::FILE* f) { return static_cast<int64_t>(ftello(f)); }

}  // namespace quindle::platform
