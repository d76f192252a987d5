// The POSIX platform's locks: the lock file (flock on a file made beside the have file, its
// directory reached as every operation below the base reaches it) and the lock on a file itself.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/posix_detail.h"

namespace quindle::platform {

using posix_detail::Fd;
using posix_detail::Walk;
using posix_detail::walk_to_entry;

namespace {

// Takes the lock file `name` in `directory`. A holder that ends removes the file while it still
// holds the lock; one that opened the file before that and locks it after holds a file without
// a name, so the lock counts only when the name still leads to the file locked.
LockOutcome lock_file_at(int directory, const char* name, int& locked) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool created = true;
    int fd = openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = openat(directory, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      }
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    }
    if (fd < 0) return LockOutcome::UNAVAILABLE;
    struct stat locked_stat {};
    if (fstat(fd, &locked_stat) != 0 || !S_ISREG(locked_stat.st_mode)) {
      close(fd);  // a FIFO or device of that name is nobody's lock
      return LockOutcome::UNAVAILABLE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (created && error != EWOULDBLOCK) unlinkat(directory, name, 0);  // no locks here
      if (error == EWOULDBLOCK) {
        locked = fd;  // the caller reads who holds it, and closes it
        return LockOutcome::HELD_ELSEWHERE;
      }
      close(fd);
      return LockOutcome::UNAVAILABLE;
    }
    struct stat named {};
    if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked_stat.st_dev == named.st_dev && locked_stat.st_ino == named.st_ino) {
      locked = fd;
      return LockOutcome::LOCKED;
    }
    close(fd);
  }
  return LockOutcome::UNAVAILABLE;
}

std::string holder_of(int fd) {
  std::string text(LOCK_HOLDER_LIMIT, '\0');
  ssize_t got = 0;
  do {
    got = pread(fd, text.data(), text.size(), 0);
  } while (got < 0 && errno == EINTR);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

void write_holder(int fd, std::string_view holder) {
  if (ftruncate(fd, 0) != 0) return;  // a lock file opened for reading only tells nobody
  const posix_detail::FileSizeSignalIgnored beyond_limit;
  size_t done = 0;
  while (done < holder.size()) {
    const ssize_t n =
        pwrite(fd, holder.data() + done, holder.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A lock file held: removed, while still locked, when the lock goes, so that nobody locks a
// file that is about to lose its name.
class HeldLockFile final : public Lock {
 public:
  HeldLockFile(Fd file, Fd directory, std::string name)
      : file_(std::move(file)), directory_(std::move(directory)), name_(std::move(name)) {}
  ~HeldLockFile() override { unlinkat(directory_.get(), name_.c_str(), 0); }
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;

 private:
  Fd file_;
  Fd directory_;  // the lock file's directory, kept for the removal at the end
  std::string name_;
};

// A file locked itself: the flock goes with the descriptor.
class HeldFile final : public Lock {
 public:
  explicit HeldFile(Fd file) : file_(std::move(file)) {}

 private:
  Fd file_;
};

TakenLock take_lock_file(Walk& walk, std::string_view holder) {
  TakenLock taken;
  Fd parent(walk.opened.empty()
                ? (walk.base == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                         : fcntl(walk.base, F_DUPFD_CLOEXEC, 0))
                : walk.opened.back().release());
  if (!parent.valid()) return taken;
  int fd = -1;
  taken.outcome = lock_file_at(parent.get(), walk.last.c_str(), fd);
  if (taken.outcome == LockOutcome::HELD_ELSEWHERE) {
    taken.held_by = holder_of(fd);
    close(fd);
  }
  if (taken.outcome != LockOutcome::LOCKED) return taken;
  write_holder(fd, holder);
  taken.lock = std::make_unique<HeldLockFile>(Fd(fd), std::move(parent), walk.last);
  return taken;
}

// flock, not fcntl: a lock of fcntl would go with any descriptor of the file this process
// closes, such as the one that reads the have file.
TakenLock take_file_itself(const Walk& walk) {
  TakenLock taken;
  struct stat st {};
  Fd fd(posix_detail::open_regular_at(walk, st));
  if (!fd.valid()) return taken;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) taken.outcome = LockOutcome::HELD_ELSEWHERE;
    return taken;
  }
  taken.outcome = LockOutcome::LOCKED;
  taken.lock = std::make_unique<HeldFile>(std::move(fd));
  return taken;
}

}  // namespace

TakenLock Platform::lock_in(const BaseDirectory& base, std::string_view path, LockKind kind,
                            std::string_view holder) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return TakenLock{};
  return kind == LockKind::LOCK_FILE ? take_lock_file(walk, holder) : take_file_itself(walk);
}

}  // namespace quindle::platform
