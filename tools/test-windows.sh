#!/usr/bin/env bash
# Cross-builds quindle.exe and the tests for 64-bit Windows with mingw-w64 in build-win/, checks
# that every executable stands alone (only system DLLs imported), and runs the whole test suite
# under Wine in a fresh, temporary Wine prefix. Installs missing Debian packages when run as root.
#   tools/test-windows.sh [-DVAR=VALUE ...]     (further CMake options, as for tools/test.sh)
# A test that fails is run a second time (a Wine start-up hiccup is not a failure; a test that
# fails twice is); a test that fails for good is run once more with Wine's own messages on,
# and its exit status is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh cmake ninja-build libgtest-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev \
  wine64 wine python3

build=build-win
for arg in "$@"; do
  case $arg in
    -D*) ;;
    *) echo "usage: tools/test-windows.sh [-DVAR=VALUE ...]" >&2; exit 2 ;;
  esac
done
jobs=${QUINDLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUINDLE_WERROR=ON \
  "$@" >/dev/null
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
if ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2; then
  exit 0
fi
# Failed twice. Once more, one at a time, with Wine's error and warning channels on, straight
# from the command CTest runs, so that Wine's own exit status and messages are in plain view.
failed=$(sed -n 's/^[0-9]*://p' "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
echo "== failed twice under Wine:" $failed >&2
ctest --test-dir "$build" --show-only=json-v1 >"$build/Testing/tests.json"
for name in $failed; do
  echo "== $name once more, WINEDEBUG=err+all,warn+all" >&2
  WINEDEBUG=err+all,warn+all python3 - "$build/Testing/tests.json" "$name" <<'PY' >&2 || true
import json, subprocess, sys
tests = json.load(open(sys.argv[1]))["tests"]
test = next(t for t in tests if t["name"] == sys.argv[2])
cwd = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), None)
run = subprocess.run(test["command"], cwd=cwd, stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
print("\n".join(run.stdout.decode("utf-8", "replace").splitlines()[-80:]))
print(f"wine exit status: {run.returncode}")
PY
done
exit 1
