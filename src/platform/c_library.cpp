// The native platform's services that the C and C++ libraries give alike on every system: files
// created and removed through stdio, the standard streams, the environment, the time of day and
// random numbers.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

// What the C library tells of a stream's buffer (glibc, musl); elsewhere every write of standard
// output is taken to reach its file.
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#define QUINDLE_STDIO_EXT 1
#else
#define QUINDLE_STDIO_EXT 0
#endif

#include "platform/native.h"
#include "platform/platform.h"

namespace quindle::platform {

namespace native_detail {

CreateOutcome create_file_with_stdio(const std::string& path, std::string_view content, bool text) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), text ? "wx" : "wbx");
  if (file == nullptr) return CreateOutcome{false, errno};
  errno = 0;
  bool written =
      content.empty() || std::fwrite(content.data(), 1, content.size(), file) == content.size();
  written = std::fflush(file) == 0 && written;
  written = std::ferror(file) == 0 && written;
  int error = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  // A failure the C library gave no reason for still counts as one.
  return CreateOutcome{true, written ? 0 : (error != 0 ? error : -1)};
}

namespace {

class StdioStreams final : public RawStreams {
 public:
  bool write(Stream stream, std::string_view bytes) override {
    std::FILE* file = stream == Stream::OUT ? stdout : stderr;
    errno = 0;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    return written == bytes.size() && (stream == Stream::ERR || std::ferror(file) == 0);
  }
  bool flush_out() override {
    errno = 0;
    return std::fflush(stdout) == 0;
  }
  // The C library writes a fully buffered stream out only when bytes do not fit into what is
  // left of its buffer (one without a buffer yet may write any); a line-buffered or unbuffered
  // one at every line or byte.
  bool out_write_may_reach(size_t n) override {
#if QUINDLE_STDIO_EXT
    const size_t size = __fbufsize(stdout);
    if (__flbf(stdout) != 0 || size <= 1) return true;
    const size_t pending = __fpending(stdout);
    return pending > size || n > size - pending;
#else
    (void)n;
    return true;
#endif
  }
  bool out_pending() override {
#if QUINDLE_STDIO_EXT
    return __fpending(stdout) != 0;
#else
    return true;
#endif
  }
};

}  // namespace

RawStreams& stdio_streams() {
  // Never destroyed: the console writes through it until the program's very end.
  static StdioStreams* streams = new StdioStreams;
  return *streams;
}

BatchedStreams& batched_stdio_streams(BatchedStreams::ThreadStarter starter,
                                      BatchedStreams::StopCheck stopping,
                                      const BatchSettings& settings) {
  // Never destroyed either; its timer is ended by the run's final flush.
  static BatchedStreams* streams = new BatchedStreams(stdio_streams(), starter, stopping);
  streams->configure(settings);
  return *streams;
}

}  // namespace native_detail

bool Platform::remove_file(const std::string& path) {
  return std::remove(path.c_str()) == 0;
}

std::optional<std::string> Platform::environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int64_t Platform::wall_clock_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t Platform::random_number() {
  // The system's randomness, mixed with a clock: where the library's device is only a generator
  // of fixed seed, two runs still draw apart.
  uint64_t drawn = 0;
  try {
    std::random_device random;
    drawn = (uint64_t{random()} << 32) | random();
  } catch (...) {
    // No device: the clock alone.
  }
  const uint64_t clock =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return drawn ^ (clock * 0x9E3779B97F4A7C15ULL);
}

}  // namespace quindle::platform
