#!/usr/bin/env bash
# The collection report of a whole run: quindle -cc -i over RECORDS records (6,000) and IMAGES
# tiny programs (100,000; bench/report_run.py) without a report and with each form, in
# interleaved rounds (every command once a round), medians of wall time and peak resident set
# (GNU time), and each report's size; then the page in headless Chromium, first paint and load
# as the page reports them (#timing), and its self-check over all rows (#selftest).
#   taskset -c 8-11 bash bench/report_run.sh     # RUNS=5 rounds by default
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/chromium.sh
export LC_ALL=C
runs=${RUNS:-5}
records=${RECORDS:-6000}
images=${IMAGES:-100000}
export QUINDLE_CACHE=off
bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt) time
jobs=${QUINDLE_JOBS:-4}
cmake -S . -B build-bench/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF >/dev/null
cmake --build build-bench/release -j "$jobs" --target quindle >/dev/null
quindle=$PWD/build-bench/release/src/quindle
out=$PWD/build-bench/report-run-$records-$images
if [ ! -f "$out/C64.dat" ]; then
  echo "== writing $images images and $records records to $out" >&2
  python3 bench/report_run.py "$out" "$records" "$images"
fi
cd "$out"
rm -f C64have.dat C64miss.txt

forms=(none report.html report.csv report.json)
declare -A seconds kilobytes
for ((round = 0; round < runs; round++)); do
  for form in "${forms[@]}"; do
    args=(-cc -i)
    [ "$form" != none ] && args+=("--report=$form")
    /usr/bin/time -f '%e %M' -o ../time.txt "$quindle" "${args[@]}" >/dev/null 2>&1
    read -r s k <../time.txt
    seconds[$form]+="$s "
    kilobytes[$form]+="$k "
  done
done
base_s=$(tr ' ' '\n' <<<"${seconds[none]}" | grep . | median)
base_k=$(tr ' ' '\n' <<<"${kilobytes[none]}" | grep . | median)
printf '%s records, %s images, medians of %s rounds\n' "$records" "$images" "$runs"
for form in "${forms[@]}"; do
  s=$(tr ' ' '\n' <<<"${seconds[$form]}" | grep . | median)
  k=$(tr ' ' '\n' <<<"${kilobytes[$form]}" | grep . | median)
  size=-
  [ "$form" != none ] && size=$(awk -v b="$(stat -c %s "$form")" 'BEGIN {printf "%.2f MB", b / 1e6}')
  printf '  %-12s %6.2f s (%.2fx)  peak %7.1f MB (+%.1f MB)  report %s\n' "$form" "$s" \
    "$(awk -v a="$s" -v b="$base_s" 'BEGIN {print a / b}')" "$(awk -v k="$k" 'BEGIN {print k / 1024}')" \
    "$(awk -v k="$k" -v b="$base_k" 'BEGIN {print (k - b) / 1024}')" "$size"
done

if command -v chromium >/dev/null; then
  page_timing "$out/report.html" "$runs"
  check=$(page_selftest "$out/report.html" 2 | tr '\n' ' ')
  printf '  page: first paint %s ms, load %s ms (medians of %s starts); %s\n' \
    "$paint" "$load" "$runs" "$check"
fi
