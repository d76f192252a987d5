#include "cache/scan_cache.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/cache_location.h"
#include "platform/whole_file.h"

namespace quindle {

namespace {

// A name of each write's own: two runs writing at once never write into one temporary file, and
// the last one to replace the cache leaves it whole. Another run reading or replacing the cache
// just then can make a replace fail for a moment (Windows refuses to replace a file that is
// open): a few tries before it counts. It is not synced: a torn file fails its check and is
// rebuilt by the next run.
constexpr platform::ReplaceOptions CACHE_WRITE{
    .unique_temporary = true, .attempts = 5, .durable = false};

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

CacheLocation ScanCache::locate(platform::Platform& os, const std::string& base_directory,
                                const char* setting) {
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
  const std::optional<std::string> user = platform::user_cache_directory(os);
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
    : os_(os), directory_(std::move(directory)), loading_(loaded_promise_.get_future().share()) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, cache_name_hash(base_directory));
  name_ = std::string(hash) + ".cache";
  path_ = directory_ + name_;
  loader_ = os_.start_thread([this, base_directory] { load(base_directory); });
  if (!loader_.joinable()) load(base_directory);  // no thread to spare: here and now
}

ScanCache::~ScanCache() {
  ready();
  wait();
}

void ScanCache::load(const std::string& base_directory) {
  // No cache is larger than CACHE_FILE_LIMIT.
  platform::FileContent read = platform::read_file(os_, path_, CACHE_FILE_LIMIT);
  file_found_ = read.opened || os_.entry_exists(path_);
  if (read.complete) {
    loaded_ =
        FingerprintCache::parse(std::move(read.bytes), CacheIdentity{base_directory, TOOL_VERSION});
  }
  builder_.emplace(CacheIdentity{base_directory, TOOL_VERSION}, loaded_);
  loaded_promise_.set_value();
}

void ScanCache::checkpoint() {
  ready();
  // Nothing new since the last write: the file holds it already.
  if (builder_->stored() == stored_written_) return;
  stored_written_ = builder_->stored();
  written_ = true;
  failure_ = write(builder_->serialize(true));
}

void ScanCache::finish(bool complete) {
  ready();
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
  if (!needed) return;
  const auto write_all = [this, keep_unmet] { failure_ = write(builder_->serialize(keep_unmet)); };
  writer_ = os_.start_thread(write_all);
  if (!writer_.joinable()) write_all();  // no thread to spare: here and now
}

void ScanCache::wait() {
  if (writer_.joinable()) writer_.join();
}

void ScanCache::report(MessageSink& out, bool line_ended) {
  wait();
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

std::optional<std::string> ScanCache::write(const std::string& content) {
  make_directories();
  platform::sweep_leftover_temporaries(os_, path_, CACHE_WRITE);
  const platform::WriteOutcome outcome =
      platform::replace_whole_file(os_, path_, content, CACHE_WRITE);
  if (outcome.ok) return std::nullopt;
  if (outcome.not_regular) return std::string("not a regular file");
  // The real reason the cache file cannot be made: a directory of its path that is missing.
  if (outcome.step == platform::CANNOT_CREATE_TEMPORARY && !unmade_.empty() &&
      !os_.entry_exists(unmade_)) {
    return reason(("cannot create " + unmade_).c_str(), unmade_error_);
  }
  return reason(outcome.step, outcome.error);
}

}  // namespace quindle
