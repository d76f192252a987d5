#!/usr/bin/env bash
# Whole-process benchmark: `quindle -cc -d` over a synthetic collection against the floors set
# by other tools on the same files, with the page cache warm, on one thread; then the same scans
# at 1, 2, 4 and all threads (QUINDLE_THREADS), and, where the page cache can be dropped (root
# on Linux), the loose scan from a cold cache.
#   bench/run.sh                      build, generate (once), time, compare the dumps
#   taskset -c 0,1 bench/run.sh       the same on two cores ("all" is what nproc reports)
# Environment: RUNS (timed runs per command, median taken; default 5), SEED (default 1),
# OUT (collection directory; default build-bench/collection), D64/T64/CRT/ZIP (counts),
# COLD=0 (skip the cold-cache runs).
# Fails when a dump of the optimised build, at any thread count, differs from that of the
# byte-wise CRC build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C
runs=${RUNS:-5}
seed=${SEED:-1}
out=${OUT:-$root/build-bench/collection}
mkdir -p "$out"
out=$(cd "$out" && pwd)

bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt) libbenchmark-dev rhash

echo "== building" >&2
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-bench/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_BENCH=ON >/dev/null
cmake --build build-bench/release -j "$jobs" --target quindle quindle_bench >/dev/null
cmake -S . -B build-bench/bytewise -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_BYTEWISE_CRC=ON >/dev/null
cmake --build build-bench/bytewise -j "$jobs" --target quindle >/dev/null
fast=$root/build-bench/release/src/quindle
bytewise=$root/build-bench/bytewise/src/quindle

echo "== collection (seed $seed) in $out" >&2
python3 bench/collection.py --seed "$seed" --out "$out" ${D64:+--d64 "$D64"} \
  ${T64:+--t64 "$T64"} ${CRT:+--crt "$CRT"} ${ZIP:+--zip "$ZIP"}
loose=$out/loose
zips=$out/zip
loose_files=$(find "$loose" -maxdepth 1 -type f | wc -l)
zip_files=$(find "$zips" -maxdepth 1 -type f | wc -l)
loose_mb=$(du -sm --apparent-size "$loose" | cut -f1)
zip_mb=$(du -sm --apparent-size "$zips" | cut -f1)
printf 'loose: %d files, %d MB; zip: %d archives, %d MB\n' "$loose_files" "$loose_mb" \
  "$zip_files" "$zip_mb"

# The commands, each run from the directory it works on, output discarded. The comparisons with
# other tools are made on one thread; the thread table below varies it.
export QUINDLE_THREADS=1
all_threads=$(nproc 2>/dev/null || echo 1)
q_loose() { (cd "$loose" && "$fast" -cc -d) >/dev/null 2>&1; }
q_loose_bytewise() { (cd "$loose" && "$bytewise" -cc -d) >/dev/null 2>&1; }
q_loose_at() { (cd "$loose" && QUINDLE_THREADS=$1 "$fast" -cc -d) >/dev/null 2>&1; }
q_zip_at() { (cd "$zips" && QUINDLE_THREADS=$1 "$fast" -cc -d) >/dev/null 2>&1; }
cat_loose() { (cd "$loose" && cat -- *) >/dev/null; }
rhash_loose() { (cd "$loose" && rhash --crc32 -- *) >/dev/null; }
q_zip() { (cd "$zips" && "$fast" -cc -d) >/dev/null 2>&1; }
unzip_zip() { (cd "$zips" && unzip -p -qq '*.zip') >/dev/null 2>&1; }

# Median wall time in seconds of $runs runs of "$@", after one untimed run that warms the cache.
median() {
  "$@"
  local times=() i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    "$@"
    t1=$EPOCHREALTIME
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "== timing, median of $runs runs" >&2
t_cat=$(median cat_loose)
t_rhash=$(median rhash_loose)
t_q=$(median q_loose)
t_qb=$(median q_loose_bytewise)
t_unzip=$(median unzip_zip)
t_qz=$(median q_zip)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '%-38s %8s s\n' "cat (I/O floor), loose files" "$t_cat" \
  "rhash --crc32, loose files" "$t_rhash" \
  "quindle -cc -d, loose files" "$t_q" \
  "quindle -cc -d, byte-wise CRC build" "$t_qb" \
  "unzip -p (inflate floor), archives" "$t_unzip" \
  "quindle -cc -d, archives" "$t_qz"
echo "ratios:"
echo "  quindle / cat,   loose   $(ratio "$t_q" "$t_cat")"
echo "  quindle / rhash, loose   $(ratio "$t_q" "$t_rhash")   (target 1.3 or less)"
echo "  byte-wise / optimised    $(ratio "$t_qb" "$t_q")"
echo "  quindle / unzip, zip     $(ratio "$t_qz" "$t_unzip")   (target 1.2 or less)"

echo "== threads (QUINDLE_THREADS), median of $runs runs, page cache warm" >&2
counts=(1 2 4)
[ "$all_threads" -ne 1 ] && [ "$all_threads" -ne 2 ] && [ "$all_threads" -ne 4 ] &&
  counts+=("$all_threads")
declare -A t_loose t_zip
for n in "${counts[@]}"; do
  t_loose[$n]=$(median q_loose_at "$n")
  t_zip[$n]=$(median q_zip_at "$n")
done
printf '%-8s %10s %8s %10s %8s\n' threads "loose s" speedup "zip s" speedup
for n in "${counts[@]}"; do
  printf '%-8s %10s %8s %10s %8s\n' "$n" "${t_loose[$n]}" "$(ratio "${t_loose[1]}" "${t_loose[$n]}")" \
    "${t_zip[$n]}" "$(ratio "${t_zip[1]}" "${t_zip[$n]}")"
done
echo "  targets: zip at 4 threads 3.0x or more, loose 2.5x or more (4+ cores); at 2 threads on"
echo "  2 cores 1.7x or more"

# Cold cache: one run each, after the page cache was dropped.
drop_cache() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }
if [ "${COLD:-1}" != 0 ] && drop_cache; then
  echo "== threads, loose collection, cold cache (one run each)" >&2
  cold() {
    drop_cache
    local t0 t1
    t0=$EPOCHREALTIME
    "$@"
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
  }
  declare -A c_loose
  for n in "${counts[@]}"; do c_loose[$n]=$(cold q_loose_at "$n"); done
  printf '%-8s %10s %8s\n' threads "cold s" speedup
  for n in "${counts[@]}"; do
    printf '%-8s %10s %8s\n' "$n" "${c_loose[$n]}" "$(ratio "${c_loose[1]}" "${c_loose[$n]}")"
  done
  echo "  target: 2.0x or more at 4 threads"
else
  echo "(cold cache not measured: the page cache cannot be dropped here)"
fi

echo "== dump check: optimised build against byte-wise CRC build" >&2
check=$root/build-bench/dumps
mkdir -p "$check"
status=0
for part in loose zip; do
  (cd "$out/$part" && "$bytewise" -cc -d) >"$check/$part.bytewise.out" 2>"$check/$part.bytewise.err"
  builds=(bytewise)
  for n in "${counts[@]}"; do
    (cd "$out/$part" && QUINDLE_THREADS=$n "$fast" -cc -d) >"$check/$part.fast$n.out" \
      2>"$check/$part.fast$n.err"
    builds+=("fast$n")
  done
  # The version line is drawn at random per run; it has to have its form, the rest must match.
  for build in "${builds[@]}"; do
    if ! head -n 1 "$check/$part.$build.out" | grep -Eqx 'C64 [0-9]\.[0-9]{2}'; then
      echo "FAIL: $part, $build build: no version line" >&2
      status=1
    fi
  done
  for n in "${counts[@]}"; do
    if cmp -s <(tail -n +2 "$check/$part.fast$n.out") <(tail -n +2 "$check/$part.bytewise.out") &&
      cmp -s "$check/$part.fast$n.err" "$check/$part.bytewise.err"; then
      echo "dump identical ($part, $n threads): $(($(wc -l <"$check/$part.fast$n.out") - 1)) lines after the version line, stderr the same"
    else
      echo "FAIL: the dumps of $part differ at $n threads: $check/$part.fast$n.* $check/$part.bytewise.*" >&2
      status=1
    fi
  done
done
exit $status
