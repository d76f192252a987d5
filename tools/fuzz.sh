#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time over its seed corpus.
#   tools/fuzz.sh [seconds per target, default 45] [target ...]
# A finding (crash, sanitizer report, leak, timeout) fails the run; the reproducer is left in
# build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh cmake ninja-build clang libclang-rt-dev zlib1g-dev libdeflate-dev
seconds=${1:-45}
shift || true
build=$PWD/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUINDLE_FUZZ=ON -DQUINDLE_TESTS=OFF -DQUINDLE_LIBDEFLATE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_WERROR=ON >/dev/null
cmake --build "$build" -j "${QUINDLE_JOBS:-$(nproc)}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(sed -n 's/^set(QUINDLE_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt))
fi
rm -rf "$build/seeds" "$build/corpus" "$build/findings"
"$build/fuzz/write_seeds" "$build/seeds"
run_one() {
  local t=$1 build=$2 seconds=$3
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  cp -r "$build/seeds/$t/." "$build/corpus/$t/" 2>/dev/null || true
  if [ -d "fuzz/regressions/$t" ]; then cp -r "fuzz/regressions/$t/." "$build/corpus/$t/"; fi
  # Some targets change directory; every path handed to libFuzzer is absolute.
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -close_fd_mask=3 \
      -artifact_prefix="$build/findings/$t/" -print_final_stats=1 "$build/corpus/$t" \
      >"$build/findings/$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -E '^stat::number_of_executed_units' "$build/findings/$t.log" | awk '{print $2}') executions, no finding"
  else
    echo "fuzz_$t: FINDING, see $build/findings/$t.log"; tail -n 40 "$build/findings/$t.log"; return 1
  fi
}
export -f run_one
jobs=${QUINDLE_JOBS:-$(nproc)}; [ "$jobs" -gt ${#targets[@]} ] && jobs=${#targets[@]}
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds"
