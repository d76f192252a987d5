#!/bin/sh
# Installs the build named as the first argument into a fresh prefix and checks that the tree
# holds what the README promises; the installed program then identifies the installed examples.
set -eu
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quindle-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quindle share/man/man1/quindle.1 share/doc/quindle/README.md \
         share/doc/quindle/copyright share/doc/quindle/changelog \
         share/doc/quindle/examples/C64.dat share/doc/quindle/examples/frogs.d64; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The copyright file holds the licence; Debian wants no second copy of it.
[ ! -e "$prefix/share/doc/quindle/LICENSE" ] || { echo "LICENSE installed beside copyright"; exit 1; }
grep -q '^License: Expat' "$prefix/share/doc/quindle/copyright" ||
  { echo "the installed copyright file names no licence"; exit 1; }
[ -x "$prefix/bin/quindle" ] || { echo "bin/quindle is not executable"; exit 1; }
cp -R "$prefix/share/doc/quindle/examples" "$prefix/run"
cd "$prefix/run"
"$prefix/bin/quindle" -cc -i </dev/null 2>/dev/null | grep -q '^Game: Frog Crossing' ||
  { echo "the installed quindle did not identify the installed examples"; exit 1; }
echo "installed tree complete under a fresh prefix"
