#include "platform/platform.h"

#include <cerrno>
#include <cstdio>

#include "base/ascii.h"
#include "platform/file.h"

namespace quindle::platform {

namespace {
Platform* installed = nullptr;

}  // namespace

Platform& current() {
  return installed != nullptr ? *installed : native();
}

Platform* install(Platform* replacement) {
  Platform* previous = installed;
  installed = replacement;
  return previous;
}

bool stop_requested() {
  Platform& os = current();
  return os.stop_signalled() || standard_output_gone() || os.key_pending();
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

CreateOutcome create_file_with_stdio(const std::string& path, std::string_view content, bool text) {
  errno = 0;
  File file = open_file(path, text ? "wx" : "wbx");
  if (!file) return CreateOutcome{false, errno};
  errno = 0;
  bool written = content.empty() ||
                 std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  written = std::fflush(file.get()) == 0 && written;
  written = std::ferror(file.get()) == 0 && written;
  int error = written ? 0 : errno;
  if (std::fclose(file.release()) != 0 && written) {
    written = false;
    error = errno;
  }
  // A failure the C library gave no reason for still counts as one.
  return CreateOutcome{true, written ? 0 : (error != 0 ? error : -1)};
}

WriteOutcome write_file_replacing(const std::string& path, std::string_view content, bool text) {
  Platform& os = current();
  // A name of our own next to the file; an existing entry of that name is never touched.
  std::string temporary;
  CreateOutcome created;
  int last_error = 0;
  for (unsigned n = 0; n < 100 && !created.created; ++n) {
    temporary = path + ".tmp" + (n == 0 ? std::string() : std::to_string(n));
    if (os.entry_exists(temporary)) continue;
    created = os.create_file(temporary, content, text);
    last_error = created.error;
    if (!created.created && created.error != EEXIST) break;
  }
  const auto known = [](int error) { return error > 0 ? error : 0; };
  if (!created.created)
    return WriteOutcome{false, "cannot create a temporary file", known(last_error)};
  if (created.error != 0) {
    (void)os.remove_file(temporary);
    return WriteOutcome{false, "write failed", known(created.error)};
  }
  errno = 0;
  if (!os.replace_file(temporary, path)) {
    const int replace_error = errno;
    (void)os.remove_file(temporary);
    return WriteOutcome{false, "cannot replace the old file", replace_error};
  }
  return WriteOutcome{};
}

}  // namespace quindle::platform
