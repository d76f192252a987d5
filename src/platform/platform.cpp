#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/ascii.h"

namespace quindle::platform {

namespace {
Platform* installed = nullptr;

}  // namespace

Platform& current() {
  return installed != nullptr ? *installed : native();
}

Platform& native() {
  static Platform instance;
  return instance;
}

Platform* install(Platform* replacement) {
  Platform* previous = installed;
  installed = replacement;
  return previous;
}

const BaseDirectory& BaseDirectory::current() {
  static const BaseDirectory working;
  return working;
}

namespace {

bool is_separator(char c) {
  return c == '/' || c == path_separator();
}

}  // namespace

bool is_absolute_path(std::string_view path) {
  if (!path.empty() && is_separator(path[0])) return true;
  return path_separator() == '\\' && path.size() >= 2 && path[1] == ':';
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      parts.push_back(path.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return parts;
}

std::optional<std::string> relative_to_base(const std::string& base_directory,
                                            std::string_view path) {
  if (!base_directory.empty() && path.substr(0, base_directory.size()) == base_directory) {
    path.remove_prefix(base_directory.size());
  } else if (is_absolute_path(path)) {
    // The base by another spelling (letter case, '/' for '\\' on Windows): component by
    // component as the file system compares names.
    std::vector<std::string_view> base;
    for (const std::string_view part : path_components(base_directory)) {
      if (!part.empty()) base.push_back(part);
    }
    const std::vector<std::string_view> parts = path_components(path);
    size_t at = 0;
    size_t matched = 0;
    for (; at < parts.size() && matched < base.size(); ++at) {
      if (parts[at].empty()) continue;
      if (!same_component(parts[at], base[matched])) return std::nullopt;
      ++matched;
    }
    if (base.empty() || matched < base.size() || at == parts.size()) return std::nullopt;
    const size_t offset = static_cast<size_t>(parts[at].data() - path.data());
    path.remove_prefix(offset);
  }
  while (path.size() >= 2 && path[0] == '.' && is_separator(path[1])) path.remove_prefix(2);
  if (path.empty()) return std::nullopt;
  for (const std::string_view part : path_components(path)) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  return std::string(path);
}

bool lexically_below(const std::string& base_directory, std::string_view path) {
  std::string whole =
      is_absolute_path(path) ? std::string(path) : base_directory + std::string(path);
  std::vector<std::string_view> kept;
  const std::vector<std::string_view> parts = path_components(whole);
  for (const std::string_view part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::vector<std::string_view> base;
  for (const std::string_view part : path_components(base_directory)) {
    if (!part.empty() && part != ".") base.push_back(part);
  }
  if (kept.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    if (!same_component(kept[i], base[i])) return false;
  }
  return true;
}

bool stop_requested(Platform& os) {
  return os.stop_signalled() || os.standard_output_gone() || os.key_pending();
}

bool matches_pattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (pattern.size() < 2 || pattern[0] != '*') return name == pattern;
  const std::string_view tail = pattern.substr(1);  // ".EXT"
  if (name.size() < tail.size()) return false;
  const std::string_view end = name.substr(name.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (ascii_upper(end[i]) != ascii_upper(tail[i])) return false;
  }
  return true;
}

bool NameListing::add(std::string_view name, EntryKind kind, const std::optional<FileStat>& stat) {
  if (name.empty()) return true;
  if (name.size() > UINT16_MAX || names_.size() > UINT32_MAX - name.size()) return false;
  Entry entry;
  entry.name_at = static_cast<uint32_t>(names_.size());
  entry.name_size = static_cast<uint16_t>(name.size());
  entry.kind = kind;
  if (stat) stats_.emplace_back(entry.name_at, *stat);
  names_.append(name);
  entries_.push_back(entry);
  return true;
}

const FileStat* NameListing::stat(const Entry& entry) const {
  if (stats_.empty()) return nullptr;
  const auto at = std::lower_bound(
      stats_.begin(), stats_.end(), entry.name_at,
      [](const std::pair<uint32_t, FileStat>& s, uint32_t name_at) { return s.first < name_at; });
  return at != stats_.end() && at->first == entry.name_at ? &at->second : nullptr;
}

void NameListing::sort_by_name() {
  // string_view compares as unsigned bytes, as std::string does.
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return name(a) < name(b); });
}

namespace {

RenameResult rename_once(RenameSteps& steps, const std::string& from, const std::string& to) {
  int error = steps.rename_no_replace(from, to);
  if (error == 0) return RenameResult::OK;
  if (error == EEXIST) return {RenameResult::TARGET_EXISTS, EEXIST};
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    return {RenameResult::FAILED, error};
  }

  // No no-replace rename here: a hard link cannot replace either. A kill between the link and
  // the removal of the old name leaves the file under both names, never under none.
  error = steps.hard_link(from, to);
  if (error == 0) {
    error = steps.remove(from);
    if (error == 0) return RenameResult::OK;
    (void)steps.remove(to);  // leave things as they were: the source is still in place
    return {RenameResult::FAILED, error};
  }
  if (error == EEXIST) return {RenameResult::TARGET_EXISTS, EEXIST};

  // No hard links either (FAT, some network file systems): reserve the name with a placeholder
  // of our own, so that a file created meanwhile by anyone else makes the reservation fail
  // instead of being replaced, then rename onto the placeholder. A kill in between leaves the
  // placeholder, which its content tells from anyone's file.
  error = steps.create_exclusive(to, RENAME_PLACEHOLDER);
  if (error == EEXIST) return {RenameResult::TARGET_EXISTS, EEXIST};
  if (error != 0) return {RenameResult::FAILED, error};
  error = steps.rename_replacing(from, to);
  if (error == 0) return RenameResult::OK;
  (void)steps.remove(to);
  return {RenameResult::FAILED, error};
}

}  // namespace

RenameResult rename_with_steps(RenameSteps& steps, const std::string& from, const std::string& to) {
  const RenameResult result = rename_once(steps, from, to);
  if (result != RenameResult::TARGET_EXISTS) return result;
  const std::optional<std::string> found = steps.read_small_file(to, RENAME_PLACEHOLDER.size());
  if (!found || *found != RENAME_PLACEHOLDER || steps.remove(to) != 0) return result;
  return rename_once(steps, from, to);
}

}  // namespace quindle::platform
