// What the POSIX platform's sources share: an owned descriptor, a byte source over one, the stat
// of a file as the platform tells it, and the guard that makes a write beyond a file size limit
// fail instead of ending the program. Only the POSIX implementation includes this.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <utility>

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

// The platform's view of what a stat said.
[[nodiscard]] FileStat stat_of(const struct stat& st);

// Clears O_NONBLOCK, for a file system that says EAGAIN even to reads of a regular file.
[[nodiscard]] bool make_blocking(int fd);

// A byte source over the open regular file `fd` of `size` bytes, which it closes; nullptr (and
// `fd` closed) when no memory is left.
[[nodiscard]] std::unique_ptr<ByteSource> descriptor_source(int fd, int64_t size);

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

}  // namespace quindle::platform::posix_detail
