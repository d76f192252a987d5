// ZIP member extraction: open the archive, take every entry, extract it into a buffer of its
// own. Throughput is counted in compressed bytes, so 1 / rate is the time per MiB of deflated
// (or stored) data. And the whole fingerprint step over an archive (extraction, the readers'
// walks, every CRC, the check of each member's CRC), counted in member bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "image/factory.h"
#include "image/image.h"
#include "platform/platform.h"
#include "scan/crc32.h"
#include "scan/fingerprint.h"
#include "zip/zip_archive.h"
#include "zip/zip_extract.h"

namespace {

using quindle::bench::Bytes;

// Writes both archives (eight D64 images each) once; the path of the one asked for, or an
// empty text when they could not be written.
std::string archive(bool deflate) {
  static const bool written = [] {
    std::vector<quindle::bench::ZipMember> members;
    for (uint32_t i = 0; i < 8; ++i)
      members.push_back({"disk" + std::to_string(i) + ".d64",
                         quindle::bench::make_d64(100 + i, 5 + static_cast<int>(2 * i))});
    const Bytes stored = quindle::bench::make_zip(members, false);
    const Bytes deflated = quindle::bench::make_zip(members, true);
    const std::string& dir = quindle::bench::scratch_dir();
    return quindle::bench::write_file(dir + "stored.zip", stored.data(), stored.size()) &&
           quindle::bench::write_file(dir + "deflated.zip", deflated.data(), deflated.size());
  }();
  if (!written) return {};
  return quindle::bench::scratch_dir() + (deflate ? "deflated.zip" : "stored.zip");
}

// Extracts every member; the compressed bytes taken, or -1 when the archive gives nothing.
[[nodiscard]] int64_t extract_all(const std::string& path) {
  quindle::DiscardSink sink;
  std::unique_ptr<quindle::ZipArchive> zip =
      quindle::zip_open(quindle::platform::native().open_file_source(path), path, sink);
  if (!zip) return -1;
  int64_t compressed = 0;
  int extracted = 0;
  std::vector<uint8_t> buffer;
  while (const quindle::ZipEntry* entry = quindle::zip_next_entry(*zip)) {
    buffer.assign(entry->uncompressed_size, 0);
    uint32_t written = 0;
    if (quindle::zip_extract(*zip, *entry, buffer.data(), written) == quindle::ZIP_OK) ++extracted;
    compressed += entry->compressed_size;
    benchmark::DoNotOptimize(buffer.data());
  }
  quindle::zip_close(std::move(zip));
  return extracted > 0 ? compressed : -1;
}

void extract(benchmark::State& state, bool deflate) {
  const std::string path = archive(deflate);
  if (path.empty()) {
    state.SkipWithError("the archive could not be written");
    return;
  }
  const int64_t compressed = extract_all(path);
  if (compressed <= 0) {
    state.SkipWithError("the archive gives no member");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(extract_all(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * compressed);
}

void BM_ZipExtractDeflated(benchmark::State& state) {
  extract(state, true);
}
void BM_ZipExtractStored(benchmark::State& state) {
  extract(state, false);
}

// Archives of deflated members for the fingerprint step: eight D64 images (whose files lie
// scattered over the disk), or 64 PRG programs of 2 to 40 KB (each one whole file). The path,
// and the bytes of all members; an empty path when the archive could not be written.
std::string members_archive(int kind, int64_t& member_bytes) {
  std::vector<quindle::bench::ZipMember> members;
  if (kind == 0) {
    for (uint32_t i = 0; i < 8; ++i)
      members.push_back({"disk" + std::to_string(i) + ".d64",
                         quindle::bench::make_d64(200 + i, 5 + static_cast<int>(2 * i))});
  } else {
    for (uint32_t i = 0; i < 64; ++i) {
      Bytes prg = {0x01, 0x08};
      const Bytes body = quindle::bench::pattern(2000 + 600 * i, 300 + i);
      prg.insert(prg.end(), body.begin(), body.end());
      members.push_back({"game" + std::to_string(i) + ".prg", prg});
    }
  }
  member_bytes = 0;
  for (const auto& m : members) member_bytes += static_cast<int64_t>(m.data.size());
  const Bytes zip = quindle::bench::make_zip(members, true);
  const std::string name = kind == 0 ? "disks.zip" : "programs.zip";
  if (!quindle::bench::write_file(quindle::bench::scratch_dir() + name, zip.data(), zip.size())) {
    return {};
  }
  return name;
}

void BM_ZipFingerprint(benchmark::State& state) {
  quindle::crc32_init_table();
  int64_t member_bytes = 0;
  const std::string name = members_archive(static_cast<int>(state.range(0)), member_bytes);
  if (name.empty()) {
    state.SkipWithError("the archive could not be written");
    return;
  }
  const quindle::SystemProfile profile{"C64.dat", "C64have.dat", "C64miss.txt",
                                       &quindle::create_image, quindle::extension_table};
  quindle::ScanContext context(profile, quindle::platform::native());
  quindle::platform::DirEntry entry;
  entry.name = name;
  const std::string& directory = quindle::bench::scratch_dir();
  const quindle::ImageFingerprint first = quindle::fingerprint_image(entry, &directory, context);
  if (first.file_count == 0 || !first.messages.empty()) {
    state.SkipWithError("the archive gives no fingerprint, or messages");
    return;
  }
  for (auto _ : state) {
    quindle::ImageFingerprint image = quindle::fingerprint_image(entry, &directory, context);
    benchmark::DoNotOptimize(image.fingerprint.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * member_bytes);
}

BENCHMARK(BM_ZipExtractDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipExtractStored)->Unit(benchmark::kMillisecond);
// 0: D64 members, 1: PRG members.
BENCHMARK(BM_ZipFingerprint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
