#include "app/scan_cache.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>

#include "platform/cache_location.h"

namespace quindle {

namespace {

constexpr int REPLACE_ATTEMPTS = 5;
constexpr std::chrono::milliseconds REPLACE_RETRY_PAUSE{20};

// A temporary file older than this was left by a run that died while writing.
constexpr int64_t STALE_TEMPORARY_NS = int64_t{3600} * 1'000'000'000;

std::string with_separator(std::string directory) {
  const char separator = platform::path_separator();
  if (directory.empty() || (directory.back() != separator && directory.back() != '/')) {
    directory += separator;
  }
  return directory;
}

std::string reason(const char* step, int error) {
  std::string text(step);
  if (error > 0) text += std::string(": ") + std::strerror(error);
  return text;
}

}  // namespace

CacheLocation ScanCache::locate(const std::string& base_directory, const char* setting) {
  CacheLocation location;
  if (setting != nullptr && std::string_view(setting) == "off") return location;
  if (setting != nullptr && setting[0] != '\0') {
    // A relative directory inside the collection would be scanned as part of it.
    location.setting_inside =
        !platform::is_absolute_path(setting) && platform::lexically_below(base_directory, setting);
    if (!location.setting_inside) {
      location.directory = with_separator(setting);
      return location;
    }
  }
  const std::optional<std::string> user = platform::user_cache_directory();
  if (user) location.directory = with_separator(with_separator(*user) + "quindle");
  return location;
}

std::unique_ptr<ScanCache> ScanCache::open(platform::Platform& os,
                                           const std::string& base_directory,
                                           const CacheLocation& location) {
  if (!location.directory) return nullptr;
  return std::make_unique<ScanCache>(os, *location.directory, base_directory);
}

ScanCache::ScanCache(platform::Platform& os, std::string directory,
                     const std::string& base_directory)
    : os_(os), directory_(std::move(directory)) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, cache_name_hash(base_directory));
  name_ = std::string(hash) + ".cache";
  path_ = directory_ + name_;

  std::string bytes;
  const platform::WholeFileRead read =
      os_.read_whole_file(path_, [&bytes](uint64_t size) -> uint8_t* {
        if (size > CACHE_FILE_LIMIT) return nullptr;  // no cache is that large
        bytes.resize(static_cast<size_t>(size));
        // A file of 0 bytes still needs a buffer to be read into.
        static uint8_t none = 0;
        return size == 0 ? &none : reinterpret_cast<uint8_t*>(bytes.data());
      });
  file_found_ = read.opened || os_.entry_exists(path_);
  if (read.allocated && read.size >= 0 && read.got == static_cast<uint64_t>(read.size)) {
    loaded_ =
        FingerprintCache::parse(std::move(bytes), CacheIdentity{base_directory, TOOL_VERSION});
  }
  builder_.emplace(CacheIdentity{base_directory, TOOL_VERSION}, loaded_);
}

void ScanCache::checkpoint() {
  // Nothing new since the last write: the file holds it already.
  if (builder_->stored() == stored_written_) return;
  stored_written_ = builder_->stored();
  written_ = true;
  failure_ = write(builder_->serialize(true));
}

void ScanCache::finish(bool complete) {
  const bool keep_unmet = !complete;
  bool needed = false;
  if (written_) {
    needed = true;  // a checkpoint wrote it: bring it up to the end of the run
  } else if (loaded_.valid()) {
    needed = !builder_->same_as_old(keep_unmet);
  } else {
    // A file that could not be used is replaced; none at all is made only to hold something.
    needed = file_found_ || builder_->stored() > 0;
  }
  if (needed) failure_ = write(builder_->serialize(keep_unmet));
}

void ScanCache::report(MessageSink& out, bool line_ended) const {
  if (!failure_) return;
  out.print(Stream::ERR,
            "%sWrn: cannot write the fingerprint cache %s (%s); the next run reads every file "
            "again\n",
            line_ended ? "" : "\n", path_.c_str(), failure_->c_str());
}

void ScanCache::make_directories() {
  unmade_.clear();
  const char separator = platform::path_separator();
  for (size_t at = 1; at < directory_.size(); ++at) {
    if (directory_[at] != separator && directory_[at] != '/') continue;
    const std::string prefix = directory_.substr(0, at);
    if (os_.entry_exists(prefix)) continue;
    errno = 0;
    if (!os_.make_directory(prefix) && unmade_.empty()) {
      unmade_ = prefix;  // the real reason the cache file cannot be made below it
      unmade_error_ = errno;
    }
  }
}

void ScanCache::remove_stale_temporaries() {
  const auto entries = os_.list_directory(directory_, "*.tmp");
  if (!entries) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (const platform::DirEntry& entry : *entries) {
    if (entry.name.compare(0, name_.size() + 1, name_ + ".") != 0) continue;
    const std::string path = directory_ + entry.name;
    const std::optional<platform::FileStat> stat = os_.stat_entry(path);
    if (stat && stat->kind == platform::EntryKind::FILE &&
        stat->modified_ns < now - STALE_TEMPORARY_NS) {
      (void)os_.remove_file(path);
    }
  }
}

std::optional<std::string> ScanCache::write(const std::string& content) {
  make_directories();
  remove_stale_temporaries();
  if (const auto stat = os_.stat_entry(path_); stat && stat->kind != platform::EntryKind::FILE) {
    return std::string("not a regular file");
  }
  // A name of this run's own: two runs writing at once never write into one temporary file,
  // and the last one to replace the cache leaves it whole.
  std::random_device random;
  const uint64_t clock =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t mixed = ((uint64_t{random()} << 32) | random()) ^ (clock * 0x9E3779B97F4A7C15ULL);
  char unique[17];
  std::snprintf(unique, sizeof unique, "%016" PRIx64, mixed);
  const std::string temporary = path_ + "." + unique + ".tmp";
  const platform::CreateOutcome created = os_.create_file(temporary, content, false);
  if (!created.created && !unmade_.empty() && !os_.entry_exists(unmade_)) {
    return reason(("cannot create " + unmade_).c_str(), unmade_error_);
  }
  if (!created.created) return reason("cannot create a temporary file", created.error);
  if (created.error != 0) {
    (void)os_.remove_file(temporary);
    return reason("write failed", created.error);
  }
  // Another run reading or replacing the cache just then can make a replace fail for a moment
  // (Windows refuses to replace a file that is open): a few tries before it counts.
  for (int attempt = 1;; ++attempt) {
    errno = 0;
    if (os_.replace_file(temporary, path_)) return std::nullopt;
    const int error = errno;
    if (attempt == REPLACE_ATTEMPTS) {
      (void)os_.remove_file(temporary);
      return reason("cannot replace the old file", error);
    }
    std::this_thread::sleep_for(REPLACE_RETRY_PAUSE);
  }
}

}  // namespace quindle
