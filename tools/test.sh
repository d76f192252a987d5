#!/usr/bin/env bash
# Builds Quindle and runs every test. Installs missing Debian packages when run as root.
#   tools/test.sh              normal build in build/
#   tools/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   tools/test.sh --tsan       ThreadSanitizer build in build-tsan/, running the tests of the
#                              parallel scan (the built quindle they run is instrumented too)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt)

build=build
extra=()
select=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  extra+=(-DQUINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
elif [ "${1:-}" = "--tsan" ]; then
  build=build-tsan
  extra+=(-DQUINDLE_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  select+=(-R 'Parallel|ThreadSetting|BufferEstimate|DirectoryScan|ScanDirectory')
  # A race fails the run: in-process at once, in a child through its exit code and stderr.
  export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DQUINDLE_WERROR=ON "${extra[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${select[@]}"
