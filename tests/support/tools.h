// Real tools that make test inputs (cbmconvert, zip, unzip, python3): found on PATH, or the
// test is skipped — unless QUINDLE_REQUIRE_TOOLS=1 (CI), where a missing tool fails it.
#pragma once

#include <filesystem>
#include <string>

#include "support/e2e.h"

namespace quindle::test {

// The tool's path, or an empty path when this platform cannot run it or it is not installed.
std::filesystem::path find_tool(const std::string& name);
// Whether a missing tool fails the test instead of skipping it.
bool tools_required();

// Runs a shell command in `dir`; whether it succeeded, and its standard output.
bool shell(const TempDir& dir, const std::string& command, std::string* out = nullptr);
// The CRC-32 column of `unzip -v` over `archive` in `dir`, in directory order, as a dump line
// writes it (";XXXXXXXX" a member), folder entries left out; the members it holds in `count`.
// "unzip failed: " and what unzip said when it fails.
std::string unzip_crcs(const TempDir& dir, const std::string& archive, size_t* count = nullptr);

}  // namespace quindle::test

// Sets `path_var` to the tool, or skips (fails under QUINDLE_REQUIRE_TOOLS=1) the test.
#define QUINDLE_NEED_TOOL(path_var, name, package)                         \
  const std::filesystem::path path_var = ::quindle::test::find_tool(name); \
  if (path_var.empty()) {                                                  \
    if (::quindle::test::tools_required())                                 \
      FAIL() << name " (Debian package " package ") is required";          \
    GTEST_SKIP() << name " (Debian package " package ") is not installed"; \
  }
