#!/usr/bin/env bash
# Cross-builds quindle.exe and the tests for 64-bit Windows with mingw-w64 in build-win/, checks
# that every executable stands alone (only system DLLs imported), and runs the whole test suite
# under Wine in a fresh, temporary Wine prefix. Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh cmake ninja-build libgtest-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev \
  wine64 wine

build=build-win
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUINDLE_WERROR=ON
cmake --build "$build" -j "$jobs"

# Wine ships its own zlib1.dll and C++ runtimes would be found beside it, so a missing static
# link only shows here: each executable may import system DLLs and nothing else.
allowed='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|user32|gdi32|advapi32|shell32|ole32|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
bad=0
for exe in "$build/src/quindle.exe" "$build"/tests/*.exe; do
  while read -r dll; do
    if ! printf '%s\n' "$dll" | grep -qiE "$allowed"; then
      echo "$exe imports $dll, which is not a system DLL" >&2
      bad=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
[ "$bad" -eq 0 ] || exit 1

export WINEDEBUG=-all LANG=C.UTF-8 WINEARCH=win64
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quindle-wine.XXXXXX")
export WINEPREFIX
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# One persistent server first: the prefix's services then start here, with their output away
# from the pipes through which CTest reads each test (it would wait for them to close).
wineserver -p
wineboot -i </dev/null >/dev/null 2>&1
# Fixtures made by Linux tools (cbmconvert, zip, python3) cannot be made from inside Wine;
# those tests skip here and run in the native build.
unset QUINDLE_REQUIRE_TOOLS
ctest --test-dir "$build" --output-on-failure -j "$jobs"
