/*
 * Lets tests use command-line programs: it searches PATH, runs commands through a pipe and
 * condenses an unzip listing into CRC text. unzip_crcs goes through shell, so it takes over that
 * function's working directory and its idea of success. The environment is read anew on each call,
 * and nothing is cached.
 */
#include "support/tools.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include "support/e2e.h"

namespace quindle::test {

std::filesystem::path find_tool(const std::string& name) {
  if (!on_posix()) return {};  // Linux tools do not run beside a Windows build under Wine
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "";
  // The `<=` ends the walk one step past the string: "/a:/b" gives starts 0 and 3, then 6, which
  // exceeds the length 5.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) {
      const std::filesystem::path candidate =
          std::filesystem::path(dirs.substr(start, end - start)) / name;
      // With an error code, a missing or unreadable directory counts as no match instead of
      // throwing.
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
  // The pipe has been read to its end, so the command is not cut off while writing.
  const int status = pclose(p);
  // Set even when the command failed, so that unzip_crcs can quote the message.
  if (out != nullptr) *out = text;
  return status == 0;
}

std::string unzip_crcs(const TempDir& dir, const std::string& archive, size_t* count) {
  std::string listing;
  if (!shell(dir, "unzip -v '" + archive + "' 2>&1", &listing)) return "unzip failed: " + listing;
  std::istringstream lines(listing);
  std::string result;
  size_t members = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // A member row has eight columns with the CRC seventh. The heading fails on length, and the
    // dashed rule, though eight columns wide, fails on its digits.
    if (f.size() != 8 || f[6].size() != 8 ||
        f[6].find_first_not_of("0123456789abcdef") != std::string::npos) {
      continue;
    }
    if (f[7].back() == '/') continue;  // a folder entry
    for (char& ch : f[6]) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    result += ";" + f[6];
    ++members;
  }
  if (count != nullptr) *count = members;
  return result;
}

}  // namespace quindle::test
