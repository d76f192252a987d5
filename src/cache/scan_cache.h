// The fingerprint cache of one run's directory scan: found before the scan and loaded on a
// thread of its own while the scan lists its first directories, fed by the emit step with every
// result, written at the have-file checkpoints and at the end.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/message_sink.h"
#include "base/version.h"
#include "cache/fingerprint_cache.h"
#include "platform/platform.h"
#include "scan/fingerprint.h"

namespace quindle {

// Where the cache of a scan is kept.
struct CacheLocation {
  std::optional<std::string> directory;  // ending in the separator; nullopt: no cache
  // The setting named a directory inside the collection, which the next scan would read as part
  // of it: the user's cache directory is used instead.
  bool setting_inside = false;
};

class ScanCache {
 public:
  // Where the cache for the scan of `base_directory` (ending in the separator) is, as
  // QUINDLE_CACHE (`setting`, nullptr when unset) says: "off" nowhere; a directory there (a
  // relative one taken relative to the current directory, unless that lies inside the
  // collection); unset or empty the user's cache directory (as the environment of `os` tells
  // it).
  [[nodiscard]] static CacheLocation locate(platform::Platform& os,
                                            const std::string& base_directory, const char* setting);
  // The cache for the scan of `base_directory` at `location`; nullptr when there is none.
  [[nodiscard]] static std::unique_ptr<ScanCache> open(platform::Platform& os,
                                                       const std::string& base_directory,
                                                       const CacheLocation& location);

  ScanCache(platform::Platform& os, std::string directory, const std::string& base_directory);
  ~ScanCache();
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;

  // What was loaded: to be looked at once loading() is ready.
  [[nodiscard]] const FingerprintCache& loaded() const { return loaded_; }
  [[nodiscard]] const std::shared_future<void>& loading() const { return loading_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // A result the emit step is about to show.
  void gather(const ImageFingerprint& image) {
    ready();
    builder_->add(image);
  }

  // The collection's have file was just written: the cache follows with what it gathered so
  // far (the entries not met yet are kept).
  void checkpoint();

  // The end of the run: writes the cache (`complete`: the scan ran to its end, so entries of
  // files it did not meet go), on a thread of its own while the run goes on to its summary.
  // Until wait() nothing else may be gathered, and the run makes no other file through the
  // platform (a test's platform records such calls in order).
  void finish(bool complete);
  // Until the cache is written (at once when it is).
  void wait();
  // Waits for the cache, then says on `out` that it could not be written, when it could not; on
  // a new line unless `line_ended`.
  void report(MessageSink& out, bool line_ended);

 private:
  // Writes `content`; the reason of a failure, or nullopt.
  [[nodiscard]] std::optional<std::string> write(const std::string& content);
  void make_directories();
  // Reads and parses the file (on the loader thread).
  void load(const std::string& base_directory);
  // Until the loader is done (the run's own thread: the emit step and the end).
  void ready() {
    if (loader_.joinable()) loader_.join();
  }

  platform::Platform& os_;
  std::string directory_;  // ending in the separator
  std::string name_;       // of the cache file
  std::string path_;
  bool file_found_ = false;  // a file was there, whether or not it could be used
  FingerprintCache loaded_;
  std::optional<CacheBuilder> builder_;  // made once loaded_ is
  bool written_ = false;                 // a checkpoint wrote the file
  std::string unmade_;  // the first directory of the cache's path that could not be made
  int unmade_error_ = 0;
  size_t stored_written_ = 0;  // the entries gathered when it was written last
  std::optional<std::string> failure_;
  std::promise<void> loaded_promise_;
  std::shared_future<void> loading_;
  std::thread loader_;
  std::thread writer_;  // finishing the cache's write
};

}  // namespace quindle
