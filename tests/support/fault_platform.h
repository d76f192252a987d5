// A Platform that forwards to the native one and injects faults on request, recording every
// rename, mkdir, create, remove and append it was asked for (those below the collection's base
// directory by their paths below it). It has no console: no key is pending, no signal watched,
// no stream is a terminal.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quindle::test {

class FaultPlatform : public platform::Platform {
 public:
  FaultPlatform() : previous_(platform::install(this)) {}
  ~FaultPlatform() override { platform::install(previous_); }
  FaultPlatform(const FaultPlatform&) = delete;
  FaultPlatform& operator=(const FaultPlatform&) = delete;

  // Faults: every rename reports an existing target; every mkdir fails; replace fails.
  bool renames_meet_existing_target = false;
  bool renames_fail = false;
  bool mkdir_fails = false;
  bool replace_fails = false;
  // The errno values a failing rename and a failing mkdir give.
  int rename_error = EACCES;
  int mkdir_error = EACCES;
  bool current_directory_fails = false;
  // Files are created, but writing them fails with this errno value (ENOSPC: a full disk);
  // 0 writes them.
  int writes_fail_with = 0;
  bool creates_fail = false;  // no file can be created (EACCES)
  bool removes_fail = false;
  // Appends (the rename journal) fail with this errno value; 0 makes them.
  int appends_fail_with = 0;
  // The monotonic clock in milliseconds; nullopt: the native one.
  std::optional<uint64_t> clock_ms;
  // The time of day in nanoseconds since the epoch; nullopt: the native one.
  std::optional<int64_t> wall_clock_ns;
  // Files that cannot be read: a path (as given, or below the base) ending in one of these opens
  // for reading neither as a byte source nor whole, failing with `read_error`.
  std::vector<std::string> unreadable;
  int read_error = EIO;
  // Environment variables as this platform tells them (nullopt: not set); the others are the
  // process's own.
  std::map<std::string, std::optional<std::string>> environment_values;

  std::vector<std::string> renames;  // "from -> to" for every attempt
  std::vector<std::string> mkdirs;
  std::vector<std::string> creates;
  std::vector<std::string> removes;
  std::vector<std::string> appends;  // "path: content" for every append

  std::optional<std::string> current_directory() override {
    if (current_directory_fails) return std::nullopt;
    return native().current_directory();
  }
  std::optional<std::vector<platform::DirEntry>> list_directory(const std::string& directory,
                                                                std::string_view pattern) override {
    return native().list_directory(directory, pattern);
  }
  bool make_directory(const std::string& path) override {
    mkdirs.push_back(path);
    if (mkdir_fails) {
      errno = mkdir_error;
      return false;
    }
    return native().make_directory(path);
  }
  bool replace_file(const std::string& from, const std::string& to) override {
    if (replace_fails) return false;
    return native().replace_file(from, to);
  }
  bool replace_file_unsynced(const std::string& from, const std::string& to) override {
    if (replace_fails) return false;
    return native().replace_file_unsynced(from, to);
  }
  platform::CreateOutcome create_file(const std::string& path, std::string_view content,
                                      bool text) override {
    creates.push_back(path);
    if (creates_fail) return platform::CreateOutcome{false, EACCES};
    if (writes_fail_with != 0) {
      // Half the content reaches the disk before the write fails.
      platform::CreateOutcome made =
          native().create_file(path, content.substr(0, content.size() / 2), text);
      if (made.created && made.error == 0) made.error = writes_fail_with;
      return made;
    }
    return native().create_file(path, content, text);
  }
  bool remove_file(const std::string& path) override {
    removes.push_back(path);
    if (removes_fail) return false;
    return native().remove_file(path);
  }
  bool entry_exists(const std::string& path) override { return native().entry_exists(path); }
  std::unique_ptr<ByteSource> open_file_source(const std::string& path) override {
    if (fails_to_read(path)) return nullptr;
    return native().open_file_source(path);
  }
  platform::WholeFileRead read_whole_file(const std::string& path,
                                          const platform::WholeFileAllocator& allocate) override {
    if (fails_to_read(path)) return platform::WholeFileRead{false, read_error};
    return native().read_whole_file(path, allocate);
  }

  // The same faults below the collection's base directory, recorded by the paths below it.
  bool make_directory_in(const platform::BaseDirectory& base, std::string_view path) override {
    mkdirs.emplace_back(path);
    if (mkdir_fails) {
      errno = mkdir_error;
      return false;
    }
    return native().make_directory_in(base, path);
  }
  platform::RenameResult rename_in(const platform::BaseDirectory& base, std::string_view from,
                                   std::string_view to) override {
    renames.push_back(std::string(from) + " -> " + std::string(to));
    if (renames_meet_existing_target) return {platform::RenameResult::TARGET_EXISTS, EEXIST};
    if (renames_fail) return {platform::RenameResult::FAILED, rename_error};
    return native().rename_in(base, from, to);
  }
  bool replace_file_in(const platform::BaseDirectory& base, std::string_view from,
                       std::string_view to) override {
    if (replace_fails) return false;
    return native().replace_file_in(base, from, to);
  }
  platform::CreateOutcome create_file_in(const platform::BaseDirectory& base, std::string_view path,
                                         std::string_view content, bool text) override {
    creates.emplace_back(path);
    if (creates_fail) return platform::CreateOutcome{false, EACCES};
    if (writes_fail_with != 0) {
      platform::CreateOutcome made =
          native().create_file_in(base, path, content.substr(0, content.size() / 2), text);
      if (made.created && made.error == 0) made.error = writes_fail_with;
      return made;
    }
    return native().create_file_in(base, path, content, text);
  }
  bool remove_file_in(const platform::BaseDirectory& base, std::string_view path) override {
    removes.emplace_back(path);
    if (removes_fail) return false;
    return native().remove_file_in(base, path);
  }
  int append_line_in(const platform::BaseDirectory& base, std::string_view path,
                     std::string_view content) override {
    appends.push_back(std::string(path) + ": " + std::string(content));
    if (appends_fail_with != 0) return appends_fail_with;
    return native().append_line_in(base, path, content);
  }
  std::unique_ptr<ByteSource> open_file_source_in(const platform::BaseDirectory& base,
                                                  std::string_view path) override {
    if (fails_to_read(path)) return nullptr;
    return native().open_file_source_in(base, path);
  }
  platform::WholeFileRead read_whole_file_in(
      const platform::BaseDirectory& base, std::string_view path,
      const platform::WholeFileAllocator& allocate) override {
    if (fails_to_read(path)) return platform::WholeFileRead{false, read_error};
    return native().read_whole_file_in(base, path, allocate);
  }

  std::optional<std::string> environment(const char* name) override {
    const auto it = environment_values.find(name);
    return it != environment_values.end() ? it->second : native().environment(name);
  }
  uint64_t monotonic_milliseconds() override {
    return clock_ms ? *clock_ms : native().monotonic_milliseconds();
  }
  int64_t wall_clock_nanoseconds() override {
    return wall_clock_ns ? *wall_clock_ns : native().wall_clock_nanoseconds();
  }
  bool key_pending() override { return false; }
  void begin_key_watch() override {}
  void end_key_watch() override {}
  bool stop_signalled() override { return false; }
  int stop_signal_number() override { return 0; }
  platform::StandardTerminals standard_terminals() override { return {}; }

 private:
  static platform::Platform& native() { return platform::native(); }
  bool fails_to_read(std::string_view path) {
    for (const std::string& end : unreadable) {
      if (path.size() >= end.size() && path.substr(path.size() - end.size()) == end) {
        errno = read_error;
        return true;
      }
    }
    return false;
  }
  platform::Platform* previous_;
};

}  // namespace quindle::test
