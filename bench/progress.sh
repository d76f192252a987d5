#!/usr/bin/env bash
# What the status line costs: quindle -cc -d over a synthetic collection, one thread pinned to
# one CPU, with standard error on a pseudo-terminal (bench/pty_run.py) showing the status line
# against QUINDLE_PROGRESS=dots and =off there, and with standard error on /dev/null (the dots,
# as a script sees them), interleaved by hyperfine in one run, page cache warm.
#   bench/progress.sh                     build, generate (once), time
#   taskset -c 3 bench/progress.sh        on CPU 3 (default: the first CPU this script may use)
# BEFORE=<another quindle binary> adds its runs with standard error on /dev/null and on the
# pseudo-terminal (what the dots cost before there was a line).
# Environment: RUNS (default 15), OUT (collection, default build-bench/progress), D64, PRGS
# (counts; default 300 disks and 20000 small programs), QUINDLE_JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C QUINDLE_CACHE=off QUINDLE_THREADS=1
out=${OUT:-$root/build-bench/progress}
bash tools/deps.sh hyperfine python3 util-linux >/dev/null
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF >/dev/null
cmake --build build-bench -j "${QUINDLE_JOBS:-4}" --target quindle >/dev/null
q=$root/build-bench/src/quindle
if [ ! -f "$out/.stamp" ]; then
  python3 bench/collection.py --seed 1 --out "$out" --d64 "${D64:-300}" --t64 0 --crt 0 \
    --zip 0 --prgs "${PRGS:-20000}" --many 0 >/dev/null
  for d in "$out"/*/; do [ -n "$(ls -A "$d")" ] || rmdir "$d"; done
  touch "$out/.stamp"
fi
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
cd "$out"
pty="python3 $root/bench/pty_run.py"
before=()
if [ -n "${BEFORE:-}" ]; then
  before=(-n 'before: terminal' "taskset -c $cpu $pty $BEFORE -cc -d -s"
    -n 'before: stderr on /dev/null' \
    "taskset -c $cpu sh -c 'exec $BEFORE -cc -d -s >/dev/null 2>/dev/null </dev/null'")
fi
hyperfine -N -w 2 -r "${RUNS:-15}" "${before[@]}" \
  -n 'terminal: status line' "taskset -c $cpu $pty env -u QUINDLE_PROGRESS $q -cc -d -s" \
  -n 'terminal: dots' "taskset -c $cpu $pty env QUINDLE_PROGRESS=dots $q -cc -d -s" \
  -n 'terminal: off' "taskset -c $cpu $pty env QUINDLE_PROGRESS=off $q -cc -d -s" \
  -n 'stderr on /dev/null (dots)' \
  "taskset -c $cpu sh -c 'exec $q -cc -d -s >/dev/null 2>/dev/null </dev/null'"
