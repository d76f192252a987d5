#include "platform/platform.h"

namespace quindle::platform {

namespace {
Platform* installed = nullptr;

char fold_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

Platform& current() {
  return installed != nullptr ? *installed : native();
}

Platform* install(Platform* replacement) {
  Platform* previous = installed;
  installed = replacement;
  return previous;
}

bool matches_pattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (pattern.size() < 2 || pattern[0] != '*') return name == pattern;
  const std::string_view tail = pattern.substr(1);  // ".EXT"
  if (name.size() < tail.size()) return false;
  const std::string_view end = name.substr(name.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (fold_upper(end[i]) != fold_upper(tail[i])) return false;
  }
  return true;
}

}  // namespace quindle::platform
