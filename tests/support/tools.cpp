#include "support/tools.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "support/e2e.h"

namespace quindle::test {

std::filesystem::path find_tool(const std::string& name) {
  if (!on_posix()) return {};  // Linux tools do not run beside a Windows build under Wine
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) {
      const std::filesystem::path candidate =
          std::filesystem::path(dirs.substr(start, end - start)) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

bool tools_required() {
  const char* value = std::getenv("QUINDLE_REQUIRE_TOOLS");
  return value != nullptr && std::string(value) == "1";
}

bool shell(const TempDir& dir, const std::string& command, std::string* out) {
  const std::string full = "cd '" + dir.path().string() + "' && " + command;
  std::FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return false;
  std::string text;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
  const int status = pclose(p);
  if (out != nullptr) *out = text;
  return status == 0;
}

}  // namespace quindle::test
