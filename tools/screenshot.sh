#!/usr/bin/env bash
# Makes doc/report.png, the README's picture of a collection report: a rename run over a copy of
# the sample collection in examples/ with --report=C64.html, the page taken by headless
# Chromium at 1100 by 1250 pixels in the light scheme.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh cmake ninja-build g++ zlib1g-dev chromium
cmake -S . -B build-demo -G Ninja -DQUINDLE_TESTS=OFF >/dev/null
cmake --build build-demo --target quindle >/dev/null
quindle="$PWD/build-demo/src/quindle"
work=$(mktemp -d "${TMPDIR:-/tmp}/quindle-screenshot.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/examples"
cp -R examples/. "$work/examples"
(cd "$work/examples" && QUINDLE_CACHE=off "$quindle" -cc -r --report=C64.html </dev/null >/dev/null 2>&1)
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync "--user-data-dir=$work/profile" --hide-scrollbars
  --window-size=1100,1250)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
chromium "${flags[@]}" "--screenshot=$PWD/doc/report.png" "file://$work/examples/C64.html" \
  >/dev/null 2>&1
echo "doc/report.png: $(stat -c %s doc/report.png) bytes"
