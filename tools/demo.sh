#!/usr/bin/env bash
# Builds Quindle and shows it on the bundled sample collection in examples/: information mode
# identifies every image against examples/C64.dat, then rename mode runs on a copy in a
# temporary directory (examples/ itself is never changed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh cmake ninja-build g++ zlib1g-dev
# A build directory of its own: tests stay off here without touching build/.
cmake -S . -B build-demo -G Ninja -DQUINDLE_TESTS=OFF >/dev/null
cmake --build build-demo --target quindle >/dev/null
quindle="$PWD/build-demo/src/quindle"

# The banner and progress marks go to stderr; here only the results are shown.
echo "== quindle -cc -i   (in examples/)"
(cd examples && "$quindle" -cc -i </dev/null 2>/dev/null)
echo

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -R examples/. "$copy"
echo
echo "== quindle -cc -r   (in a copy of examples/)"
(cd "$copy" && "$quindle" -cc -r </dev/null 2>/dev/null)
echo "the copy afterwards:"
(cd "$copy" && find . -mindepth 1 | sort)
echo "C64have.dat (the version line, then the numbers of the records held):"
od -A d -t x1 "$copy/C64have.dat"
