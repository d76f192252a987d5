// crc32_update against the plain one-look-up-per-byte table.
#include <benchmark/benchmark.h>

#include "bench_inputs.h"
#include "scan/crc32.h"

namespace {

const quindle::bench::Bytes& data() {
  static const quindle::bench::Bytes bytes = quindle::bench::pattern(1 << 20, 5);
  return bytes;
}

void BM_Crc32Fast(benchmark::State& state) {
  quindle::crc32_init_table();
  const auto& d = data();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quindle::crc32_update(d.data(), n, 0, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Crc32Bytewise(benchmark::State& state) {
  quindle::crc32_init_table();
  const auto& d = data();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quindle::crc32_update_bytewise(d.data(), n, 0, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The portable path alone, as on a CPU without carry-less multiplication.
void BM_Crc32Slice16(benchmark::State& state) {
  const auto& d = data();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(quindle::crc32_detail::slice16(0xFFFFFFFFu, d.data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The 128-bit folding path alone, as on a CPU without 256-bit carry-less multiplication (the
// length rounded down to 16 bytes; skipped where the CPU has no folding at all).
void BM_Crc32Fold128(benchmark::State& state) {
  if (!quindle::crc32_detail::clmul_available()) {
    state.SkipWithError("no PCLMULQDQ");
    return;
  }
  const auto& d = data();
  const size_t n = static_cast<size_t>(state.range(0)) & ~size_t{15};
  for (auto _ : state)
    benchmark::DoNotOptimize(quindle::crc32_detail::clmul_fold(0xFFFFFFFFu, d.data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The 256-bit folding path alone, as on a CPU without 512-bit carry-less multiplication (the
// length rounded down to 16 bytes; skipped where the CPU has no 256-bit folding).
void BM_Crc32Fold256(benchmark::State& state) {
  if (!quindle::crc32_detail::wide_clmul_available()) {
    state.SkipWithError("no VPCLMULQDQ");
    return;
  }
  const auto& d = data();
  const size_t n = static_cast<size_t>(state.range(0)) & ~size_t{15};
  for (auto _ : state)
    benchmark::DoNotOptimize(quindle::crc32_detail::wide_clmul_fold(0xFFFFFFFFu, d.data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// 16 bytes: a tiny file; 254: one D64 sector's data; 8 KiB: a cartridge chip; 1 MiB: bulk.
BENCHMARK(BM_Crc32Fast)->Arg(16)->Arg(254)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Crc32Bytewise)->Arg(16)->Arg(254)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Crc32Slice16)->Arg(16)->Arg(254)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Crc32Fold128)->Arg(254)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Crc32Fold256)->Arg(8192)->Arg(1 << 20);

}  // namespace
