#!/usr/bin/env bash
# Builds Quindle and shows it on the bundled sample collection in examples/, with everything a
# terminal shows (standard output and standard error as they come): a dump (-d) and
# information mode (-i) in examples/, then rename mode (-r) on a copy in a temporary
# directory (examples/ itself is never changed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh cmake ninja-build g++ zlib1g-dev
# A build directory of its own: tests stay off here without touching build/.
cmake -S . -B build-demo -G Ninja -DQUINDLE_TESTS=OFF >/dev/null
cmake --build build-demo --target quindle >/dev/null
quindle="$PWD/build-demo/src/quindle"

# Both streams into one, as on a terminal: the banner, the "Dir:" lines, the progress marks
# and "Done." are standard error; the version line, the dump lines and the information blocks
# are standard output.
show() {
  echo "\$ $*"
  # Line-buffered standard output, as on a terminal, also when this script is piped.
  stdbuf -oL "$quindle" "${@:2}" </dev/null 2>&1
  echo
}

echo "== in examples/"
(cd examples && show quindle -cc -d)
(cd examples && show quindle -cc -i)

copy=$(mktemp -d "${TMPDIR:-/tmp}/quindle-demo.XXXXXX")
trap 'rm -rf "$copy"' EXIT
cp -R examples/. "$copy"
echo "== in a copy of examples/"
(cd "$copy" && show quindle -cc -r)
echo "the copy afterwards:"
(cd "$copy" && find . -mindepth 1 | sort)
echo "C64have.dat (the version line, then the numbers of the records held):"
od -A d -t x1 "$copy/C64have.dat"
