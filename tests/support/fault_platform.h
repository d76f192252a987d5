// A Platform that forwards to the native one and injects faults on request, recording every
// rename, mkdir and replace it was asked for.
#pragma once

#include <string>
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
  bool current_directory_fails = false;

  std::vector<std::string> renames;  // "from -> to" for every attempt
  std::vector<std::string> mkdirs;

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
    if (mkdir_fails) return false;
    return native().make_directory(path);
  }
  platform::RenameResult rename_no_replace(const std::string& from,
                                           const std::string& to) override {
    renames.push_back(from + " -> " + to);
    if (renames_meet_existing_target) return platform::RenameResult::target_exists;
    if (renames_fail) return platform::RenameResult::failed;
    return native().rename_no_replace(from, to);
  }
  bool replace_file(const std::string& from, const std::string& to) override {
    if (replace_fails) return false;
    return native().replace_file(from, to);
  }
  bool entry_exists(const std::string& path) override { return native().entry_exists(path); }
  bool key_pending() override { return false; }

 private:
  static platform::Platform& native() { return platform::native(); }
  platform::Platform* previous_;
};

}  // namespace quindle::test
