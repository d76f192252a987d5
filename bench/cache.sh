#!/usr/bin/env bash
# The fingerprint cache over a collection of 100,000 small images (bench/cache_collection.py: 100
# directories of 1000, loose and zipped), `quindle -cc -d -s` timed against the walk floor
# (bench/floors/walk_floor.cpp: every directory listed once, every entry stat'ed once):
#   - the second run, warm, with the cache of the first (at one thread and the default);
#   - the same with the page cache and the kernel's directory caches dropped before each run
#     (root on Linux only), against the floor dropped alike;
#   - the first run with an empty cache against a run with QUINDLE_CACHE=off.
# Interleaved rounds, medians. Also checks that every run's stdout and stderr equal the
# uncached run's.
#   bash bench/cache.sh            # RUNS=5 DIRS=99 PER_DIR=1000 by default
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C
runs=${RUNS:-5}
jobs=${QUINDLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
out=${OUT:-$root/build-bench/cache-collection}
cachedir=$root/build-bench/cache-dir

bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt) libbenchmark-dev
cmake -S . -B build-bench/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_LIBDEFLATE=OFF -DQUINDLE_BENCH=ON >/dev/null
cmake --build build-bench/release -j "$jobs" --target quindle walk_floor >/dev/null
q=$root/build-bench/release/src/quindle
walk=$root/build-bench/release/bench/walk_floor

if [ ! -f "$out/.complete" ]; then
  rm -rf "$out"
  echo "== collection in $out" >&2
  python3 bench/cache_collection.py --out "$out" --dirs "${DIRS:-99}" --per-dir "${PER_DIR:-1000}"
  touch "$out/.complete"
  sleep 2.2  # files younger than 2 s are not cached
fi
files=$(find "$out" -type f -not -name .complete | wc -l)
echo "collection: $files images in $(find "$out" -mindepth 1 -type d | wc -l) subdirectories" >&2

can_drop=0
if [ -w /proc/sys/vm/drop_caches ]; then can_drop=1; fi
drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }

mapfile -t dirs < <(cd "$out" && find . -mindepth 1 -maxdepth 1 -type d | sort)
floor() { (cd "$out" && "$walk" . "${dirs[@]}") >/dev/null; }
scan() { # threads cache-setting
  (cd "$out" && QUINDLE_THREADS=$1 QUINDLE_CACHE=$2 "$q" -cc -d -s) >/dev/null 2>&1
}
threads_default=$(nproc)
[ "$threads_default" -gt 16 ] && threads_default=16
# The reference output, and a full cache for the warm runs.
(cd "$out" && QUINDLE_CACHE=off "$q" -cc -d -s) >"$root/build-bench/cache-ref.out" 2>"$root/build-bench/cache-ref.err"
rm -rf "$cachedir"
scan 1 "$cachedir"
ls -l "$cachedir" >&2
check() { # threads cache-setting label
  (cd "$out" && QUINDLE_THREADS=$1 QUINDLE_CACHE=$2 "$q" -cc -d -s) >"$root/build-bench/cache-run.out" 2>"$root/build-bench/cache-run.err"
  if ! cmp -s <(tail -n +2 "$root/build-bench/cache-ref.out") <(tail -n +2 "$root/build-bench/cache-run.out") ||
     ! cmp -s "$root/build-bench/cache-ref.err" "$root/build-bench/cache-run.err"; then
    echo "FAIL: $3 differs from the uncached run" >&2
    exit 1
  fi
}
check 1 "$cachedir" "warm, one thread"
check "$threads_default" "$cachedir" "warm, default threads"

warm_1() { scan 1 "$cachedir"; }
warm_n() { scan "$threads_default" "$cachedir"; }
off_1() { scan 1 off; }
off_n() { scan "$threads_default" off; }
first_1() { rm -rf "$cachedir.first"; scan 1 "$cachedir.first"; }
first_n() { rm -rf "$cachedir.first"; scan "$threads_default" "$cachedir.first"; }
commands=(floor warm_1 warm_n off_1 first_1 off_n first_n)

declare -A samples
time_it() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$1"
  t1=$EPOCHREALTIME
  samples[$2]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') "
}
for c in "${commands[@]}"; do "$c"; done  # warms the page cache
echo "== timing, $runs interleaved rounds" >&2
for ((i = 0; i < runs; i++)); do
  for c in "${commands[@]}"; do time_it "$c" "$c"; done
  if [ "$can_drop" = 1 ]; then
    drop; time_it floor cold_floor
    drop; time_it warm_1 cold_1
    drop; time_it warm_n cold_n
    off_n  # the files back in the page cache for the next round
  fi
done
median() {
  printf '%s\n' ${samples[$1]} | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
declare -A t
for c in "${!samples[@]}"; do t[$c]=$(median "$c"); done
printf 'medians (%d rounds), %d threads by default:\n' "$runs" "$threads_default"
printf '  %-46s %8s s\n' "walk floor (list + stat every entry)" "${t[floor]}" \
  "warm cache, 1 thread" "${t[warm_1]}" "warm cache, default threads" "${t[warm_n]}" \
  "no cache, 1 thread" "${t[off_1]}" "first run, empty cache, 1 thread" "${t[first_1]}" \
  "no cache, default threads" "${t[off_n]}" "first run, empty cache, default" "${t[first_n]}"
echo "ratios:"
echo "  warm, 1 thread / walk floor            $(ratio "${t[warm_1]}" "${t[floor]}")   (target 1.5 or less)"
echo "  warm, default / walk floor             $(ratio "${t[warm_n]}" "${t[floor]}")   (target 1.5 or less)"
echo "  first run / no cache, 1 thread         $(ratio "${t[first_1]}" "${t[off_1]}")   (target 1.05 or less)"
echo "  first run / no cache, default          $(ratio "${t[first_n]}" "${t[off_n]}")   (target 1.05 or less)"
if [ "$can_drop" = 1 ]; then
  printf '  %-46s %8s s\n' "cold walk floor" "${t[cold_floor]}" "cold, cache, 1 thread" \
    "${t[cold_1]}" "cold, cache, default threads" "${t[cold_n]}"
  echo "  cold, 1 thread / cold walk floor       $(ratio "${t[cold_1]}" "${t[cold_floor]}")   (target 2 or less)"
  echo "  cold, default / cold walk floor        $(ratio "${t[cold_n]}" "${t[cold_floor]}")   (target 2 or less)"
fi
