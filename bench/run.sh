#!/usr/bin/env bash
# Whole-process benchmark: quindle over a synthetic collection against the floors on the same
# files (a plain read loop, libdeflate alone, both built from bench/floors/) and other tools,
# one thread, page cache warm, interleaved runs, medians; then the thread table: the loose, the
# zipped and the small-program collection at 1, 2, 4, 8 and 12 threads (QUINDLE_THREADS) and
# at the default, side by side in interleaved rounds, wall and system time; and, where the
# page cache can be dropped (root on Linux), the loose scan from a cold cache.
#   bench/run.sh                      build, generate (once), time, compare the dumps
#   taskset -c 0-7 bench/run.sh       the same pinned to eight CPUs (the default follows them)
# Environment: RUNS (timed rounds, median taken; default 7), SEED (default 1),
# OUT (collection directory; default build-bench/collection), D64/T64/CRT/ZIP/PRGS (counts;
# PRGS small programs, default 100000), THREADS (the counts of the thread table),
# BEFORE (another quindle binary, timed side by side as "before"), COLD=0 (skip the cold-cache
# runs). Fails when a dump of any build, at any thread count, differs from that of the
# byte-wise CRC build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C
runs=${RUNS:-7}
export QUINDLE_THREADS=1
# Every run reads every file: the fingerprint cache is timed on its own.
export QUINDLE_CACHE=off
seed=${SEED:-1}
out=${OUT:-$root/build-bench/collection}
mkdir -p "$out"
out=$(cd "$out" && pwd)

bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt) libbenchmark-dev rhash unzip p7zip-full

echo "== building" >&2
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-bench/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_LIBDEFLATE=OFF \
  -DQUINDLE_BENCH=ON >/dev/null
cmake --build build-bench/release -j "$jobs" --target quindle quindle_bench read_floor \
  inflate_floor >/dev/null
cmake -S . -B build-bench/bytewise -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_BYTEWISE_CRC=ON >/dev/null
cmake --build build-bench/bytewise -j "$jobs" --target quindle >/dev/null
fast=$root/build-bench/release/src/quindle
cmake -S . -B build-bench/libdeflate -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_LIBDEFLATE=ON >/dev/null
cmake --build build-bench/libdeflate -j "$jobs" --target quindle >/dev/null
bytewise=$root/build-bench/bytewise/src/quindle
whole=$root/build-bench/libdeflate/src/quindle
read_floor=$root/build-bench/release/bench/read_floor
inflate_floor=$root/build-bench/release/bench/inflate_floor
before=${BEFORE:-}

echo "== collection (seed $seed) in $out" >&2
python3 bench/collection.py --seed "$seed" --out "$out" ${D64:+--d64 "$D64"} \
  ${T64:+--t64 "$T64"} ${CRT:+--crt "$CRT"} ${ZIP:+--zip "$ZIP"} --prgs "${PRGS:-100000}"
loose=$out/loose
zips=$out/zip
prgs=$out/prgs
loose_files=$(find "$loose" -maxdepth 1 -type f | wc -l)
zip_files=$(find "$zips" -maxdepth 1 -type f | wc -l)
loose_mb=$(du -sm --apparent-size "$loose" | cut -f1)
zip_mb=$(du -sm --apparent-size "$zips" | cut -f1)
prg_files=$(find "$prgs" -maxdepth 1 -type f | wc -l)
prg_mb=$(du -sm --apparent-size "$prgs" | cut -f1)
printf 'loose: %d files, %d MB; zip: %d archives, %d MB; small programs: %d files, %d MB\n' \
  "$loose_files" "$loose_mb" "$zip_files" "$zip_mb" "$prg_files" "$prg_mb"

# A datfile of 5998 records for -i: the dump of the loose files, then made-up records. Older
# binaries load at most 5998 record lines quietly; this many compares with them.
datdir=$out/ident
mkdir -p "$datdir"
cp -f "$loose"/* "$datdir"/ 2>/dev/null || true
rm -f "$datdir/C64.dat" "$datdir/C64have.dat"
(cd "$datdir" && "$fast" -cc -d) 2>/dev/null >"$datdir/dump.txt"
python3 - "$datdir/dump.txt" "$datdir/C64.dat" <<'PY'
import random, sys
lines = open(sys.argv[1]).read().splitlines()
out = [lines[0]] + lines[1:5999]
rng = random.Random(5)
while len(out) < 5999:
    n = rng.randrange(1, 20)
    out.append("X%d;;;;;%03d;" % (len(out), n) + ";".join("%08X" % rng.getrandbits(32) for _ in range(n)))
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
rm -f "$datdir/dump.txt"

# The commands, each run from the directory it works on, output discarded. The comparisons with
# other tools are made on one thread; the thread table below varies it.
export QUINDLE_THREADS=1
# QUINDLE_THREADS for a count of the thread table: "default" leaves it unset.
with_threads() {
  local n=$1
  shift
  if [ "$n" = default ]; then env -u QUINDLE_THREADS "$@"; else QUINDLE_THREADS=$n "$@"; fi
}
q_at() { (cd "$1" && with_threads "$2" "$fast" -cc -d) >/dev/null 2>&1; }
q_loose_at() { q_at "$loose" "$1"; }
q_loose() { (cd "$loose" && "$fast" -cc -d) >/dev/null 2>&1; }
q_loose_before() { (cd "$loose" && "$before" -cc -d) >/dev/null 2>&1; }
q_loose_bytewise() { (cd "$loose" && "$bytewise" -cc -d) >/dev/null 2>&1; }
read_loose() { (cd "$loose" && "$read_floor" -- *) >/dev/null; }
# More names than one command line takes: the floor in a few runs.
read_prgs() { (cd "$prgs" && find . -maxdepth 1 -type f -print0 | xargs -0 "$read_floor" --) >/dev/null; }
q_prgs() { (cd "$prgs" && "$fast" -cc -d) >/dev/null 2>&1; }
rhash_loose() { (cd "$loose" && rhash --crc32 -- *) >/dev/null; }
q_zip() { (cd "$zips" && "$fast" -cc -d) >/dev/null 2>&1; }
q_zip_whole() { (cd "$zips" && "$whole" -cc -d) >/dev/null 2>&1; }
q_zip_before() { (cd "$zips" && "$before" -cc -d) >/dev/null 2>&1; }
inflate_zip() { (cd "$zips" && "$inflate_floor" -- *.zip) >/dev/null; }
unzip_zip() { (cd "$zips" && unzip -p -qq '*.zip') >/dev/null 2>&1; }
p7z_zip() { (cd "$zips" && 7z t -an -ai'!*.zip') >/dev/null 2>&1; }
q_dump() { (cd "$datdir" && "$fast" -cc -d) >/dev/null 2>&1; }
q_info() { (cd "$datdir" && "$fast" -cc -i) >/dev/null 2>&1; }
q_dump_before() { (cd "$datdir" && "$before" -cc -d) >/dev/null 2>&1; }
q_info_before() { (cd "$datdir" && "$before" -cc -i) >/dev/null 2>&1; }

commands=(read_loose rhash_loose q_loose q_loose_bytewise read_prgs q_prgs inflate_zip unzip_zip
  p7z_zip q_zip q_zip_whole q_dump q_info)
if [ -n "$before" ]; then
  commands+=(q_loose_before q_zip_before q_dump_before q_info_before)
fi

# Interleaved: each round runs every command once, so drifts of the machine hit all alike.
# One untimed round first warms the page cache.
declare -A samples
for c in "${commands[@]}"; do "$c"; done
echo "== timing, $runs interleaved rounds" >&2
for ((i = 0; i < runs; i++)); do
  for c in "${commands[@]}"; do
    t0=$EPOCHREALTIME
    "$c"
    t1=$EPOCHREALTIME
    samples[$c]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') "
  done
done
median() {
  printf '%s\n' ${samples[$1]} | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
declare -A t
for c in "${commands[@]}"; do t[$c]=$(median "$c"); done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() { printf '  %-44s %8s s\n' "$1" "$2"; }
echo "medians (one thread):"
row "read loop (I/O floor), loose" "${t[read_loose]}"
row "rhash --crc32, loose" "${t[rhash_loose]}"
row "quindle -cc -d, loose" "${t[q_loose]}"
row "quindle -cc -d, loose, byte-wise CRC build" "${t[q_loose_bytewise]}"
row "read loop (I/O floor), small programs" "${t[read_prgs]}"
row "quindle -cc -d, small programs" "${t[q_prgs]}"
row "libdeflate loop (inflate floor), zip" "${t[inflate_zip]}"
row "unzip -p '*.zip', zip" "${t[unzip_zip]}"
row "7z t, zip" "${t[p7z_zip]}"
row "quindle -cc -d, zip" "${t[q_zip]}"
row "quindle -cc -d, zip, -DQUINDLE_LIBDEFLATE=ON" "${t[q_zip_whole]}"
row "quindle -cc -d, 5998-record datfile dir" "${t[q_dump]}"
row "quindle -cc -i, 5998-record datfile dir" "${t[q_info]}"
if [ -n "$before" ]; then
  row "before: quindle -cc -d, loose" "${t[q_loose_before]}"
  row "before: quindle -cc -d, zip" "${t[q_zip_before]}"
  row "before: quindle -cc -d, datfile dir" "${t[q_dump_before]}"
  row "before: quindle -cc -i, datfile dir" "${t[q_info_before]}"
fi
echo "ratios:"
echo "  loose: quindle / read floor          $(ratio "${t[q_loose]}" "${t[read_loose]}")   (target 1.25 or less)"
echo "  loose: quindle / rhash --crc32       $(ratio "${t[q_loose]}" "${t[rhash_loose]}")"
echo "  loose: byte-wise CRC / optimised     $(ratio "${t[q_loose_bytewise]}" "${t[q_loose]}")"
echo "  small programs: quindle / read floor $(ratio "${t[q_prgs]}" "${t[read_prgs]}")   (target 1.5 or less)"
echo "  zip:   quindle / libdeflate floor    $(ratio "${t[q_zip]}" "${t[inflate_zip]}")   (target 1.3 or less)"
echo "  zip:   libdeflate build / floor      $(ratio "${t[q_zip_whole]}" "${t[inflate_zip]}")"
echo "  zip:   quindle / unzip -p            $(ratio "${t[q_zip]}" "${t[unzip_zip]}")"
echo "  zip:   quindle / 7z t                $(ratio "${t[q_zip]}" "${t[p7z_zip]}")"
echo "  -i / -d, 5998 records                $(ratio "${t[q_info]}" "${t[q_dump]}")   (target 1.2 or less)"
if [ -n "$before" ]; then
  echo "  before: loose / read floor           $(ratio "${t[q_loose_before]}" "${t[read_loose]}")"
  echo "  before: zip / libdeflate floor       $(ratio "${t[q_zip_before]}" "${t[inflate_zip]}")"
  echo "  before: -i / -d                      $(ratio "${t[q_info_before]}" "${t[q_dump_before]}")"
  echo "  speed-up loose / zip / -i            $(ratio "${t[q_loose_before]}" "${t[q_loose]}") / $(ratio "${t[q_zip_before]}" "${t[q_zip]}") / $(ratio "${t[q_info_before]}" "${t[q_info]}")"
fi

echo "== threads (QUINDLE_THREADS), $runs interleaved rounds, page cache warm" >&2
read -r -a counts <<<"${THREADS:-1 2 4 8 12 default}"
parts=(loose zip prgs)
declare -A wall sys
for part in "${parts[@]}"; do
  dir_of_part=$out/$part
  [ "$part" = zip ] && dir_of_part=$zips
  for n in "${counts[@]}"; do q_at "$dir_of_part" "$n"; done  # warm
  for ((i = 0; i < runs; i++)); do
    for n in "${counts[@]}"; do
      timing=$( (TIMEFORMAT='%R %S' && time q_at "$dir_of_part" "$n") 2>&1)
      wall[$part.$n]+="${timing% *} "
      sys[$part.$n]+="${timing#* } "
    done
  done
done
median_list() {
  printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
default_threads=$( (cd "$prgs" && env QUINDLE_THREADS=x "$fast" -cc -d 2>&1 >/dev/null) | head -n 1 |
  sed -n 's/.*using \([0-9]*\) thread.*/\1/p')
echo "the default here: $default_threads threads (CPUs usable: $(nproc))"
printf '%-8s' threads
for part in "${parts[@]}"; do printf ' %9s %7s %7s' "$part s" speedup "sys s"; done
echo
for n in "${counts[@]}"; do
  printf '%-8s' "$n"
  for part in "${parts[@]}"; do
    w=$(median_list "${wall[$part.$n]}")
    w1=$(median_list "${wall[$part.${counts[0]}]}")
    printf ' %9s %7s %7s' "$w" "$(ratio "$w1" "$w")" "$(median_list "${sys[$part.$n]}")"
  done
  echo
done
echo "  speedups against the first row. Targets: small programs 8 threads on 8 CPUs 4.0x or more,"
echo "  the default on 12 CPUs 5.0x or more; loose 4 on 4 CPUs 2.5x, 8 on 8 CPUs 4.0x; system time"
echo "  at 12 threads 1.5x one thread's or less; the default within 5% of the best row"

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
    printf '%-8s %10s %8s\n' "$n" "${c_loose[$n]}" "$(ratio "${c_loose[${counts[0]}]}" "${c_loose[$n]}")"
  done
  echo "  target: 2.0x or more at 4 threads"
else
  echo "(cold cache not measured: the page cache cannot be dropped here)"
fi

echo "== dump check: every build against the byte-wise CRC build (and -i against before)" >&2
check=$root/build-bench/dumps
mkdir -p "$check"
status=0
builds=(fast bytewise whole)
[ -n "$before" ] && builds+=(before)
for n in "${counts[@]}"; do builds+=("threads$n"); done
exe_of() {
  case $1 in
    fast | threads*) echo "$fast" ;; bytewise) echo "$bytewise" ;; whole) echo "$whole" ;;
    before) echo "$before" ;;
  esac
}
threads_of() { case $1 in threads*) echo "${1#threads}" ;; *) echo 1 ;; esac; }
# Standard error as a binary of another version may print it: an older one prints no summary
# line, so against it those lines (and the blank ones around them) are left out.
err_of() {
  if [ "$2" = before ] || [ "${3:-}" = before ]; then
    grep -v -e '^Summary: ' -e '^$' "$1" || true
  else
    cat "$1"
  fi
}
for part in loose zip prgs; do
  for build in "${builds[@]}"; do
    (cd "$out/$part" && with_threads "$(threads_of "$build")" "$(exe_of "$build")" -cc -d) \
      >"$check/$part.$build.out" \
      2>"$check/$part.$build.err"
    # The version line is drawn at random per run; it has to have its form, the rest must match.
    if ! head -n 1 "$check/$part.$build.out" | grep -Eqx 'C64 [0-9]\.[0-9]{2}'; then
      echo "FAIL: $part, $build build: no version line" >&2
      status=1
    fi
  done
  for build in "${builds[@]}"; do
    [ "$build" = bytewise ] && continue
    if cmp -s <(tail -n +2 "$check/$part.$build.out") <(tail -n +2 "$check/$part.bytewise.out") &&
      cmp -s <(err_of "$check/$part.$build.err" "$build") \
        <(err_of "$check/$part.bytewise.err" bytewise "$build"); then
      echo "dump identical ($part, $build): $(($(wc -l <"$check/$part.$build.out") - 1)) lines after the version line, stderr too"
    else
      echo "FAIL: $part, $build build: output differs from the byte-wise build ($check)" >&2
      status=1
    fi
  done
done
if [ -n "$before" ]; then
  for build in fast whole before; do
    (cd "$datdir" && "$(exe_of "$build")" -cc -i) >"$check/info.$build.out" 2>"$check/info.$build.err"
  done
  for build in fast whole; do
    if cmp -s "$check/info.$build.out" "$check/info.before.out" &&
      cmp -s <(err_of "$check/info.$build.err" before) <(err_of "$check/info.before.err" before); then
      echo "-i identical ($build against before): $(wc -l <"$check/info.$build.out") lines of stdout"
    else
      echo "FAIL: -i output of the $build build differs from before ($check)" >&2
      status=1
    fi
  done
fi
exit $status
