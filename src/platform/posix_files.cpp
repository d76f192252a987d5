// The POSIX platform's files by their paths: paths, directory listings, the files the tool makes
// and replaces anywhere (the fingerprint cache), stats, and the reads of images and datfiles.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "platform/native.h"
#include "platform/platform.h"
#include "platform/posix_detail.h"

namespace quindle::platform {

using posix_detail::make_blocking;
using posix_detail::stat_of;

char path_separator() {
  return '/';
}

size_t directory_part_length(std::string_view path) {
  const size_t last = path.rfind('/');
  return last == std::string_view::npos ? 0 : last + 1;
}

bool same_component(std::string_view a, std::string_view b) {
  return a == b;
}

namespace {

// What the listing says without a stat; links and unknown types need one.
EntryKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::FILE;
    case DT_DIR:
      return EntryKind::DIRECTORY;
    case DT_LNK:
    case DT_UNKNOWN:
      return EntryKind::UNKNOWN;
    default:
      return EntryKind::OTHER;
  }
}

// A failure here is no failure of the write before it: some file systems cannot sync a
// directory.
void sync_directory_of(const std::string& path) {
  const size_t cut = directory_part_length(path);
  const std::string directory = cut == 0 ? std::string(".") : path.substr(0, cut);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// The flags every read of a file opens it with. The open never blocks, so a FIFO put in the
// file's place after its stat is still refused, and no terminal becomes the controlling one.
// Reads of a regular file never block, so the descriptor stays non-blocking and a read that
// still says EAGAIN clears the flag then, once the file is known to be a regular one.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Only regular files are read: a directory named like an image cannot be opened (as on
// Windows), and a FIFO or device must neither hang the run nor feed it. Devices are not even
// opened, since opening some has side effects: what a stat said is checked before the open.
// On failure errno tells why: ENOENT only when nothing of that name is there.
bool regular_or_refused(const FileStat& stat) {
  if (stat.kind == EntryKind::FILE) return true;
  errno = stat.kind == EntryKind::DIRECTORY ? EISDIR : EINVAL;
  return false;
}

int open_regular_for_reads(const std::string& path, FileStat& known) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  known = stat_of(st);
  if (!regular_or_refused(known)) return -1;
  return open(path.c_str(), READ_FLAGS);
}

// The directories the listings hold open now, and the most they may: half of what the process
// may open, so that the images, the journal and the threads' files always find room.
std::atomic<unsigned> held_directories{0};

unsigned held_directory_limit() {
  static const unsigned limit = [] {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
      return HELD_DIRECTORY_LIMIT;
    }
    return static_cast<unsigned>(std::min<rlim_t>(HELD_DIRECTORY_LIMIT, files.rlim_cur / 2));
  }();
  return limit;
}

// Opens `directory` to be held by its listing, when the limit leaves room; -1 otherwise (the
// listing then opens it only for itself).
int open_held_directory(const std::string& directory) {
  unsigned held = held_directories.load();
  do {
    if (held >= held_directory_limit()) return -1;
  } while (!held_directories.compare_exchange_weak(held, held + 1));
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) held_directories.fetch_sub(1);
  return fd;
}

// The descriptor an entry is reached relative to, or -1 when it goes by its path.
int held_descriptor(const DirEntry& entry) {
  return entry.directory != nullptr && entry.directory->held()
             ? static_cast<int>(entry.directory->handle())
             : -1;
}

}  // namespace

HeldDirectory::~HeldDirectory() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  held_directories.fetch_sub(1);
}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) {
      close(static_cast<int>(handle_));
      held_directories.fetch_sub(1);
    }
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::optional<std::string> Platform::current_directory() {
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

std::optional<std::vector<DirEntry>> Platform::list_directory(const std::string& directory,
                                                              std::string_view pattern) {
  errno = 0;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    if (errno == 0) errno = EIO;
    return std::nullopt;
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) break;  // the end, or a read error: what was read is the listing
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    if (!matches_pattern(name, pattern)) continue;
    DirEntry entry{std::string(name), kind_of_type(d->d_type), std::nullopt};
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      // Links count as what they point to; a dangling one is no directory.
      struct stat st {};
      entry.kind = fstatat(dirfd(dir), d->d_name, &st, 0) == 0
                       ? posix_detail::kind_of_mode(st.st_mode)
                       : EntryKind::OTHER;
      if (entry.kind != EntryKind::OTHER) entry.stat = stat_of(st);
    }
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  // std::string compares as unsigned bytes, so names with non-ASCII bytes sort reproducibly.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<NameListing> Platform::list_names(const std::string& directory) {
  errno = 0;
  // Only the native platform itself keeps the directory: a test's platform that stands in for
  // some calls by path must see every read. The stream reads a descriptor of its own; the one
  // held stays open for the reads relative to it.
  HeldDirectory held(this == &native() ? open_held_directory(directory) : -1);
  DIR* dir = nullptr;
  if (held.held()) {
    const int listing_fd = dup(static_cast<int>(held.handle()));
    dir = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
    if (dir == nullptr && listing_fd >= 0) close(listing_fd);
  } else {
    dir = opendir(directory.empty() ? "." : directory.c_str());
  }
  if (dir == nullptr) {
    if (errno == 0) errno = EIO;
    return std::nullopt;
  }
  NameListing listing;
  listing.hold(std::move(held));
  for (;;) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) break;  // the end, or a read error: what was read is the listing
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    EntryKind kind = kind_of_type(d->d_type);
    std::optional<FileStat> stat;
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      // Links count as what they point to; a dangling one is no directory.
      struct stat st {};
      kind = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 ? posix_detail::kind_of_mode(st.st_mode)
                                                         : EntryKind::OTHER;
      if (kind != EntryKind::OTHER) stat = stat_of(st);
    }
    if (!listing.add(name, kind, stat)) break;
  }
  closedir(dir);
  return listing;
}

bool Platform::make_directory(const std::string& path) {
  return mkdir(path.c_str(), 0777) == 0;
}

bool Platform::replace_file_unsynced(const std::string& from, const std::string& to) {
  // Only a regular file is replaced, as it stands just before the rename; the new one keeps
  // its permission bits.
  struct stat old {};
  if (stat(to.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) {
      errno = EINVAL;
      return false;
    }
    (void)chmod(from.c_str(), old.st_mode & 07777);
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Platform::replace_file(const std::string& from, const std::string& to) {
  // The new content reaches the disk before it takes the old file's name, so a crash leaves
  // either the old file or the whole new one. A FIFO put in the new file's place must not block
  // the open.
  const int fd = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat made {};
  if (fstat(fd, &made) != 0 || !S_ISREG(made.st_mode)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  // The new file keeps the old one's permission bits (a file kept private stays so).
  struct stat old {};
  if (stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)fchmod(fd, old.st_mode & 07777);
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (!synced) return false;
  // Only a regular file is replaced, as it stands just before the rename: a FIFO or device put
  // there meanwhile stays.
  if (stat(to.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  // The new name too: after a power cut the directory holds the new file, not the old one.
  sync_directory_of(to);
  return true;
}

CreateOutcome Platform::create_file(const std::string& path, std::string_view content, bool text) {
  const posix_detail::FileSizeSignalIgnored beyond_limit;
  return native_detail::create_file_with_stdio(path, content, text);
}

bool Platform::entry_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::optional<FileStat> Platform::stat_entry(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return stat_of(st);
}

std::unique_ptr<ByteSource> Platform::open_file_source(const std::string& path) {
  FileStat known;
  const int fd = open_regular_for_reads(path, known);
  if (fd < 0) return nullptr;
  return posix_detail::descriptor_source(fd, known.size);
}

WholeFileRead Platform::read_whole_file(const std::string& path,
                                        const WholeFileAllocator& allocate) {
  FileStat known;
  const posix_detail::Fd fd(open_regular_for_reads(path, known));
  if (!fd.valid()) {
    WholeFileRead outcome;
    outcome.open_error = errno;
    return outcome;
  }
  return posix_detail::read_known(fd.get(), known.size, allocate);
}

std::optional<FileStat> Platform::stat_entry_at(const DirEntry& entry, const std::string& path) {
  const int directory = held_descriptor(entry);
  if (directory < 0) return stat_entry(path);
  struct stat st {};
  if (fstatat(directory, entry.name.c_str(), &st, 0) != 0) return std::nullopt;
  return stat_of(st);
}

WholeFileRead Platform::read_whole_file_at(const DirEntry& entry, const std::string& path,
                                           const FileStat* known,
                                           const WholeFileAllocator& allocate) {
  const int directory = held_descriptor(entry);
  if (directory < 0) return read_whole_file(path, allocate);
  WholeFileRead outcome;
  std::optional<FileStat> taken;
  if (known == nullptr) {
    taken = stat_entry_at(entry, path);
    known = taken ? &*taken : nullptr;
  }
  if (known == nullptr || !regular_or_refused(*known)) {
    outcome.open_error = errno != 0 ? errno : EIO;
    return outcome;
  }
  const posix_detail::Fd fd(openat(directory, entry.name.c_str(), READ_FLAGS));
  if (!fd.valid()) {
    outcome.open_error = errno;
    return outcome;
  }
  return posix_detail::read_known(fd.get(), known->size, allocate);
}

std::unique_ptr<ByteSource> Platform::open_file_source_at(const DirEntry& entry,
                                                          const std::string& path,
                                                          const FileStat* known) {
  const int directory = held_descriptor(entry);
  if (directory < 0) return open_file_source(path);
  std::optional<FileStat> taken;
  if (known == nullptr) {
    taken = stat_entry_at(entry, path);
    if (!taken) return nullptr;
    known = &*taken;
  }
  if (!regular_or_refused(*known)) return nullptr;
  const int fd = openat(directory, entry.name.c_str(), READ_FLAGS);
  if (fd < 0) return nullptr;
  return posix_detail::descriptor_source(fd, known->size);
}

namespace posix_detail {

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int error_now() {
  return errno != 0 ? errno : EIO;
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::FILE;
  if (S_ISDIR(mode)) return EntryKind::DIRECTORY;
  return EntryKind::OTHER;
}

namespace {

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

class PosixFileSource final : public ByteSource {
 public:
  PosixFileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~PosixFileSource() override { close(fd_); }
  PosixFileSource(const PosixFileSource&) = delete;
  PosixFileSource& operator=(const PosixFileSource&) = delete;

  [[nodiscard]] int64_t size() const override { return size_; }

  [[nodiscard]] size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const override {
    size_t total = 0;
    bool blocking = false;
    while (total < n) {
      const uint64_t at = offset + total;
      if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
      const ssize_t got = pread(fd_, buffer + total, n - total, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN && !blocking) {
        blocking = make_blocking(fd_);
        if (blocking) continue;
      }
      if (got <= 0) break;  // the end of the file, or a read error: what was read counts
      total += static_cast<size_t>(got);
    }
    return total;
  }

 private:
  int fd_;
  int64_t size_;
};

}  // namespace

FileStat stat_of(const struct stat& st) {
  FileStat out;
  out.kind = kind_of_mode(st.st_mode);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.file_id = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<int64_t>(st.st_size);
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
  out.links = static_cast<uint64_t>(st.st_nlink);
  return out;
}

bool make_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::unique_ptr<ByteSource> descriptor_source(int fd, int64_t size) {
  auto* source = new (std::nothrow) PosixFileSource(fd, size);
  if (source == nullptr) close(fd);
  return std::unique_ptr<ByteSource>(source);
}

WholeFileRead read_whole(int fd, int64_t size, const WholeFileAllocator& allocate) {
  WholeFileRead outcome;
  outcome.opened = true;
  outcome.size = size;
  uint8_t* buffer = outcome.size >= 0 ? allocate(static_cast<uint64_t>(outcome.size)) : nullptr;
  if (buffer == nullptr) return outcome;
  outcome.allocated = true;
  const auto total = static_cast<uint64_t>(outcome.size);
  bool blocking = false;
  while (outcome.got < total) {
    const ssize_t got = read(fd, buffer + outcome.got, static_cast<size_t>(total - outcome.got));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN && !blocking) {
      blocking = make_blocking(fd);
      if (blocking) continue;
    }
    if (got <= 0) break;  // the end of the file, or a read error: what was read counts
    outcome.got += static_cast<uint64_t>(got);
  }
  return outcome;
}

namespace {

// Whether `fd` is a regular file; when it is, `size` receives its length.
bool regular_now(int fd, int64_t& size) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<int64_t>(st.st_size);
  return true;
}

}  // namespace

WholeFileRead read_known(int fd, int64_t size, const WholeFileAllocator& allocate) {
  WholeFileRead outcome;
  outcome.opened = true;
  bool blocking = false;
  // The stat may be older than the open (another name, a file rewritten): a read that ends
  // elsewhere than the stat said asks the file, and reads it again at the size it has now.
  for (int attempt = 0;; ++attempt) {
    outcome.size = size;
    outcome.got = 0;
    uint8_t* buffer = size >= 0 ? allocate(static_cast<uint64_t>(size)) : nullptr;
    outcome.allocated = buffer != nullptr;
    if (buffer == nullptr) return outcome;
    const auto total = static_cast<uint64_t>(size);
    bool beyond = false;  // the file holds more than `size` bytes
    for (;;) {
      // The byte after the end must not come: one call both reads the file and proves its end.
      uint8_t spare = 0;
      iovec parts[2] = {{buffer + outcome.got, static_cast<size_t>(total - outcome.got)},
                        {&spare, 1}};
      const ssize_t got = preadv(fd, parts, 2, static_cast<off_t>(outcome.got));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN && !blocking) {
        int64_t now = 0;
        if (!regular_now(fd, now)) {
          // A FIFO or device took the file's place after its stat.
          WholeFileRead refused;
          refused.open_error = EINVAL;
          return refused;
        }
        blocking = make_blocking(fd);
        if (blocking) continue;
      }
      if (got <= 0) break;  // the end of the file, or a read error: what was read counts
      const auto n = static_cast<uint64_t>(got);
      if (n > total - outcome.got) {
        outcome.got = total;
        beyond = true;
        break;
      }
      outcome.got += n;
      // A read of a regular file that stops short of what was asked stops at its end.
      if (outcome.got == total) break;
    }
    if (!beyond && outcome.got == total) return outcome;
    int64_t now = 0;
    if (!regular_now(fd, now)) {
      WholeFileRead refused;
      refused.open_error = EINVAL;
      return refused;
    }
    // The same size as stated: a read error cut it short, and what was read counts.
    // A file that keeps changing is taken as the last read found it.
    if ((now == size && !beyond) || attempt >= 2) return outcome;
    size = now;
  }
}

FileSizeSignalIgnored::FileSizeSignalIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignored_ = sigaction(SIGXFSZ, &ignore, &previous_) == 0;
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
  if (ignored_) sigaction(SIGXFSZ, &previous_, nullptr);
}

}  // namespace posix_detail

}  // namespace quindle::platform
