#!/usr/bin/env bash
# Builds Quindle and runs every test. Installs missing Debian packages when run as root.
#   tools/test.sh              normal build in build/
#   tools/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh $(grep -v '^#' tools/build-deps.txt)

build=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  extra+=(-DQUINDLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DQUINDLE_WERROR=ON "${extra[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
