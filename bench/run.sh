#!/usr/bin/env bash
# Whole-process benchmark: quindle over a synthetic collection against floors on the same files
# (bench/floors/) and other tools, in interleaved rounds (each round runs every command once,
# so that drifts of the machine hit all alike), medians, page cache warm:
#   1. one thread on one CPU: quindle against the read floor, the inflate floor, rhash, unzip,
#      7z, the byte-wise CRC and libdeflate builds, and -i against -d;
#   2. N threads on N CPUs (the first N of those this script may use) for N in THREADS and the
#      default (on all of them), on the loose, the zipped and the small-program collection,
#      each row against the floor at the same count on the same CPUs: the threaded read floor
#      (one listing of the directory, an atomic index over it; fstatat, openat, read, close
#      per file) and for the archives the inflate floor on as many threads;
#   3. the default against the best row on 4, 8 and 12 CPUs (DEFAULT_CPUS), every count of
#      THREADS on the same CPUs;
#   4. where the page cache can be dropped (root on Linux) and the collection is not on tmpfs
#      (whose files drop_caches never evicts), the loose scan from a cold cache;
#   5. memory: peak resident set (GNU time's %M) of -d and -i over MANY tiny programs against
#      1000 of them, the bytes held per file and -i against -d.
# BEFORE=<another quindle binary> runs beside this tree's build in every part, interleaved
# within each round, so that before and after come out of one run.
#   bench/run.sh                      build, generate (once), time, compare the dumps
#   taskset -c 4-14 bench/run.sh      the same on the CPUs 4 to 14 only (N threads on the first
#                                     N of them; the default follows them)
# Environment: RUNS (timed rounds, median taken; default 7), SEED (default 1),
# OUT (collection directory; default build-bench/collection), D64/T64/CRT/ZIP/PRGS (counts;
# PRGS small programs, default 100000), THREADS (the counts of the thread tables, default
# "1 2 4 8 12 default"), DEFAULT_CPUS (default "4 8 12"), BEFORE (another quindle binary),
# COLD=0 (skip the cold-cache runs), MEM=0 (skip the memory runs), MANY (files of the memory
# runs, default 300000), MEM_RUNS (their rounds, default 3), QUINDLE_JOBS (build jobs, at most
# 8 by default). Fails when a dump of any build, at any thread count, differs from that of the
# byte-wise CRC build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C
runs=${RUNS:-7}
export QUINDLE_THREADS=1
# Every run reads every file: the fingerprint cache is timed on its own (bench/cache.sh).
export QUINDLE_CACHE=off
seed=${SEED:-1}
out=${OUT:-$root/build-bench/collection}
mkdir -p "$out"
out=$(cd "$out" && pwd)
mem=${MEM:-1}
many_count=${MANY:-300000}

bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt) libbenchmark-dev rhash unzip p7zip-full \
  time

echo "== building" >&2
if [ -n "${QUINDLE_JOBS:-}" ]; then
  jobs=$QUINDLE_JOBS
else
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 8 ] && jobs=8
fi
cmake -S . -B build-bench/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
  -DQUINDLE_LIBDEFLATE=OFF \
  -DQUINDLE_BENCH=ON >/dev/null
cmake --build build-bench/release -j "$jobs" --target quindle quindle_bench read_floor \
  threaded_read_floor inflate_floor >/dev/null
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
threaded_floor=$root/build-bench/release/bench/threaded_read_floor
inflate_floor=$root/build-bench/release/bench/inflate_floor
before=${BEFORE:-}
if [ -n "$before" ]; then
  before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
  [ -x "$before" ] || { echo "BEFORE=$before is no executable" >&2; exit 2; }
fi
empty=$root/build-bench/empty
rm -rf "$empty" && mkdir -p "$empty"

# The CPUs this script may use (its affinity), in order; N threads run on the first N.
read -r -a cpus <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
ncpus=${#cpus[@]}
# Sets cpus_now to the first $1 of them (all of them when there are fewer), as taskset takes it.
set_cpus() {
  local n=$1 IFS=,
  [ "$n" -gt "$ncpus" ] && n=$ncpus
  cpus_now="${cpus[*]:0:n}"
}
cpu_count() { if [ "$1" -gt "$ncpus" ]; then echo "$ncpus"; else echo "$1"; fi; }

echo "== collection (seed $seed) in $out" >&2
many_args=()
[ "$mem" != 0 ] && many_args=(--many "$many_count")
python3 bench/collection.py --seed "$seed" --out "$out" ${D64:+--d64 "$D64"} \
  ${T64:+--t64 "$T64"} ${CRT:+--crt "$CRT"} ${ZIP:+--zip "$ZIP"} --prgs "${PRGS:-100000}" \
  "${many_args[@]}"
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
printf 'collection on %s; CPUs usable: %s (%d)\n' "$(stat -f -c %T "$out")" "${cpus[*]}" "$ncpus"
mapfile -t loose_names < <(cd "$loose" && find . -maxdepth 1 -type f -printf '%f\n' | sort)
mapfile -t zip_names < <(cd "$zips" && find . -maxdepth 1 -type f -name '*.zip' -printf '%f\n' | sort)

# A datfile of 5998 records for -i (older binaries load at most 5998 record lines quietly, so
# this many compares with them): the dump of the first images of a directory, then made-up
# records. Arguments: the dump, the datfile to write, its real records.
make_datfile() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
lines = open(sys.argv[1]).read().splitlines()
out = [lines[0]] + lines[1:int(sys.argv[3]) + 1]
rng = random.Random(5)
while len(out) < 5999:
    n = rng.randrange(1, 20)
    out.append("X%d;;;;;%03d;" % (len(out), n) + ";".join("%08X" % rng.getrandbits(32) for _ in range(n)))
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
}
datdir=$out/ident
mkdir -p "$datdir"
cp -f "$loose"/* "$datdir"/ 2>/dev/null || true
rm -f "$datdir/C64.dat" "$datdir/C64have.dat"
(cd "$datdir" && "$fast" -cc -d) 2>/dev/null >"$datdir/dump.txt"
make_datfile "$datdir/dump.txt" "$datdir/C64.dat" 5998
rm -f "$datdir/dump.txt"

# run DIRECTORY THREADS CPUS COMMAND...: COMMAND in DIRECTORY on the first CPUS CPUs with
# QUINDLE_THREADS=THREADS ("default" leaves it unset), its output discarded. One fork, no
# subshell, so that the floors and quindle pay the same for being started.
run() {
  local dir=$1 n=$2
  set_cpus "$3"
  shift 3
  if [ "$n" = default ]; then
    env -u QUINDLE_THREADS -C "$dir" taskset -c "$cpus_now" "$@" >/dev/null 2>&1
  else
    env -C "$dir" QUINDLE_THREADS="$n" taskset -c "$cpus_now" "$@" >/dev/null 2>&1
  fi
}
# The thread count that binary $2 takes by default on the first $1 CPUs.
default_on() {
  set_cpus "$1"
  env -C "$empty" QUINDLE_THREADS=x taskset -c "$cpus_now" "$2" -cc -d 2>&1 >/dev/null |
    sed -n 's/.*using \([0-9]*\) thread.*/\1/p' | head -n 1
}

# Samples: wall[KEY] and sys[KEY] collect one figure a round each.
declare -A wall sys
TIMEFORMAT='%R %S'
measure() { # KEY COMMAND...
  local key=$1 timing
  shift
  timing=$( { time "$@"; } 2>&1)
  wall[$key]+="${timing% *} "
  sys[$key]+="${timing#* } "
}
median_of() {
  printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
    else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
median() { median_of "${wall[$1]:-}"; }
median_sys() { median_of "${sys[$1]:-}"; }
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b <= 0) print "-";
    else printf "%.2f", a / b }'
}
# A target line: what, the measured ratio, the bound, and whether it holds.
target() {
  awk -v what="$1" -v r="$2" -v bound="$3" 'BEGIN {
    verdict = (r == "-") ? "not measured" : (r + 0 <= bound + 0 ? "met" : "missed");
    printf "  %-58s %6s  (target %s or less: %s)\n", what, r, bound, verdict }'
}

# 1. One thread on one CPU.
read_loose() { run "$loose" 1 1 "$read_floor" "${loose_names[@]}"; }
read_prgs() { run "$prgs" 1 1 "$threaded_floor" 1; }
rhash_loose() { run "$loose" 1 1 rhash --crc32 "${loose_names[@]}"; }
q_loose() { run "$loose" 1 1 "$fast" -cc -d; }
q_loose_bytewise() { run "$loose" 1 1 "$bytewise" -cc -d; }
q_loose_before() { run "$loose" 1 1 "$before" -cc -d; }
q_prgs() { run "$prgs" 1 1 "$fast" -cc -d; }
q_prgs_before() { run "$prgs" 1 1 "$before" -cc -d; }
inflate_zip() { run "$zips" 1 1 "$inflate_floor" "${zip_names[@]}"; }
unzip_zip() { run "$zips" 1 1 unzip -p -qq '*.zip'; }
p7z_zip() { run "$zips" 1 1 7z t -an '-ai!*.zip'; }
q_zip() { run "$zips" 1 1 "$fast" -cc -d; }
q_zip_whole() { run "$zips" 1 1 "$whole" -cc -d; }
q_zip_before() { run "$zips" 1 1 "$before" -cc -d; }
q_dump() { run "$datdir" 1 1 "$fast" -cc -d; }
q_info() { run "$datdir" 1 1 "$fast" -cc -i; }
q_dump_before() { run "$datdir" 1 1 "$before" -cc -d; }
q_info_before() { run "$datdir" 1 1 "$before" -cc -i; }

commands=(read_loose rhash_loose q_loose q_loose_bytewise read_prgs q_prgs inflate_zip unzip_zip
  p7z_zip q_zip q_zip_whole q_dump q_info)
if [ -n "$before" ]; then
  commands+=(q_loose_before q_prgs_before q_zip_before q_dump_before q_info_before)
fi

for c in "${commands[@]}"; do "$c"; done  # warms the page cache
echo "== one thread on CPU ${cpus[0]}, $runs interleaved rounds" >&2
for ((i = 0; i < runs; i++)); do
  for c in "${commands[@]}"; do measure "$c" "$c"; done
done
declare -A t
for c in "${commands[@]}"; do t[$c]=$(median "$c"); done

row() { printf "  %-50s %8s s\n" "$1" "$2"; }
echo "medians (one thread on one CPU, $runs rounds):"
row "read loop (I/O floor), loose" "${t[read_loose]}"
row "rhash --crc32, loose" "${t[rhash_loose]}"
row "quindle -cc -d, loose" "${t[q_loose]}"
row "quindle -cc -d, loose, byte-wise CRC build" "${t[q_loose_bytewise]}"
row "read loop over one listing (floor), small programs" "${t[read_prgs]}"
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
  row "before: quindle -cc -d, small programs" "${t[q_prgs_before]}"
  row "before: quindle -cc -d, zip" "${t[q_zip_before]}"
  row "before: quindle -cc -d, datfile dir" "${t[q_dump_before]}"
  row "before: quindle -cc -i, datfile dir" "${t[q_info_before]}"
fi
echo "ratios:"
echo "  loose: quindle / read floor          $(ratio "${t[q_loose]}" "${t[read_loose]}")"
echo "  loose: quindle / rhash --crc32       $(ratio "${t[q_loose]}" "${t[rhash_loose]}")"
echo "  loose: byte-wise CRC / optimised     $(ratio "${t[q_loose_bytewise]}" "${t[q_loose]}")"
echo "  small programs: quindle / floor      $(ratio "${t[q_prgs]}" "${t[read_prgs]}")"
echo "  zip:   quindle / libdeflate floor    $(ratio "${t[q_zip]}" "${t[inflate_zip]}")   (target 1.3 or less)"
echo "  zip:   libdeflate build / floor      $(ratio "${t[q_zip_whole]}" "${t[inflate_zip]}")"
echo "  zip:   quindle / unzip -p            $(ratio "${t[q_zip]}" "${t[unzip_zip]}")"
echo "  zip:   quindle / 7z t                $(ratio "${t[q_zip]}" "${t[p7z_zip]}")"
echo "  -i / -d, 5998 records                $(ratio "${t[q_info]}" "${t[q_dump]}")   (target 1.2 or less)"
if [ -n "$before" ]; then
  echo "  before: loose / read floor           $(ratio "${t[q_loose_before]}" "${t[read_loose]}")"
  echo "  before: small programs / floor       $(ratio "${t[q_prgs_before]}" "${t[read_prgs]}")"
  echo "  before: zip / libdeflate floor       $(ratio "${t[q_zip_before]}" "${t[inflate_zip]}")"
  echo "  before: -i / -d                      $(ratio "${t[q_info_before]}" "${t[q_dump_before]}")"
  echo "  speed-up loose / small / zip / -i    $(ratio "${t[q_loose_before]}" "${t[q_loose]}") / $(ratio "${t[q_prgs_before]}" "${t[q_prgs]}") / $(ratio "${t[q_zip_before]}" "${t[q_zip]}") / $(ratio "${t[q_info_before]}" "${t[q_info]}")"
fi

# 2. and 3.: the thread counts. A collection's directory, its name and its floor at a count.
read -r -a counts <<<"${THREADS:-1 2 4 8 12 default}"
read -r -a default_cpus <<<"${DEFAULT_CPUS:-4 8 12}"
parts=(loose zip prgs)
declare -A part_dir=([loose]=$loose [zip]=$zips [prgs]=$prgs)
declare -A part_name=([loose]="loose ($loose_files files, $loose_mb MB)"
  [zip]="zipped ($zip_files archives, $zip_mb MB)"
  [prgs]="small programs ($prg_files files, $prg_mb MB)")
floor_at() { # PART THREADS CPUS
  if [ "$1" = zip ]; then
    run "$zips" 1 "$3" "$inflate_floor" -t "$2" "${zip_names[@]}"
  else
    run "${part_dir[$1]}" 1 "$3" "$threaded_floor" "$2"
  fi
}
default_all=$(default_on "$ncpus" "$fast")
[ -n "$default_all" ] || default_all=$ncpus
threads_of() { if [ "$1" = default ]; then echo "$default_all"; else echo "$1"; fi; }
cpus_of() { if [ "$1" = default ]; then echo "$ncpus"; else cpu_count "$1"; fi; }
# One round of the N-on-N table for PART; $2 odd runs before first.
thread_round() {
  local part=$1 odd=$2 n c
  for n in "${counts[@]}"; do
    c=$(cpus_of "$n")
    measure "floor.$part.$n" floor_at "$part" "$(threads_of "$n")" "$c"
    if [ -n "$before" ] && [ "$odd" = 1 ]; then
      measure "before.$part.$n" run "${part_dir[$part]}" "$n" "$c" "$before" -cc -d
    fi
    measure "now.$part.$n" run "${part_dir[$part]}" "$n" "$c" "$fast" -cc -d
    if [ -n "$before" ] && [ "$odd" = 0 ]; then
      measure "before.$part.$n" run "${part_dir[$part]}" "$n" "$c" "$before" -cc -d
    fi
  done
}
echo "== N threads on N CPUs, $runs interleaved rounds, page cache warm" >&2
for part in "${parts[@]}"; do
  thread_round "$part" 0  # warms the page cache, untimed
  for k in "${!wall[@]}"; do case $k in *."$part".*) unset "wall[$k]" "sys[$k]" ;; esac; done
  for ((i = 0; i < runs; i++)); do thread_round "$part" $((i % 2)); done
done
before_default=
[ -n "$before" ] && before_default=$(default_on "$ncpus" "$before")
echo
before_note=
[ -n "$before" ] && before_note="; before takes ${before_default:-?} by default"
echo "N threads on the first N CPUs of ${cpus[*]} (the default: $default_all threads on all $ncpus$before_note), medians of $runs rounds, page cache warm."
echo "The floor: the threaded read floor (zip: the inflate floor) at the same count on the same CPUs."
for part in "${parts[@]}"; do
  echo "${part_name[$part]}:"
  printf '  %-8s %4s %9s %9s %7s %8s %8s %7s' threads CPUs "floor s" "quindle s" /floor \
    speed-up "floor x" "sys s"
  [ -n "$before" ] && printf ' %9s %7s %10s' "before s" /floor before/now
  echo
  first=${counts[0]}
  for n in "${counts[@]}"; do
    f=$(median "floor.$part.$n")
    q=$(median "now.$part.$n")
    label=$n
    [ "$n" = default ] && label="default"
    printf '  %-8s %4s %9s %9s %7s %8s %8s %7s' "$label" "$(cpus_of "$n")" "$f" "$q" \
      "$(ratio "$q" "$f")" "$(ratio "$(median "now.$part.$first")" "$q")" \
      "$(ratio "$(median "floor.$part.$first")" "$f")" "$(median_sys "now.$part.$n")"
    if [ -n "$before" ]; then
      b=$(median "before.$part.$n")
      printf ' %9s %7s %10s' "$b" "$(ratio "$b" "$f")" "$(ratio "$b" "$q")"
    fi
    echo
  done
done
echo "  (speed-up: quindle against its first row; floor x: the floor against its first row;"
echo "  before/now: before's time over this build's)"

# 3. Every count on the same CPUs: is the default the best?
echo "== the default against every count on the same CPUs, $runs interleaved rounds" >&2
dcpus=()
for c in "${default_cpus[@]}"; do
  c=$(cpu_count "$c")
  case " ${dcpus[*]} " in *" $c "*) continue ;; esac
  dcpus+=("$c")
done
default_round() {
  local part=$1 odd=$2 c n
  for c in "${dcpus[@]}"; do
    for n in "${counts[@]}"; do
      if [ -n "$before" ] && [ "$odd" = 1 ]; then
        measure "dbefore.$part.$c.$n" run "${part_dir[$part]}" "$n" "$c" "$before" -cc -d
      fi
      measure "dnow.$part.$c.$n" run "${part_dir[$part]}" "$n" "$c" "$fast" -cc -d
      if [ -n "$before" ] && [ "$odd" = 0 ]; then
        measure "dbefore.$part.$c.$n" run "${part_dir[$part]}" "$n" "$c" "$before" -cc -d
      fi
    done
  done
}
for part in "${parts[@]}"; do
  default_round "$part" 0
  for k in "${!wall[@]}"; do case $k in d*."$part".*) unset "wall[$k]" "sys[$k]" ;; esac; done
  for ((i = 0; i < runs; i++)); do default_round "$part" $((i % 2)); done
done
# The fastest count of a table: prints "<count> <time>".
best_of() { # PREFIX PART CPUS
  local n best=- best_n=-
  for n in "${counts[@]}"; do
    [ "$n" = default ] && continue
    local m
    m=$(median "$1.$2.$3.$n")
    if [ "$best" = - ] || awk -v a="$m" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$m
      best_n=$n
    fi
  done
  echo "$best_n $best"
}
echo
echo "The default against the best of the counts ${counts[*]}, all on the same CPUs, medians of $runs rounds:"
printf '  %-38s %4s %8s %10s %12s %9s' collection CPUs default "default s" "best (count)" \
  default/best
[ -n "$before" ] && printf ' %16s %9s' "before: best" default/best
echo
declare -A default_vs_best
for part in "${parts[@]}"; do
  for c in "${dcpus[@]}"; do
    d=$(median "dnow.$part.$c.default")
    read -r bn bt <<<"$(best_of dnow "$part" "$c")"
    r=$(ratio "$d" "$bt")
    default_vs_best[$part.$c]=$r
    printf '  %-38s %4s %8s %10s %12s %9s' "${part_name[$part]}" "$c" "$(default_on "$c" "$fast")" \
      "$d" "$bt ($bn)" "$r"
    if [ -n "$before" ]; then
      read -r bbn bbt <<<"$(best_of dbefore "$part" "$c")"
      printf ' %16s %9s' "$bbt ($bbn)" "$(ratio "$(median "dbefore.$part.$c.default")" "$bbt")"
    fi
    echo
  done
done

echo "targets (N on N CPUs against the floor at N; the default within 5% of the best row):"
target "small programs, 1 thread / floor" "$(ratio "$(median now.prgs.1)" "$(median floor.prgs.1)")" 1.3
for n in 2 4 8; do
  target "small programs, $n on $(cpu_count "$n") CPUs / floor at $n" \
    "$(ratio "$(median "now.prgs.$n")" "$(median "floor.prgs.$n")")" 1.2
done
target "loose, 1 thread / floor" "$(ratio "$(median now.loose.1)" "$(median floor.loose.1)")" 1.25
target "loose, 8 on $(cpu_count 8) CPUs / floor at 8" \
  "$(ratio "$(median now.loose.8)" "$(median floor.loose.8)")" 1.2
for part in "${parts[@]}"; do
  for c in "${dcpus[@]}"; do
    target "$part, the default on $c CPUs / the best row" "${default_vs_best[$part.$c]}" 1.05
  done
done

# 4. Cold cache: one run each, after the page cache was dropped.
drop_cache() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }
fstype=$(stat -f -c %T "$loose")
if [ "${COLD:-1}" = 0 ]; then
  echo "(cold cache not measured: COLD=0)"
elif [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  echo "(cold cache not measured: the collection lies on $fstype, whose files dropping the page cache does not evict; a cold table there would be the warm one again. OUT=<directory on a disk> measures it)"
elif ! drop_cache; then
  echo "(cold cache not measured: the page cache cannot be dropped here)"
else
  echo "== threads, loose collection, cold cache (one run each)" >&2
  for n in "${counts[@]}"; do
    c=$(cpus_of "$n")
    drop_cache
    measure "cfloor.$n" floor_at loose "$(threads_of "$n")" "$c"
    drop_cache
    measure "cnow.$n" run "$loose" "$n" "$c" "$fast" -cc -d
    if [ -n "$before" ]; then
      drop_cache
      measure "cbefore.$n" run "$loose" "$n" "$c" "$before" -cc -d
    fi
  done
  echo "Loose collection from a cold cache, N threads on N CPUs, one run each:"
  printf '  %-8s %4s %9s %9s %7s %8s' threads CPUs "floor s" "quindle s" /floor speed-up
  [ -n "$before" ] && printf ' %9s %7s' "before s" /floor
  echo
  for n in "${counts[@]}"; do
    printf '  %-8s %4s %9s %9s %7s %8s' "$n" "$(cpus_of "$n")" "${wall[cfloor.$n]% }" \
      "${wall[cnow.$n]% }" "$(ratio "${wall[cnow.$n]% }" "${wall[cfloor.$n]% }")" \
      "$(ratio "${wall[cnow.${counts[0]}]% }" "${wall[cnow.$n]% }")"
    [ -n "$before" ] && printf ' %9s %7s' "${wall[cbefore.$n]% }" \
      "$(ratio "${wall[cbefore.$n]% }" "${wall[cfloor.$n]% }")"
    echo
  done
  echo "  target: 2.0x or more at 4 threads"
fi

# 5. Memory: the peak resident set over MANY files against 1000, the slope being what the run
# holds per file.
if [ "$mem" != 0 ]; then
  echo "== memory, $many_count and 1000 tiny programs, ${MEM_RUNS:-3} rounds" >&2
  many=$out/many
  many_small=$out/many-small
  rm -f "$many"/C64have.dat "$many"/C64miss.txt "$many_small"/C64have.dat "$many_small"/C64miss.txt
  (cd "$many_small" && "$fast" -cc -d) 2>/dev/null >"$out/many-dump.txt"
  make_datfile "$out/many-dump.txt" "$many/C64.dat" 1000
  cp -f "$many/C64.dat" "$many_small/C64.dat"
  rm -f "$out/many-dump.txt"
  memcache=$root/build-bench/mem-cache
  rm -rf "$memcache".*
  declare -A peak
  peak_of() { # KEY DIRECTORY THREADS CPUS CACHE COMMAND...
    local key=$1 dir=$2 n=$3 cache=$5 result
    set_cpus "$4"
    shift 5
    if [ "$n" = default ]; then
      env -u QUINDLE_THREADS -C "$dir" QUINDLE_CACHE="$cache" /usr/bin/time -f '%M %e' \
        -o "$root/build-bench/peak.txt" taskset -c "$cpus_now" "$@" >/dev/null 2>&1
    else
      env -C "$dir" QUINDLE_THREADS="$n" QUINDLE_CACHE="$cache" /usr/bin/time -f '%M %e' \
        -o "$root/build-bench/peak.txt" taskset -c "$cpus_now" "$@" >/dev/null 2>&1
    fi
    result=$(tail -n 1 "$root/build-bench/peak.txt")
    peak[$key]+="${result% *} "
    wall[$key]+="${result#* } "
  }
  mem_configs=("d1|1|1|off|-d|-d, cache off, 1 thread" "dn|default|$ncpus|off|-d|-d, cache off, default"
    "i1|1|1|off|-i|-i, cache off, 1 thread" "in|default|$ncpus|off|-i|-i, cache off, default"
    "dc|default|$ncpus|cache|-d|-d, warm cache, default")
  builds=(now)
  [ -n "$before" ] && builds+=(before)
  mem_round() {
    local config build key n c cache mode exe dir size cache_of_build
    for config in "${mem_configs[@]}"; do
      IFS='|' read -r key n c cache mode _ <<<"$config"
      for build in "${builds[@]}"; do
        exe=$fast
        [ "$build" = before ] && exe=$before
        # Each build has a cache of its own: the format may differ between versions.
        cache_of_build=off
        [ "$cache" = cache ] && cache_of_build=$memcache.$build
        for size in small big; do
          dir=$many
          [ "$size" = small ] && dir=$many_small
          peak_of "mem.$build.$key.$size" "$dir" "$n" "$c" "$cache_of_build" "$exe" -cc "$mode"
        done
      done
    done
  }
  mem_round  # fills the caches and writes the have files, untimed
  for k in "${!peak[@]}"; do unset "peak[$k]" "wall[$k]"; done
  for ((i = 0; i < ${MEM_RUNS:-3}; i++)); do mem_round; done
  median_peak() { median_of "${peak[$1]:-}"; }
  echo
  echo "Peak resident memory (GNU time's %M), medians of ${MEM_RUNS:-3} rounds; per file: the growth from 1000 to $many_count files, divided by the files added:"
  printf '  %-30s %11s %12s %9s %9s' run "1000 files" "$many_count files" "per file" time
  [ -n "$before" ] && printf ' %12s %9s' "before: peak" "per file"
  echo
  declare -A per_file
  for config in "${mem_configs[@]}"; do
    IFS='|' read -r key _ _ _ _ label <<<"$config"
    for build in "${builds[@]}"; do
      s=$(median_peak "mem.$build.$key.small")
      b=$(median_peak "mem.$build.$key.big")
      per_file[$build.$key]=$(awk -v s="$s" -v b="$b" -v n="$many_count" \
        'BEGIN { printf "%.0f", (b - s) * 1024 / (n - 1000) }')
    done
    s=$(median_peak "mem.now.$key.small")
    b=$(median_peak "mem.now.$key.big")
    printf '  %-30s %8.1f MB %9.1f MB %7s B %8s s' "$label" "$(awk -v k="$s" 'BEGIN { print k / 1024 }')" \
      "$(awk -v k="$b" 'BEGIN { print k / 1024 }')" "${per_file[now.$key]}" "$(median "mem.now.$key.big")"
    if [ -n "$before" ]; then
      printf ' %9.1f MB %7s B' "$(awk -v k="$(median_peak "mem.before.$key.big")" 'BEGIN { print k / 1024 }')" \
        "${per_file[before.$key]}"
    fi
    echo
  done
  for build in "${builds[@]}"; do
    label=
    [ "$build" = before ] && label="before: "
    echo "  ${label}-i / -d at $many_count files: peak $(ratio "$(median_peak "mem.$build.i1.big")" "$(median_peak "mem.$build.d1.big")") (1 thread), $(ratio "$(median_peak "mem.$build.in.big")" "$(median_peak "mem.$build.dn.big")") (default); time $(ratio "$(median "mem.$build.i1.big")" "$(median "mem.$build.d1.big")") / $(ratio "$(median "mem.$build.in.big")" "$(median "mem.$build.dn.big")")"
  done
  echo "targets (memory):"
  for config in "${mem_configs[@]}"; do
    IFS='|' read -r key _ _ _ mode label <<<"$config"
    if [ "$mode" = -d ]; then target "bytes per file held, $label" "${per_file[now.$key]}" 100; fi
  done
  target "-i / -d peak, $many_count files, 1 thread" \
    "$(ratio "$(median_peak mem.now.i1.big)" "$(median_peak mem.now.d1.big)")" 1.1
  target "-i / -d peak, $many_count files, default" \
    "$(ratio "$(median_peak mem.now.in.big)" "$(median_peak mem.now.dn.big)")" 1.1
fi

# Every sample, for a look at the spread behind a median.
{
  for k in $(printf '%s\n' "${!wall[@]}" | sort); do echo "$k wall: ${wall[$k]}"; done
  for k in $(printf '%s\n' "${!sys[@]}" | sort); do echo "$k sys: ${sys[$k]}"; done
  if [ "$mem" != 0 ]; then
    for k in $(printf '%s\n' "${!peak[@]}" | sort); do echo "$k peak KiB: ${peak[$k]}"; done
  fi
} >"$root/build-bench/run-samples.txt"
echo "(every sample: $root/build-bench/run-samples.txt)"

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
check_threads() { case $1 in threads*) echo "${1#threads}" ;; *) echo 1 ;; esac; }
# Standard error as a binary of another version may print it: an older one prints no summary
# line, so against it those lines (and the blank ones around them) are left out.
err_of() {
  if [ "$2" = before ] || [ "${3:-}" = before ]; then
    grep -v -e '^Summary: ' -e '^$' "$1" || true
  else
    cat "$1"
  fi
}
with_threads() {
  local n=$1
  shift
  if [ "$n" = default ]; then env -u QUINDLE_THREADS "$@"; else QUINDLE_THREADS=$n "$@"; fi
}
for part in loose zip prgs; do
  for build in "${builds[@]}"; do
    (cd "$out/$part" && with_threads "$(check_threads "$build")" "$(exe_of "$build")" -cc -d) \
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
