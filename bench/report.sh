#!/usr/bin/env bash
# The collection report's page in headless Chromium at 6,000 and 65,535 records with 100,000
# images each (bench/report_pages.cpp): its size, and the browser's own first paint and load
# times as the page reports them when its address ends in "#timing", medians of RUNS starts.
# Then the same pages' self-check (#selftest), which sorts and filters all rows once.
#   bash bench/report.sh            # RUNS=5 by default
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
jobs=${QUINDLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt) libbenchmark-dev
cmake -S . -B build-bench/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_BENCH=ON >/dev/null
cmake --build build-bench/release -j "$jobs" --target report_pages >/dev/null
out=$PWD/build-bench/report-pages
mkdir -p "$out"
build-bench/release/bench/report_pages "$out"

# As the tests start it: a new empty profile, nothing that reaches the network.
chromium_dom() {
  local profile status=0
  profile=$(mktemp -d)
  flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
         --disable-component-update --disable-sync "--user-data-dir=$profile")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  chromium "${flags[@]}" "$@" --dump-dom 2>/dev/null || status=$?
  rm -rf "$profile"
  return "$status"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for records in 6000 65535; do
  page=$out/report-$records.html
  paints=() loads=()
  for ((i = 0; i < runs; i++)); do
    dom=$(chromium_dom "file://$page#timing")
    paints+=("$(sed -n 's/^first-contentful-paint \([0-9]*\) ms$/\1/p' <<<"$dom")")
    loads+=("$(sed -n 's/^load \([0-9]*\) ms$/\1/p' <<<"$dom")")
  done
  start=$(date +%s%N)
  check=$(chromium_dom --virtual-time-budget=10000 "file://$page#selftest" |
    sed -n '/<pre id="selftest">/,/<\/pre>/p' | sed 's/<[^>]*>//g' | head -1)
  took=$((($(date +%s%N) - start) / 1000000))
  printf '%6s records: %5.2f MB; first paint %s ms, load %s ms (medians of %s); %s, the whole start %s ms\n' \
    "$records" "$(awk -v b="$(stat -c %s "$page")" 'BEGIN {print b / 1e6}')" \
    "$(printf '%s\n' "${paints[@]}" | median)" "$(printf '%s\n' "${loads[@]}" | median)" \
    "$runs" "$check" "$took"
done
