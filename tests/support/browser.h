// Pages as a person sees them: headless Chromium (the Debian package) opens a page, runs its
// script, dumps the DOM or takes a screenshot, which is decoded here with zlib. POSIX only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace quindle::test {

// Chromium started headless in `dir` with `args` after its own: a new, empty profile per start,
// and only the flags that keep it off the network.
ProcessResult run_chromium(const std::filesystem::path& chromium, const TempDir& dir,
                           std::vector<std::string> args);

// The text of the page's self-check element (<pre id="selftest">) in a dumped DOM, its
// references resolved.
std::string selftest_text(const std::string& dom);

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // three bytes a pixel, rows top down
};
// PNG with 8-bit RGB or RGBA, not interlaced: what Chromium writes. Fails the test otherwise.
Picture decode_png(const Bytes& png);

struct Looks {
  size_t colours = 0;
  double unlike_corner = 0;  // the share of pixels that differ from the top left one
  double brightness = 0;     // the mean of all channels, 0 to 255
};
Looks look_at(const Picture& picture);

}  // namespace quindle::test
