// The image readers, one whole image per iteration: construction, the walk, and the CRC of
// every file yielded, as the fingerprint driver does it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_inputs.h"
#include "image/factory.h"
#include "scan/crc32.h"

namespace {

using quindle::bench::Bytes;

// Walks `buffer` with the reader for `type`; the number of files, -1 when there is no reader.
[[nodiscard]] int fingerprint(quindle::ImageType type, Bytes& buffer) {
  quindle::DiscardSink sink;
  auto reader =
      quindle::create_image(type, buffer.data(), static_cast<uint32_t>(buffer.size()), sink);
  if (!reader) return -1;
  int files = 0;
  uint32_t length = 0;
  while (const uint8_t* file = reader->next_file(length)) {
    benchmark::DoNotOptimize(quindle::crc32_update(file, length, 0, 0));
    ++files;
  }
  return files;
}

// The image has `files` files; a reader that gives another count is not timed.
void walk(benchmark::State& state, quindle::ImageType type, Bytes buffer, int files) {
  quindle::crc32_init_table();
  const int found = fingerprint(type, buffer);
  if (found <= 0) {
    state.SkipWithError("the reader gives no file");
    return;
  }
  if (found != files) {
    state.SkipWithError("the reader gives another number of files than the image holds");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(fingerprint(type, buffer));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

void BM_D64Walk(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  walk(state, quindle::IMAGE_D64, quindle::bench::make_d64(1, files), files);
}

void BM_T64Walk(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  walk(state, quindle::IMAGE_T64, quindle::bench::make_t64(2, files), files);
}

void BM_CrtWalk(benchmark::State& state) {
  const int chips = static_cast<int>(state.range(0));
  walk(state, quindle::IMAGE_CRT, quindle::bench::make_crt(3, chips), chips);
}

// The G64 conversion alone (the factory converts, then makes the D64 reader, which positions
// itself on the first file). The conversion overwrites its buffer, so each iteration starts
// from a fresh copy, made outside the timing.
void BM_G64Convert(benchmark::State& state) {
  const Bytes g64 = quindle::bench::make_g64(quindle::bench::make_d64(4, 12));
  Bytes work = g64;
  quindle::DiscardSink sink;
  const auto probe = quindle::create_image(quindle::IMAGE_G64, work.data(),
                                           static_cast<uint32_t>(work.size()), sink);
  if (!probe) {
    state.SkipWithError("the G64 conversion gives no reader");
    return;
  }
  if (probe->image_size != 174848) {
    state.SkipWithError("the G64 conversion found damaged sectors in a clean encoding");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), g64.data(), g64.size());
    state.ResumeTiming();
    auto reader = quindle::create_image(quindle::IMAGE_G64, work.data(),
                                        static_cast<uint32_t>(work.size()), sink);
    benchmark::DoNotOptimize(reader.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_D64Walk)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_G64Convert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_T64Walk)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrtWalk)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
