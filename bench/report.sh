#!/usr/bin/env bash
# The collection report's page in headless Chromium at 6,000 and 65,535 records with 100,000
# images each (bench/report_pages.cpp): its size, and the browser's own first paint and load
# times as the page reports them when its address ends in "#timing", medians of RUNS starts.
# Then the same pages' self-check (#selftest), which sorts and filters all rows once.
#   bash bench/report.sh            # RUNS=5 by default
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/chromium.sh
runs=${RUNS:-5}
jobs=${QUINDLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt) libbenchmark-dev
cmake -S . -B build-bench/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_BENCH=ON >/dev/null
cmake --build build-bench/release -j "$jobs" --target report_pages >/dev/null
out=$PWD/build-bench/report-pages
mkdir -p "$out"
build-bench/release/bench/report_pages "$out"

for records in 6000 65535; do
  page=$out/report-$records.html
  page_timing "$page" "$runs"
  start=$(date +%s%N)
  check=$(page_selftest "$page" 1)
  took=$((($(date +%s%N) - start) / 1000000))
  printf '%6s records: %5.2f MB; first paint %s ms, load %s ms (medians of %s); %s, the whole start %s ms\n' \
    "$records" "$(awk -v b="$(stat -c %s "$page")" 'BEGIN {print b / 1e6}')" \
    "$paint" "$load" "$runs" "$check" "$took"
done
