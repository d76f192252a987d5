// What the POSIX platform's sources share: an owned descriptor, a byte source over one, the stat
// of a file as the platform tells it, a whole read of an open file, the guard that makes a write
// beyond a file size limit fail instead of ending the program, and the walk of a path below the
// collection's base. Only the POSIX implementation includes this.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_source.h"
#include "platform/platform.h"

namespace quindle::platform::posix_detail {

// A descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// errno, or EIO where a call failed without saying why.
[[nodiscard]] int error_now();

// What a mode says an entry is.
[[nodiscard]] EntryKind kind_of_mode(mode_t mode);

// The platform's view of what a stat said.
[[nodiscard]] FileStat stat_of(const struct stat& st);

// Clears O_NONBLOCK, for a file system that says EAGAIN even to reads of a regular file.
[[nodiscard]] bool make_blocking(int fd);

// A byte source over the open regular file `fd` of `size` bytes, which it closes; nullptr (and
// `fd` closed) when no memory is left.
[[nodiscard]] std::unique_ptr<ByteSource> descriptor_source(int fd, int64_t size);

// Reads the open regular file `fd` of `size` bytes (negative: not known) whole into the buffer
// `allocate` gives, as read_whole_file does; the descriptor stays open.
[[nodiscard]] WholeFileRead read_whole(int fd, int64_t size, const WholeFileAllocator& allocate);

// Reads the open file `fd`, which a stat just said is a regular file of `size` bytes, whole
// into the buffer `allocate` gives, with one read in the common case: one byte past the end is
// asked for too, and only when the read does not end where the stat said is the file asked what
// it is and how long (another file now, or one that changed), and read again at its new size.
// The descriptor stays open. Not a regular file any more: not opened, EINVAL.
[[nodiscard]] WholeFileRead read_known(int fd, int64_t size, const WholeFileAllocator& allocate);

// While it lives, a write beyond a file size limit (ulimit -f) fails with EFBIG, reported like a
// full disk, instead of SIGXFSZ ending the run.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored();
  ~FileSizeSignalIgnored();
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction previous_ {};
  bool ignored_ = false;
};

// A path walked below the base: the directories on the way held open, the last component's
// name in the last of them.
struct Walk {
  int error = 0;       // 0, an errno value, or LEADS_OUT
  std::string target;  // LEADS_OUT: where the walk would have gone (absolute)
  int base = AT_FDCWD;
  std::vector<Fd> opened;          // below the base, in order
  std::vector<std::string> names;  // their names, free of links
  std::string last;                // the last component; empty for the base itself

  [[nodiscard]] int directory() const { return opened.empty() ? base : opened.back().get(); }
  [[nodiscard]] bool ok() const { return error == 0; }
  [[nodiscard]] std::string path() const;
};

// Walks `path` below `base`: every directory on the way opened without following a link, a
// link among them followed only while it stays below the base; the last component followed
// too when `follow_last`.
[[nodiscard]] Walk walk_below(const BaseDirectory& base, std::string_view path, bool follow_last);

// The walk to a path's last component, which must be named: the base itself is no entry the
// operations may change. False, with errno set, when it cannot be made.
[[nodiscard]] bool walk_to_entry(const BaseDirectory& base, std::string_view path, Walk& walk);

// The regular file a walk's last component names, opened for reading: a link there is not
// followed, devices are not even opened, and a FIFO never blocks the open (the descriptor stays
// non-blocking; make_blocking where a read says EAGAIN). -1, with errno telling why, when there
// is none; `st` receives what fstat said of it.
[[nodiscard]] int open_regular_at(const Walk& walk, struct stat& st);

}  // namespace quindle::platform::posix_detail
