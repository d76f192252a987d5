/*
 * Starts Chromium on a page and turns what comes out of it into values a test can compare. A
 * dumped DOM goes through selftest_text; the bytes of a screenshot go through decode_png, and the
 * resulting Picture through look_at, which boils it down to three numbers. The decoder reports a
 * malformed image with EXPECT macros, which record a failure and carry on, so it also returns
 * early where going on would make no sense.
 */
#include "support/browser.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

namespace quindle::test {

namespace {

// The high byte comes first, as PNG stores its numbers: 00 00 01 02 gives 258. The caller makes
// sure that four bytes are there.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
         uint32_t(b[at + 3]);
}

}  // namespace

ProcessResult run_chromium(const std::filesystem::path& chromium, const TempDir& dir,
                           std::vector<std::string> args) {
  const TempDir profile;
  std::vector<std::string> all = {"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.path().string()};
  // Chromium will not start as root with its sandbox; users are not root, so only then.
  if (geteuid() == 0) all.emplace_back("--no-sandbox");
  all.insert(all.end(), args.begin(), args.end());
  return run_process(chromium, all, dir.path());
}

// The text of the self-check's element in a dumped DOM, its references resolved.
std::string selftest_text(const std::string& dom) {
  const std::string open = "<pre id=\"selftest\">";
  const size_t start = dom.find(open);
  if (start == std::string::npos) return "(no self-check result in the page)";
  // Without a closing tag `end` is npos and the count comes out huge, which substr cuts to what is
  // left of the page.
  const size_t end = dom.find("</pre>", start);
  std::string text = dom.substr(start + open.size(), end - start - open.size());
  std::string out;
  // One pass from left to right, so what a replacement yields is not resolved again: "&amp;lt;"
  // becomes "&lt;" and stays so.
  for (size_t i = 0; i < text.size(); ++i) {
    static const std::pair<const char*, char> REFERENCES[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    bool replaced = false;
    for (const auto& [reference, c] : REFERENCES) {
      const std::string r = reference;
      if (text.compare(i, r.size(), r) == 0) {
        out += c;
        i += r.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

Picture decode_png(const Bytes& png) {
  Picture picture;
  static const uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(png.size() > 8 && std::equal(SIGNATURE, SIGNATURE + 8, png.begin()));
  Bytes compressed;
  unsigned channels = 0;
  // A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC: 12 bytes around
  // the data. The CRC is stepped over, not checked.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png, at);
    if (length > png.size() - at - 12) break;
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const size_t data = at + 8;
    if (type == "IHDR" && length >= 13) {
      picture.width = be32(png, data);
      picture.height = be32(png, data + 4);
      EXPECT_EQ(png[data + 8], 8) << "bit depth";
      EXPECT_EQ(png[data + 12], 0) << "interlaced";
      channels = png[data + 9] == 6 ? 4 : png[data + 9] == 2 ? 3 : 0;
    } else if (type == "IDAT") {
      // The image data may be split over several IDAT chunks at any byte; only joined are they one
      // zlib stream.
      compressed.insert(compressed.end(), png.begin() + static_cast<std::ptrdiff_t>(data),
                        png.begin() + static_cast<std::ptrdiff_t>(data + length));
    }
    at = data + length + 4;
  }
  EXPECT_NE(channels, 0U) << "colour type";
  if (channels == 0 || picture.width == 0 || picture.width > 10000 || picture.height > 10000) {
    return {};
  }
  // Each row in `raw` is a filter byte and then `stride` bytes: a row of 5 RGB pixels takes 16.
  const size_t stride = size_t{picture.width} * channels;
  Bytes raw((stride + 1) * picture.height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()), Z_OK);
  EXPECT_EQ(raw_size, raw.size());
  Bytes previous(stride, 0), line(stride);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    for (size_t x = 0; x < stride; ++x) {
      // The neighbours are bytes of the same channel: left, above, and above left. Outside the
      // picture they count as 0, hence the zeroed `previous` for the first row.
      const int a = x >= channels ? line[x - channels] : 0;
      const int b = previous[x];
      const int c = x >= channels ? previous[x - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          // The neighbour nearest to a + b - c wins, ties going to a, then b. With a = 10, b = 20
          // and c = 12, p is 18, the distances are 8, 2 and 6, and b is taken.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      // The sum is taken modulo 256: 200 + 100 gives 44.
      line[x] = static_cast<uint8_t>(in[x] + predicted);
    }
    for (size_t x = 0; x < stride; x += channels) {
      picture.rgb.insert(picture.rgb.end(), line.begin() + static_cast<std::ptrdiff_t>(x),
                         line.begin() + static_cast<std::ptrdiff_t>(x + 3));
    }
    previous = line;
  }
  return picture;
}

Looks look_at(const Picture& picture) {
  Looks looks;
  std::set<uint32_t> colours;
  size_t unlike = 0;
  uint64_t sum = 0;
  const size_t pixels = picture.rgb.size() / 3;
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* px = &picture.rgb[p * 3];
    colours.insert(uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]);
    if (!std::equal(px, px + 3, picture.rgb.begin())) ++unlike;
    sum += px[0] + px[1] + px[2];
  }
  looks.colours = colours.size();
  looks.unlike_corner = pixels == 0 ? 0 : double(unlike) / double(pixels);
  looks.brightness = pixels == 0 ? 0 : double(sum) / double(pixels * 3);
  return looks;
}

}  // namespace quindle::test
