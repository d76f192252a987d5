#!/usr/bin/env bash
# Builds Quindle and runs every test. Installs missing Debian packages when run as root.
#   tools/test.sh [-DVAR=VALUE ...]              normal build in build/
#   tools/test.sh --sanitize [-DVAR=VALUE ...]   AddressSanitizer + UBSan build in build-asan/
#   tools/test.sh --tsan [-DVAR=VALUE ...]       ThreadSanitizer build in build-tsan/, running the
#                                                tests of the parallel scan, its plan, the
#                                                fingerprint cache, the threads, the console,
#                                                its batching writer and the terminal (the
#                                                built quindle they run is instrumented too)
# Under the sanitizers the terminal tests then run three times more in a row: timing changes
# most there, so a test that depends on it fails there.
# Further -D options go to CMake (CI builds the fuzz replays only in the sanitizer build:
# -DQUINDLE_FUZZ_REPLAY=OFF). Parallel jobs: QUINDLE_JOBS, else the number of CPUs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt)

build=build
extra=()
select=()
for arg in "$@"; do
  case $arg in
    --sanitize)
      build=build-asan
      extra+=(-DQUINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
      ;;
    --tsan)
      build=build-tsan
      extra+=(-DQUINDLE_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo)
      select+=(-R 'Parallel|ThreadSetting|BufferEstimate|DirectoryScan|ScanDirectory|ScanPlan|ScanCacheE2e|PosixThreads|RunThreads|PtyScan|BatchedStreams|TerminalConsole')
      # A race fails the run: in-process at once, in a child through its exit code and stderr.
      export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
      ;;
    -D*) extra+=("$arg") ;;
    *) echo "usage: tools/test.sh [--sanitize | --tsan] [-DVAR=VALUE ...]" >&2; exit 2 ;;
  esac
done
jobs=${QUINDLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build" -G Ninja -DQUINDLE_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${select[@]}"
if [ "$build" != build ]; then
  ctest --test-dir "$build" --output-on-failure -R PtyScan --repeat until-fail:3
fi
