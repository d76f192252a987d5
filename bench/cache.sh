#!/usr/bin/env bash
# The fingerprint cache over a collection of 100,000 small images (bench/cache_collection.py: 100
# directories of 1000, loose and zipped), `quindle -cc -d -s` timed against the walk floor
# (bench/floors/walk_floor.cpp: every directory listed once, every entry stat'ed once):
#   - the second run, warm, with the cache of the first: one thread on one CPU, and the default
#     (QUINDLE_THREADS unset) on every CPU this script may use, each against the one-thread walk
#     floor and the default also against the walk floor on as many threads on the same CPUs;
#   - the first run with an empty cache against a run with QUINDLE_CACHE=off, at both;
#   - the same warm runs with the page cache and the kernel's directory caches dropped before
#     each run (root on Linux, and not on tmpfs, whose files dropping never evicts), against
#     the floor dropped alike.
# Interleaved rounds, medians. BEFORE=<another quindle binary> runs beside this tree's build,
# with a cache directory of its own, in the same rounds. Also checks that every cached run's
# stdout and stderr equal those of the same binary's uncached run.
#   bash bench/cache.sh                  # RUNS=5 DIRS=99 PER_DIR=1000 by default
#   taskset -c 4-14 bash bench/cache.sh  # on those CPUs only (one thread runs on the first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C
runs=${RUNS:-5}
if [ -n "${QUINDLE_JOBS:-}" ]; then
  jobs=$QUINDLE_JOBS
else
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 8 ] && jobs=8
fi
out=${OUT:-$root/build-bench/cache-collection}
cachedir=$root/build-bench/cache-dir
before=${BEFORE:-}
if [ -n "$before" ]; then
  before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
  [ -x "$before" ] || { echo "BEFORE=$before is no executable" >&2; exit 2; }
fi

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
out=$(cd "$out" && pwd)
files=$(find "$out" -type f -not -name .complete | wc -l)
echo "collection: $files images in $(find "$out" -mindepth 1 -type d | wc -l) subdirectories" >&2

# The CPUs this script may use: one thread runs on the first, the default on all of them.
read -r -a cpus <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
ncpus=${#cpus[@]}
one_cpu=${cpus[0]}
all_cpus=$(IFS=, && echo "${cpus[*]}")
empty=$root/build-bench/empty
rm -rf "$empty" && mkdir -p "$empty"
default_of() { # BINARY: the thread count it takes by default on all the CPUs
  env -C "$empty" QUINDLE_THREADS=x QUINDLE_CACHE=off taskset -c "$all_cpus" "$1" -cc -d 2>&1 \
    >/dev/null | sed -n 's/.*using \([0-9]*\) thread.*/\1/p' | head -n 1
}
threads_default=$(default_of "$q")
[ -n "$threads_default" ] || threads_default=$ncpus

can_drop=0
fstype=$(stat -f -c %T "$out")
if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  cold_note="the collection lies on $fstype, whose files dropping the page cache does not evict; a cold table there would be the warm one again (OUT=<directory on a disk> measures it)"
elif [ -w /proc/sys/vm/drop_caches ]; then
  can_drop=1
else
  cold_note="the page cache cannot be dropped here"
fi
drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }

mapfile -t dirs < <(cd "$out" && find . -mindepth 1 -maxdepth 1 -type d | sort)
floor() { env -C "$out" taskset -c "$one_cpu" "$walk" . "${dirs[@]}" >/dev/null; }
floor_n() {
  env -C "$out" taskset -c "$all_cpus" "$walk" -t "$threads_default" . "${dirs[@]}" >/dev/null
}
scan() { # BINARY THREADS CACHE-SETTING: "default" threads leaves QUINDLE_THREADS unset
  if [ "$2" = default ]; then
    env -u QUINDLE_THREADS -C "$out" QUINDLE_CACHE="$3" taskset -c "$all_cpus" "$1" -cc -d -s \
      >/dev/null 2>&1
  else
    env -C "$out" QUINDLE_THREADS="$2" QUINDLE_CACHE="$3" taskset -c "$one_cpu" "$1" -cc -d -s \
      >/dev/null 2>&1
  fi
}

# The reference output of each binary, and a full cache of each for the warm runs.
binaries=(now)
[ -n "$before" ] && binaries+=(before)
exe_of() { if [ "$1" = before ]; then echo "$before"; else echo "$q"; fi; }
for b in "${binaries[@]}"; do
  (cd "$out" && QUINDLE_CACHE=off "$(exe_of "$b")" -cc -d -s) >"$root/build-bench/cache-ref.$b.out" \
    2>"$root/build-bench/cache-ref.$b.err"
  rm -rf "$cachedir.$b" "$cachedir.$b.first"
  scan "$(exe_of "$b")" 1 "$cachedir.$b"
done
for b in "${binaries[@]}"; do ls -l "$cachedir.$b" >&2; done
check() { # BINARY THREADS LABEL
  (cd "$out" && if [ "$2" = default ]; then unset QUINDLE_THREADS; else export QUINDLE_THREADS=$2; fi &&
    QUINDLE_CACHE="$cachedir.$1" "$(exe_of "$1")" -cc -d -s) >"$root/build-bench/cache-run.out" \
    2>"$root/build-bench/cache-run.err"
  if ! cmp -s <(tail -n +2 "$root/build-bench/cache-ref.$1.out") <(tail -n +2 "$root/build-bench/cache-run.out") ||
     ! cmp -s "$root/build-bench/cache-ref.$1.err" "$root/build-bench/cache-run.err"; then
    echo "FAIL: $3 differs from the uncached run" >&2
    exit 1
  fi
}
for b in "${binaries[@]}"; do
  check "$b" 1 "$b, warm, one thread"
  check "$b" default "$b, warm, default threads"
done

# The timed commands take the binary's name; the first runs find their cache directory removed
# by the round, outside the timing.
declare -A exe=([now]=$q [before]=$before)
warm_1() { scan "${exe[$1]}" 1 "$cachedir.$1"; }
warm_n() { scan "${exe[$1]}" default "$cachedir.$1"; }
off_1() { scan "${exe[$1]}" 1 off; }
off_n() { scan "${exe[$1]}" default off; }
first_1() { scan "${exe[$1]}" 1 "$cachedir.$1.first"; }
first_n() { scan "${exe[$1]}" default "$cachedir.$1.first"; }
commands=(warm_1 warm_n off_1 first_1 off_n first_n)

declare -A samples
TIMEFORMAT=%R
time_it() { # KEY COMMAND...
  local key=$1 timing
  shift
  timing=$( { time "$@"; } 2>&1)
  samples[$key]+="$timing "
}
# One round: the floors, then each command for each binary, before first in odd rounds.
round() {
  local odd=$1 c b order=("${binaries[@]}")
  [ "$odd" = 1 ] && [ -n "$before" ] && order=(before now)
  time_it floor floor
  time_it floor_n floor_n
  for c in "${commands[@]}"; do
    for b in "${order[@]}"; do
      rm -rf "$cachedir.$b.first"
      time_it "$b.$c" "$c" "$b"
    done
  done
  if [ "$can_drop" = 1 ]; then
    drop; time_it cold_floor floor
    drop; time_it cold_floor_n floor_n
    for b in "${order[@]}"; do
      drop; time_it "$b.cold_1" warm_1 "$b"
      drop; time_it "$b.cold_n" warm_n "$b"
    done
    off_n now  # the files back in the page cache for the next round
  fi
}
round 0  # warms the page cache, untimed
samples=()
echo "== timing, $runs interleaved rounds" >&2
for ((i = 0; i < runs; i++)); do round $((i % 2)); done
median() {
  printf '%s\n' ${samples[$1]:-} | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
    else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b <= 0) print "-";
    else printf "%.2f", a / b }'
}
target() { # WHAT RATIO BOUND
  awk -v what="$1" -v r="$2" -v bound="$3" 'BEGIN {
    verdict = (r == "-") ? "not measured" : (r + 0 <= bound + 0 ? "met" : "missed");
    printf "  %-52s %6s  (target %s or less: %s)\n", what, r, bound, verdict }'
}
declare -A t
for k in "${!samples[@]}"; do t[$k]=$(median "$k"); done
line() { printf '  %-52s %8s s' "$1" "${t[$2]:--}"; if [ -n "$before" ] && [ -n "${3:-}" ]; then printf '   before %8s s' "${t[$3]:--}"; fi; echo; }
before_note=
[ -n "$before" ] && before_note="; before takes $(default_of "$before") by default"
printf 'medians of %d rounds; one thread on CPU %s, the default (%s threads%s) on CPUs %s:\n' \
  "$runs" "$one_cpu" "$threads_default" "$before_note" "${cpus[*]}"
line "walk floor, 1 thread (list + stat every entry)" floor
line "walk floor, $threads_default threads" floor_n
line "warm cache, 1 thread" now.warm_1 before.warm_1
line "warm cache, default threads" now.warm_n before.warm_n
line "no cache, 1 thread" now.off_1 before.off_1
line "first run, empty cache, 1 thread" now.first_1 before.first_1
line "no cache, default threads" now.off_n before.off_n
line "first run, empty cache, default" now.first_n before.first_n
if [ "$can_drop" = 1 ]; then
  line "cold walk floor, 1 thread" cold_floor
  line "cold walk floor, $threads_default threads" cold_floor_n
  line "cold, cache, 1 thread" now.cold_1 before.cold_1
  line "cold, cache, default threads" now.cold_n before.cold_n
else
  echo "  (cold runs not measured: $cold_note)"
fi
echo "ratios:"
for b in "${binaries[@]}"; do
  p=
  [ "$b" = before ] && p="before: "
  printf '  %-52s %6s\n' "${p}warm, default / walk floor at $threads_default threads" \
    "$(ratio "${t[$b.warm_n]}" "${t[floor_n]}")"
  if [ "$can_drop" = 1 ]; then
    target "${p}cold, 1 thread / cold walk floor" "$(ratio "${t[$b.cold_1]}" "${t[cold_floor]}")" 2
    target "${p}cold, default / cold walk floor" "$(ratio "${t[$b.cold_n]}" "${t[cold_floor]}")" 2
  fi
done
echo "targets (the warm runs against the one-thread walk floor):"
for b in "${binaries[@]}"; do
  p=
  [ "$b" = before ] && p="before: "
  target "${p}warm, 1 thread / walk floor" "$(ratio "${t[$b.warm_1]}" "${t[floor]}")" 1.3
  target "${p}warm, default / walk floor" "$(ratio "${t[$b.warm_n]}" "${t[floor]}")" 1.2
  target "${p}first run / no cache, 1 thread" "$(ratio "${t[$b.first_1]}" "${t[$b.off_1]}")" 1.05
  target "${p}first run / no cache, default" "$(ratio "${t[$b.first_n]}" "${t[$b.off_n]}")" 1.05
done
for k in $(printf '%s\n' "${!samples[@]}" | sort); do
  echo "$k: ${samples[$k]}"
done >"$root/build-bench/cache-samples.txt"
echo "(every sample: $root/build-bench/cache-samples.txt)"
