#!/usr/bin/env bash
# Builds Quindle and runs it in dump mode over the bundled sample collection in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh cmake ninja-build g++ zlib1g-dev
cmake -S . -B build -G Ninja -DQUINDLE_TESTS=OFF >/dev/null
cmake --build build --target quindle >/dev/null
cd examples
../build/src/quindle -cc -d </dev/null
