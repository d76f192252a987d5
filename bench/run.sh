#!/usr/bin/env bash
# Whole-process benchmark: `quindle -cc -d` over a synthetic collection against the floors set
# by other tools on the same files, with the page cache warm.
#   bench/run.sh                      build, generate (once), time, compare the dumps
# Environment: RUNS (timed runs per command, median taken; default 5), SEED (default 1),
# OUT (collection directory; default build-bench/collection), D64/T64/CRT/ZIP (counts).
# Fails when the dump of the optimised build differs from that of the byte-wise CRC build.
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

# The commands, each run from the directory it works on, output discarded.
q_loose() { (cd "$loose" && "$fast" -cc -d) >/dev/null 2>&1; }
q_loose_bytewise() { (cd "$loose" && "$bytewise" -cc -d) >/dev/null 2>&1; }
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

echo "== dump check: optimised build against byte-wise CRC build" >&2
check=$root/build-bench/dumps
mkdir -p "$check"
status=0
for part in loose zip; do
  for build in fast bytewise; do
    exe=$fast
    [ "$build" = bytewise ] && exe=$bytewise
    (cd "$out/$part" && "$exe" -cc -d) >"$check/$part.$build.out" 2>/dev/null
  done
  # The version line is drawn at random per run; it has to have its form, the rest must match.
  for build in fast bytewise; do
    if ! head -n 1 "$check/$part.$build.out" | grep -Eqx 'C64 [0-9]\.[0-9]{2}'; then
      echo "FAIL: $part, $build build: no version line" >&2
      status=1
    fi
  done
  if cmp -s <(tail -n +2 "$check/$part.fast.out") <(tail -n +2 "$check/$part.bytewise.out"); then
    echo "dump identical ($part): $(($(wc -l <"$check/$part.fast.out") - 1)) lines after the version line"
  else
    echo "FAIL: the dumps of $part differ: $check/$part.fast.out $check/$part.bytewise.out" >&2
    status=1
  fi
done
exit $status
