// The database: loading a datfile at the loader's capacity, and identification against it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "bench_inputs.h"
#include "db/database.h"
#include "db/datfile.h"
#include "db/identify.h"

namespace {

// The database every benchmark here loads into; its messages are dropped.
quindle::Database& db() {
  static quindle::DiscardSink sink;
  static quindle::Database database(quindle::c64_profile(), sink, quindle::platform::native());
  return database;
}

// 5999 lines, the last without a line feed: 5999 records stored, 5998 taking part. One more
// would reach record 6000, where the loader stops with its limit message.
constexpr unsigned kRecords = 5999;

// The fingerprint of the last record that takes part: a match only after a full scan.
std::vector<uint32_t> last_fingerprint;

// Makes the scratch directory current, with C64.dat in it, and binds the C64 profile.
[[nodiscard]] bool enter_datfile_dir() {
  static const bool ready = [] {
    const std::string text = quindle::bench::make_datfile(6, kRecords, last_fingerprint);
    const std::string& dir = quindle::bench::scratch_dir();
    if (!quindle::bench::write_file(dir + "C64.dat", text.data(), text.size())) return false;
    return true;
  }();
  std::error_code ec;
  std::filesystem::current_path(quindle::bench::scratch_dir(), ec);
  return ready && !ec;
}

void BM_LoadDat(benchmark::State& state) {
  if (!enter_datfile_dir() || quindle::LoadDat(db()) == 0) {
    quindle::unload_dat(db());
    state.SkipWithError("LoadDat stores no record");
    return;
  }
  quindle::unload_dat(db());
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindle::LoadDat(db()));
    state.PauseTiming();
    quindle::unload_dat(db());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}

void lookup(benchmark::State& state, std::vector<uint32_t> fingerprint, bool expect_match) {
  if (!enter_datfile_dir() || quindle::LoadDat(db()) == 0) {
    quindle::unload_dat(db());
    state.SkipWithError("LoadDat stores no record");
    return;
  }
  if ((quindle::find_match(db(), fingerprint) != nullptr) != expect_match) {
    quindle::unload_dat(db());
    state.SkipWithError(expect_match ? "find_match finds nothing" : "find_match finds a record");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(quindle::find_match(db(), fingerprint));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  quindle::unload_dat(db());
}

// Worst case: the match is the last record that takes part.
void BM_FindMatchLast(benchmark::State& state) {
  if (!enter_datfile_dir()) {
    state.SkipWithError("the datfile could not be written");
    return;
  }
  lookup(state, last_fingerprint, true);
}

// No match: ten values, a length that about one record in twenty shares.
void BM_FindMatchMiss(benchmark::State& state) {
  lookup(state, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false);
}

BENCHMARK(BM_LoadDat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindMatchLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindMatchMiss)->Unit(benchmark::kMicrosecond);

}  // namespace
