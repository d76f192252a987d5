/*
 * Reads a file whole into memory under a size limit, rewrites one through a temporary file, and
 * removes temporary files left behind. The public functions at the end wrap the platform and an
 * optional base in a Files, so that read_whole, replace_whole and sweep each exist once for both
 * cases. The sweep finds leftovers by the names that temporary_name makes, so the two must change
 * together.
 */
#include "platform/whole_file.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace quindle::platform {

namespace {

// The calls a whole file is read, replaced and swept with: below a base, or anywhere.
class Files {
 public:
  // A null `base` selects the calls for a file anywhere. Both arguments are only referred to, so
  // they must outlive this object; the callers below build one for a single call.
  Files(Platform& os, const BaseDirectory* base) : os_(os), base_(base) {}

  [[nodiscard]] Platform& os() const { return os_; }
  [[nodiscard]] std::optional<FileStat> stat(const std::string& path) const {
    return base_ != nullptr ? os_.stat_in(*base_, path) : os_.stat_entry(path);
  }
  [[nodiscard]] bool exists(const std::string& path) const {
    return base_ != nullptr ? os_.entry_exists_in(*base_, path) : os_.entry_exists(path);
  }
  [[nodiscard]] CreateOutcome create(const std::string& path, std::string_view content,
                                     bool text) const {
    return base_ != nullptr ? os_.create_file_in(*base_, path, content, text)
                            : os_.create_file(path, content, text);
  }
  [[nodiscard]] bool replace(const std::string& from, const std::string& to, bool durable) const {
    // Below a base `durable` has no effect, as the call there takes no such choice.
    if (base_ != nullptr) return os_.replace_file_in(*base_, from, to);
    return durable ? os_.replace_file(from, to) : os_.replace_file_unsynced(from, to);
  }
  bool remove(const std::string& path) const {
    return base_ != nullptr ? os_.remove_file_in(*base_, path) : os_.remove_file(path);
  }
  // The entries of the directory part `directory` of a path ("" or ending in a separator).
  [[nodiscard]] std::optional<std::vector<DirEntry>> list(const std::string& directory,
                                                          std::string_view pattern) const {
    // An empty base path must not be prefixed: the separator alone would turn a relative directory
    // into one at the root.
    if (base_ == nullptr || base_->path().empty()) return os_.list_directory(directory, pattern);
    return os_.list_directory(base_->path() + path_separator() + directory, pattern);
  }
  [[nodiscard]] WholeFileRead read(const std::string& path,
                                   const WholeFileAllocator& allocate) const {
    return base_ != nullptr ? os_.read_whole_file_in(*base_, path, allocate)
                            : os_.read_whole_file(path, allocate);
  }

 private:
  Platform& os_;
  const BaseDirectory* base_;
};

// The limit is applied in the allocator callback, which learns the size before a buffer exists:
// with a limit of 10, a file of 11 bytes sets too_large and gets a null buffer, so complete stays
// false.
FileContent read_whole(const Files& files, const std::string& path, uint64_t limit) {
  FileContent content;
  const WholeFileRead read = files.read(path, [&content, limit](uint64_t size) -> uint8_t* {
    if (size > limit) {
      content.too_large = true;
      return nullptr;
    }
    try {
      content.bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return nullptr;  // not read, as a file the memory cannot hold
    }
    // For an empty file this is still a non-null pointer, so it does not look like a refusal.
    return reinterpret_cast<uint8_t*>(content.bytes.data());
  });
  content.opened = read.opened;
  content.open_error = read.open_error;
  // The sign is tested before the cast, which would turn -1 into a huge count. A file that ends
  // before its stated size counts as incomplete.
  content.complete =
      read.allocated && read.size >= 0 && read.got == static_cast<uint64_t>(read.size);
  // The swap gives the memory back, which clear() need not do, and keeps a partial read from the
  // caller.
  if (!content.complete) std::string().swap(content.bytes);
  return content;
}

int known(int error) {
  return error > 0 ? error : 0;
}

std::string temporary_name(Platform& os, const std::string& path, const ReplaceOptions& options) {
  if (!options.unique_temporary) return path + ".tmp";
  // Sixteen digits and the terminator. The zero padding keeps the length fixed: 0x2a for "a.dat"
  // gives "a.dat.000000000000002a.tmp".
  char unique[17];
  std::snprintf(unique, sizeof unique, "%016" PRIx64, os.random_number());
  return path + "." + unique + ".tmp";
}

WriteOutcome replace_whole(const Files& files, const std::string& path, std::string_view content,
                           const ReplaceOptions& options) {
  const WriteOutcome refused{false, nullptr, 0, true};
  // A FIFO or a device in the file's place would be destroyed by the replace.
  const auto other_than_regular = [&] {
    // No entry at all passes the check, so a file can also be written for the first time.
    const std::optional<FileStat> stat = files.stat(path);
    return stat.has_value() && stat->kind != EntryKind::FILE;
  };
  if (other_than_regular()) return refused;
  const std::string temporary = temporary_name(files.os(), path, options);
  if (!options.unique_temporary && files.exists(temporary)) (void)files.remove(temporary);
  const CreateOutcome created = files.create(temporary, content, options.text);
  if (!created.created) return WriteOutcome{false, CANNOT_CREATE_TEMPORARY, known(created.error)};
  // Here the temporary file exists but its content failed, so unlike in the case above it has to
  // be removed.
  if (created.error != 0) {
    (void)files.remove(temporary);
    return WriteOutcome{false, TEMPORARY_WRITE_FAILED, known(created.error)};
  }
  for (int attempt = 1;; ++attempt) {
    // A replace may fail without setting errno; the reset keeps an older value from being reported
    // as its cause.
    errno = 0;
    if (files.replace(temporary, path, options.durable)) return WriteOutcome{};
    // Saved now, because the removal and the stat below can change errno.
    const int error = errno;
    // With attempts = 3, two failures are each followed by a sleep and the third ends the loop; a
    // value below 1 still gives one try.
    if (attempt >= options.attempts) {
      (void)files.remove(temporary);
      // The replace refuses a file that became something else while this one was written.
      if (other_than_regular()) return refused;
      return WriteOutcome{false, CANNOT_REPLACE_OLD_FILE, known(error)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(REPLACE_RETRY_MS));
  }
}

void sweep(const Files& files, const std::string& path, const ReplaceOptions& options) {
  if (!options.unique_temporary) {
    const std::string temporary = path + ".tmp";
    if (files.exists(temporary)) (void)files.remove(temporary);
    return;
  }
  // Other runs may be writing theirs now: only an old one is a leftover.
  const size_t cut = directory_part_length(path);
  // For "dir/a.dat" the directory is "dir/" and the prefix "a.dat.", so the temporaries of
  // "dir/b.dat" are passed over.
  const std::string directory = path.substr(0, cut);
  const std::string prefix = path.substr(cut) + ".";
  const std::optional<std::vector<DirEntry>> entries = files.list(directory, "*.tmp");
  if (!entries) return;
  const int64_t now = files.os().wall_clock_nanoseconds();
  for (const DirEntry& entry : *entries) {
    if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string leftover = directory + entry.name;
    // The listing carries no modification time and may leave the kind unknown, so each candidate
    // is looked at itself.
    const std::optional<FileStat> stat = files.stat(leftover);
    // A file exactly 3600 seconds old stays, as does one dated in the future.
    if (stat && stat->kind == EntryKind::FILE && stat->modified_ns < now - STALE_TEMPORARY_NS) {
      (void)files.remove(leftover);
    }
  }
}

}  // namespace

FileContent read_file(Platform& os, const std::string& path, uint64_t limit) {
  return read_whole(Files(os, nullptr), path, limit);
}

FileContent read_file_in(Platform& os, const BaseDirectory& base, std::string_view path,
                         uint64_t limit) {
  // The Files temporary lives until the full call has returned, so the reference read_whole takes
  // stays valid.
  return read_whole(Files(os, &base), std::string(path), limit);
}

WriteOutcome replace_whole_file(Platform& os, const BaseDirectory& base, const std::string& path,
                                std::string_view content, const ReplaceOptions& options) {
  return replace_whole(Files(os, &base), path, content, options);
}

WriteOutcome replace_whole_file(Platform& os, const std::string& path, std::string_view content,
                                const ReplaceOptions& options) {
  return replace_whole(Files(os, nullptr), path, content, options);
}

void sweep_leftover_temporaries(Platform& os, const BaseDirectory& base, const std::string& path,
                                const ReplaceOptions& options) {
  sweep(Files(os, &base), path, options);
}

// Of the options only unique_temporary matters here: it must be as it was for the write, or the
// wrong names are looked for.
void sweep_leftover_temporaries(Platform& os, const std::string& path,
                                const ReplaceOptions& options) {
  sweep(Files(os, nullptr), path, options);
}

}  // namespace quindle::platform
