// Stand-ins that forward to whatever is installed when they are called: the database and the
// run of an in-process test are made once, and a FaultPlatform or a ConsoleCapture installed
// later still reaches them.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "platform/platform.h"
#include "scan/fingerprint.h"

namespace quindle::test {

// Forwards every call of the interface to whatever is installed when it is made.
class ForwardingPlatform final : public platform::Platform {
 public:
  // Every override here goes through os(), so the receiver is chosen at the moment of the call. A
  // base opened while one platform was installed can therefore reach another one later; it is
  // handed on unchanged.
  platform::BaseDirectory open_base_directory() override { return os().open_base_directory(); }
  platform::Placement place_in(const platform::BaseDirectory& base, std::string_view path,
                               bool follow_last) override {
    return os().place_in(base, path, follow_last);
  }
  std::optional<platform::FileStat> stat_in(const platform::BaseDirectory& base,
                                            std::string_view path) override {
    return os().stat_in(base, path);
  }
  bool entry_exists_in(const platform::BaseDirectory& base, std::string_view path) override {
    return os().entry_exists_in(base, path);
  }
  int writable_in(const platform::BaseDirectory& base, std::string_view path) override {
    return os().writable_in(base, path);
  }
  bool make_directory_in(const platform::BaseDirectory& base, std::string_view path) override {
    return os().make_directory_in(base, path);
  }
  platform::RenameResult rename_in(const platform::BaseDirectory& base, std::string_view from,
                                   std::string_view to) override {
    return os().rename_in(base, from, to);
  }
  bool remove_file_in(const platform::BaseDirectory& base, std::string_view path) override {
    return os().remove_file_in(base, path);
  }
  bool remove_directory_in(const platform::BaseDirectory& base, std::string_view path) override {
    return os().remove_directory_in(base, path);
  }
  platform::CreateOutcome create_file_in(const platform::BaseDirectory& base, std::string_view path,
                                         std::string_view content, bool text) override {
    return os().create_file_in(base, path, content, text);
  }
  bool replace_file_in(const platform::BaseDirectory& base, std::string_view from,
                       std::string_view to) override {
    return os().replace_file_in(base, from, to);
  }
  // The result is an errno value with 0 for success, the reverse of the bool calls around it, and
  // has to be passed back untouched.
  int append_line_in(const platform::BaseDirectory& base, std::string_view path,
                     std::string_view content) override {
    return os().append_line_in(base, path, content);
  }
  std::unique_ptr<ByteSource> open_file_source_in(const platform::BaseDirectory& base,
                                                  std::string_view path) override {
    return os().open_file_source_in(base, path);
  }
  platform::WholeFileRead read_whole_file_in(
      const platform::BaseDirectory& base, std::string_view path,
      const platform::WholeFileAllocator& allocate) override {
    return os().read_whole_file_in(base, path, allocate);
  }
  platform::TakenLock lock_in(const platform::BaseDirectory& base, std::string_view path,
                              platform::LockKind kind, std::string_view holder) override {
    return os().lock_in(base, path, kind, holder);
  }

  std::optional<std::string> current_directory() override { return os().current_directory(); }
  std::optional<std::vector<platform::DirEntry>> list_directory(const std::string& directory,
                                                                std::string_view pattern) override {
    return os().list_directory(directory, pattern);
  }
  std::optional<platform::NameListing> list_names(const std::string& directory) override {
    return os().list_names(directory);
  }
  bool make_directory(const std::string& path) override { return os().make_directory(path); }
  bool replace_file(const std::string& from, const std::string& to) override {
    return os().replace_file(from, to);
  }
  bool replace_file_unsynced(const std::string& from, const std::string& to) override {
    return os().replace_file_unsynced(from, to);
  }
  platform::CreateOutcome create_file(const std::string& path, std::string_view content,
                                      bool text) override {
    return os().create_file(path, content, text);
  }
  bool remove_file(const std::string& path) override { return os().remove_file(path); }
  bool entry_exists(const std::string& path) override { return os().entry_exists(path); }
  std::optional<platform::FileStat> stat_entry(const std::string& path) override {
    return os().stat_entry(path);
  }
  std::unique_ptr<ByteSource> open_file_source(const std::string& path) override {
    return os().open_file_source(path);
  }
  platform::WholeFileRead read_whole_file(const std::string& path,
                                          const platform::WholeFileAllocator& allocate) override {
    return os().read_whole_file(path, allocate);
  }
  // FaultPlatform overrides the plain-path and the base-relative calls but none of the three `_at`
  // forms. While it is installed these land in the version it inherits from Platform, so whether
  // its `unreadable` list takes effect depends on which calls that version makes in turn.
  std::optional<platform::FileStat> stat_entry_at(const platform::DirEntry& entry,
                                                  const std::string& path) override {
    return os().stat_entry_at(entry, path);
  }
  platform::WholeFileRead read_whole_file_at(
      const platform::DirEntry& entry, const std::string& path, const platform::FileStat* known,
      const platform::WholeFileAllocator& allocate) override {
    return os().read_whole_file_at(entry, path, known, allocate);
  }
  std::unique_ptr<ByteSource> open_file_source_at(const platform::DirEntry& entry,
                                                  const std::string& path,
                                                  const platform::FileStat* known) override {
    return os().open_file_source_at(entry, path, known);
  }

  // An installed FaultPlatform can hide a variable as well as set one: an entry of
  // `environment_values` holding nullopt is returned as it is, and a name without an entry is
  // looked up natively.
  std::optional<std::string> environment(const char* name) override {
    return os().environment(name);
  }
  int64_t wall_clock_nanoseconds() override { return os().wall_clock_nanoseconds(); }
  // Two readings can be compared when the same platform answered both. If the native clock gave
  // 5000 and a FaultPlatform with `clock_ms` = 100 is installed before the second reading, the
  // unsigned difference 100 - 5000 wraps to a huge value.
  uint64_t monotonic_milliseconds() override { return os().monotonic_milliseconds(); }
  uint64_t random_number() override { return os().random_number(); }
  unsigned usable_cpu_count() override { return os().usable_cpu_count(); }
  unsigned long process_id() override { return os().process_id(); }
  void tune_allocator_for_scan() override { os().tune_allocator_for_scan(); }
  // The body is taken by value and moved on, which spares a second copy of what it captured. The
  // caller owns the returned thread and must join or detach it before it is destroyed, or
  // std::terminate is called. Calls the body makes through this object look up the installed
  // platform anew, so a platform must stay alive while a thread may still reach it.
  std::thread start_thread(std::function<void()> body) override {
    return os().start_thread(std::move(body));
  }

  void prepare_standard_streams() override { os().prepare_standard_streams(); }
  bool standard_output_gone() override { return os().standard_output_gone(); }
  bool key_pending() override { return os().key_pending(); }
  // Beginning and ending a watch are two separate lookups. When a platform is installed or taken
  // away in between, the end reaches a different object than the begin did, so keep the
  // installation unchanged for the whole watch.
  void begin_key_watch() override { os().begin_key_watch(); }
  void end_key_watch() override { os().end_key_watch(); }
  bool stop_signalled() override { return os().stop_signalled(); }
  int stop_signal_number() override { return os().stop_signal_number(); }
  platform::StandardTerminals standard_terminals() override { return os().standard_terminals(); }
  // As with the key watch, the matching end_status_line goes to whatever is installed by then.
  bool begin_status_line() override { return os().begin_status_line(); }
  void end_status_line() override { os().end_status_line(); }
  TerminalState error_terminal_state() override { return os().error_terminal_state(); }

 private:
  // Looked up afresh for each call and not kept in a member: a FaultPlatform puts the previous
  // platform back in its destructor, and a stored reference would then dangle or miss the change.
  // This object must not be installed itself, because current() would then name it and each
  // forwarded call would recurse without end.
  static platform::Platform& os() { return platform::current(); }
};

// Each call asks console() again, so output is split at the moment a capture is installed: bytes
// written earlier stay with the earlier sink, and a later flush reaches the new one alone. Like
// the platform above, it must not be what console() returns, or write would call itself.
class ForwardingSink final : public MessageSink {
 public:
  void write(Stream stream, std::string_view bytes) override { console().write(stream, bytes); }
  void mark() override { console().mark(); }
  void flush() override { console().flush(); }
};

// A platform with no file system and no console: nothing can be listed, made, moved, replaced or
// removed, no key is ever pending, no signal is watched and no stream is a terminal. Test
// platforms that serve files from memory build on it.
class NoFileSystem : public platform::Platform {
 public:
  std::optional<std::string> current_directory() override { return std::nullopt; }
  std::optional<std::vector<platform::DirEntry>> list_directory(const std::string&,
                                                                std::string_view) override {
    // No value means that the listing failed; an empty vector would instead claim a directory that
    // was read and has no matching entries.
    return std::nullopt;
  }
  std::optional<platform::NameListing> list_names(const std::string&) override {
    return std::nullopt;
  }
  // Leaves errno as it was, whereas FaultPlatform sets it before its mkdir fails. A test that
  // depends on a particular error overrides this and sets one.
  bool make_directory(const std::string&) override { return false; }
  bool replace_file(const std::string&, const std::string&) override { return false; }
  bool replace_file_unsynced(const std::string&, const std::string&) override { return false; }
  platform::CreateOutcome create_file(const std::string&, std::string_view, bool) override {
    // A default-constructed outcome: no error is chosen here, while FaultPlatform names EACCES
    // when its creates fail.
    return platform::CreateOutcome{};
  }
  bool remove_file(const std::string&) override { return false; }
  bool entry_exists(const std::string&) override { return false; }
  bool key_pending() override { return false; }
  void begin_key_watch() override {}
  void end_key_watch() override {}
  bool stop_signalled() override { return false; }
  int stop_signal_number() override { return 0; }
  platform::StandardTerminals standard_terminals() override { return {}; }
  // A default-constructed base, with no directory opened for it. That is enough here because the
  // overrides below ignore their base argument.
  platform::BaseDirectory open_base_directory() override { return platform::BaseDirectory(); }
  // Every path counts as inside the base and comes back exactly as given, since there are no links
  // to follow and nothing to resolve it against: "a/../b" stays "a/../b". Code that tests how
  // paths leaving the base are treated needs an override.
  platform::Placement place_in(const platform::BaseDirectory&, std::string_view path,
                               bool) override {
    platform::Placement place;
    place.kind = platform::Placement::INSIDE;
    // Copied into a string of its own, so the placement stays valid after the caller's view is
    // gone.
    place.path = std::string(path);
    return place;
  }
  std::optional<platform::FileStat> stat_in(const platform::BaseDirectory&,
                                            std::string_view) override {
    return std::nullopt;
  }
  bool entry_exists_in(const platform::BaseDirectory&, std::string_view) override { return false; }
  // Reports the errno of a read-only file system. The return type is int, so a `false` written
  // here by analogy with the neighbours would turn into 0, which is no error at all.
  int writable_in(const platform::BaseDirectory&, std::string_view) override { return EROFS; }
  bool make_directory_in(const platform::BaseDirectory&, std::string_view) override {
    return false;
  }
  platform::RenameResult rename_in(const platform::BaseDirectory&, std::string_view,
                                   std::string_view) override {
    // FAILED and not TARGET_EXISTS: without files there can be no target in the way, and the two
    // are separate results for the caller.
    return platform::RenameResult::FAILED;
  }
  bool remove_file_in(const platform::BaseDirectory&, std::string_view) override { return false; }
  bool remove_directory_in(const platform::BaseDirectory&, std::string_view) override {
    return false;
  }
  platform::CreateOutcome create_file_in(const platform::BaseDirectory&, std::string_view,
                                         std::string_view, bool) override {
    return platform::CreateOutcome{};
  }
  bool replace_file_in(const platform::BaseDirectory&, std::string_view,
                       std::string_view) override {
    return false;
  }
  int append_line_in(const platform::BaseDirectory&, std::string_view, std::string_view) override {
    // Must be nonzero, because append_line_in reports success as 0.
    return EROFS;
  }
  std::unique_ptr<ByteSource> open_file_source_in(const platform::BaseDirectory&,
                                                  std::string_view) override {
    // A null pointer is how a source that cannot be opened is reported, as in FaultPlatform, so
    // callers check it before reading.
    return nullptr;
  }
  platform::WholeFileRead read_whole_file_in(const platform::BaseDirectory&, std::string_view,
                                             const platform::WholeFileAllocator&) override {
    // Fails as for a file that does not exist. The allocator is not called, so the caller has no
    // buffer to give back.
    return platform::WholeFileRead{false, ENOENT};
  }
  platform::TakenLock lock_in(const platform::BaseDirectory&, std::string_view, platform::LockKind,
                              std::string_view) override {
    return platform::TakenLock{};
  }
};

// Files held in memory, standing in for the file system's own: reads of a path in `files` give
// its bytes; every other path cannot be opened.
class MemoryFiles : public NoFileSystem {
 public:
  // Filled directly by the test and keyed by the path string, with no normalising: "a.d64" and
  // "./a.d64" are two different keys.
  std::map<std::string, std::vector<uint8_t>> files;

  // Only calls taking a plain path are overridden in this class. The base-relative ones keep the
  // answers of NoFileSystem, so opening a stored path below a base still gives nullptr and reading
  // it whole gives ENOENT.
  std::unique_ptr<ByteSource> open_file_source(const std::string& path) override;
  platform::WholeFileRead read_whole_file(const std::string& path,
                                          const platform::WholeFileAllocator& allocate) override;
  std::optional<platform::FileStat> stat_entry(const std::string& path) override;
  // Only exact keys exist. With "dir/a" stored, "dir/a" is found but "dir" is not, since
  // directories are not derived from the paths below them. A file with no bytes still counts as
  // existing.
  bool entry_exists(const std::string& path) override { return files.count(path) != 0; }
};

// The fingerprint step over `content` standing in for the file `name` (in `directory`, nullptr:
// named on the command line), with the given profile.
ImageFingerprint fingerprint_bytes(const SystemProfile& profile, const std::string& name,
                                   const std::vector<uint8_t>& content,
                                   const std::string* directory = nullptr);

}  // namespace quindle::test
