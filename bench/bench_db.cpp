// The database: loading datfiles of a few records, of 6000 and of the loader's capacity, the heap
// the loaded database holds, and identification against each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "bench_inputs.h"
#include "db/database.h"
#include "db/datfile.h"
#include "db/identify.h"
#include "heap_meter.h"

namespace {

// The database every benchmark here loads into; its messages are dropped.
quindle::Database& db() {
  static quindle::DiscardSink sink;
  static quindle::Database database(quindle::c64_profile(), sink, quindle::platform::native());
  return database;
}

// Ends a load as a run does: the have and miss files written, then the records released.
void unload(quindle::Database& database) {
  (void)quindle::save_have_and_miss(database);
  quindle::release_dat(database);
}

// Record lines of the datfiles, the last without a line feed: as many records stored, one fewer
// taking part. 65535 lines are as many as the have file can number.
constexpr int kFew = 10;
constexpr int kOld = 6000;
constexpr int kMost = 65535;

struct Datfile {
  std::string dir;                         // holds its C64.dat
  std::vector<uint32_t> last_fingerprint;  // of the last record that takes part
};

// Makes the datfile of `records` lines (once) and its directory current.
const Datfile* enter_datfile_dir(unsigned records) {
  static std::map<unsigned, Datfile> made;
  auto it = made.find(records);
  if (it == made.end()) {
    Datfile datfile;
    const std::string text = quindle::bench::make_datfile(6, records, datfile.last_fingerprint);
    datfile.dir = quindle::bench::scratch_dir() + std::to_string(records) + "/";
    std::error_code ec;
    std::filesystem::create_directories(datfile.dir, ec);
    if (ec || !quindle::bench::write_file(datfile.dir + "C64.dat", text.data(), text.size())) {
      return nullptr;
    }
    it = made.emplace(records, std::move(datfile)).first;
  }
  std::error_code ec;
  std::filesystem::current_path(it->second.dir, ec);
  return ec ? nullptr : &it->second;
}

[[nodiscard]] bool load(benchmark::State& state, unsigned records) {
  if (enter_datfile_dir(records) == nullptr) {
    state.SkipWithError("the datfile could not be written");
    return false;
  }
  if (quindle::LoadDat(db()) != records) {
    unload(db());
    state.SkipWithError("LoadDat does not store every record");
    return false;
  }
  return true;
}

// Time per load; beside it the heap the loaded database holds and the most the load held at
// once (MiB), from one load of its own.
void BM_LoadDat(benchmark::State& state) {
  const auto records = static_cast<unsigned>(state.range(0));
  if (!load(state, records)) return;
  unload(db());
  if (quindle::bench::heap_metering_available()) {
    quindle::bench::start_heap_metering();
    (void)quindle::LoadDat(db());
    const quindle::bench::HeapUse use = quindle::bench::stop_heap_metering();
    unload(db());
    state.counters["held_MiB"] = static_cast<double>(use.held) / (1 << 20);
    state.counters["peak_MiB"] = static_cast<double>(use.peak) / (1 << 20);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindle::LoadDat(db()));
    state.PauseTiming();
    unload(db());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
}

void lookup(benchmark::State& state, std::vector<uint32_t> fingerprint, bool expect_match) {
  const auto records = static_cast<unsigned>(state.range(0));
  if (!load(state, records)) return;
  if ((quindle::find_match(db(), fingerprint) != nullptr) != expect_match) {
    unload(db());
    state.SkipWithError(expect_match ? "find_match finds nothing" : "find_match finds a record");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(quindle::find_match(db(), fingerprint));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  unload(db());
}

// The match is the last record that takes part: the worst case of a scan in number order.
void BM_FindMatchLast(benchmark::State& state) {
  const Datfile* datfile = enter_datfile_dir(static_cast<unsigned>(state.range(0)));
  if (datfile == nullptr) {
    state.SkipWithError("the datfile could not be written");
    return;
  }
  lookup(state, datfile->last_fingerprint, true);
}

// No match: ten values, a length that about one record in twenty shares.
void BM_FindMatchMiss(benchmark::State& state) {
  lookup(state, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false);
}

// Every record that takes part in turn, in a scattered order: the index's look-ups as a scan
// makes them, each on another part of it.
void BM_FindMatchEach(benchmark::State& state) {
  const auto records = static_cast<unsigned>(state.range(0));
  if (!load(state, records)) return;
  std::vector<std::vector<uint32_t>> fingerprints;
  for (unsigned i = 1; i + 1 < db().count; ++i) {
    // 40503 is prime to both counts here: records 2 to count - 1, each once.
    const unsigned n = 1 + static_cast<unsigned>((uint64_t{i} * 40503) % (db().count - 1));
    fingerprints.push_back(db().records[n].crcs);
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindle::find_match(db(), fingerprints[next]));
    if (++next == fingerprints.size()) next = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  unload(db());
}

BENCHMARK(BM_LoadDat)->Arg(kFew)->Arg(kOld)->Arg(kMost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindMatchLast)->Arg(kOld)->Arg(kMost)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FindMatchMiss)->Arg(kOld)->Arg(kMost)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FindMatchEach)->Arg(kOld)->Arg(kMost)->Unit(benchmark::kNanosecond);

}  // namespace
