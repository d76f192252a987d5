// crc32_update against the plain one-look-up-per-byte table.
#include <benchmark/benchmark.h>

#include "scan/crc32.h"
#include "support/program_builders.h"

namespace {

using quindle::test::Bytes;

const Bytes& data() {
  static const Bytes bytes = quindle::test::pattern_bytes(1 << 20, 5);
  return bytes;
}

void BM_Crc32Fast(benchmark::State& state) {
  quindle::crc32_init_table();
  const Bytes& d = data();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quindle::crc32_update(d.data(), n, 0, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Crc32Bytewise(benchmark::State& state) {
  quindle::crc32_init_table();
  const Bytes& d = data();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quindle::crc32_update_bytewise(d.data(), n, 0, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// 254 bytes: one D64 sector's data; 8 KiB: a cartridge chip; 1 MiB: bulk.
BENCHMARK(BM_Crc32Fast)->Arg(254)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Crc32Bytewise)->Arg(254)->Arg(8192)->Arg(1 << 20);

}  // namespace
