// The collection report's writers on large collections: 6,000 records (the old datfile limit)
// and 65,535 (the have file's), each with 100,000 images.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "report/report_writers.h"
#include "support/report_models.h"

namespace {

// Times the HTML, CSV and JSON report writers on models built once per record count. The static
// map keeps each model, so the three benchmarks share it, and its references stay valid when
// another count is added.
const quindle::CollectionModel& model(unsigned records) {
  static std::map<unsigned, quindle::CollectionModel> models;
  auto at = models.find(records);
  if (at == models.end()) {
    at = models.emplace(records, quindle::test::large_report_model(records, 100000)).first;
  }
  return at->second;
}

template <std::string (*WRITE)(const quindle::CollectionModel&)>
void write_report(benchmark::State& state) {
  // Fetched before the loop, so that building the model on first use stays out of the timing.
  const quindle::CollectionModel& m = model(static_cast<unsigned>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    // Destroyed at the end of each pass, so freeing the text is timed along with writing it.
    const std::string report = WRITE(m);
    bytes = report.size();
    benchmark::DoNotOptimize(report.data());
  }
  // Size of the last report in units of 10^6 bytes, not a rate: 2,500,000 bytes show as 2.5.
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReportHtml(benchmark::State& state) {
  write_report<quindle::write_html>(state);
}
void BM_ReportCsv(benchmark::State& state) {
  write_report<quindle::write_csv>(state);
}
void BM_ReportJson(benchmark::State& state) {
  write_report<quindle::write_json>(state);
}

}  // namespace

BENCHMARK(BM_ReportHtml)->Arg(6000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportCsv)->Arg(6000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportJson)->Arg(6000)->Arg(65535)->Unit(benchmark::kMillisecond);
