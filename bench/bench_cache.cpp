// The fingerprint cache of 100,000 images: loading it (check value, every entry checked, the
// path index built) and looking every image up once.
#include <benchmark/benchmark.h>

#include <string>

#include "base/version.h"
#include "cache/fingerprint_cache.h"
#include "scan/crc32.h"

namespace {

constexpr unsigned kImages = 100000;
const std::string kBase = "/home/collector/c64/";
const quindle::CacheIdentity kIdentity{kBase, quindle::TOOL_VERSION};

std::string path_of(unsigned i) {
  return kBase + "dir" + std::to_string(i / 1000) + "/image" + std::to_string(i) + ".d64";
}

quindle::platform::FileStat stat_of(unsigned i) {
  quindle::platform::FileStat stat;
  stat.kind = quindle::platform::EntryKind::FILE;
  stat.device = 2049;
  stat.file_id = 1000000 + i;
  stat.size = 174848;
  stat.modified_ns = 1'500'000'000'000'000'000 + i;
  stat.changed_ns = stat.modified_ns + 7;
  return stat;
}

// A cache as a collection of mixed images leaves it: 1 to 20 CRC values per image, a message
// on every fiftieth.
const std::string& cache_file() {
  static const std::string bytes = [] {
    quindle::crc32_init_table();
    const quindle::FingerprintCache none;
    quindle::CacheBuilder builder(kIdentity, none);
    for (unsigned i = 0; i < kImages; ++i) {
      quindle::ImageFingerprint image;
      image.path = path_of(i);
      image.stat = stat_of(i);
      image.started_ns = 1'600'000'000'000'000'000;
      image.opened = true;
      for (unsigned n = 0; n < 1 + i % 20; ++n) image.fingerprint.push_back(i * 2654435761U + n);
      image.file_count = static_cast<unsigned>(image.fingerprint.size());
      if (i % 50 == 0) {
        image.messages.push_back({quindle::Stream::ERR, "Err: Bad T/S link, file is truncated\n"});
      }
      builder.add(image);
    }
    return builder.serialize(false);
  }();
  return bytes;
}

void BM_CacheLoad100k(benchmark::State& state) {
  const std::string& bytes = cache_file();
  size_t entries = 0;
  for (auto _ : state) {
    const quindle::FingerprintCache cache = quindle::FingerprintCache::parse(bytes, kIdentity);
    entries = cache.size();
    // As a value: this library's DoNotOptimize of a variable (an in-out asm operand) gets
    // miscompiled by GCC here, and `entries` reads wrong afterwards.
    benchmark::DoNotOptimize(cache.size());
  }
  if (entries != kImages) state.SkipWithError("the cache did not load");
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  // The file's bytes and the table of their offsets.
  const quindle::FingerprintCache cache = quindle::FingerprintCache::parse(bytes, kIdentity);
  state.counters["held_MB"] = static_cast<double>(cache.held_bytes()) / 1e6;
}
BENCHMARK(BM_CacheLoad100k)->Unit(benchmark::kMillisecond);

void BM_CacheLookupEvery100k(benchmark::State& state) {
  const quindle::FingerprintCache cache = quindle::FingerprintCache::parse(cache_file(), kIdentity);
  std::vector<std::string> paths;
  for (unsigned i = 0; i < kImages; ++i) paths.push_back(path_of(i));
  unsigned hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (unsigned i = 0; i < kImages; ++i) {
      quindle::ImageFingerprint image;
      hits += cache.find(paths[i], stat_of(i), image) ? 1 : 0;
    }
  }
  if (hits != kImages) state.SkipWithError("not every image was found");
}
BENCHMARK(BM_CacheLookupEvery100k)->Unit(benchmark::kMillisecond);

}  // namespace
