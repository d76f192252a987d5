#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy: naming and bugprone) over every source of src/,
# with the compile commands of the build in build/ (made by tools/test.sh). Any finding fails.
#   tools/tidy.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh clang-tidy
build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DQUINDLE_WERROR=ON >/dev/null
fi
jobs=${QUINDLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
files=$(git ls-files 'src/*.cpp' | grep -v '^src/platform/win32')
# run-clang-tidy prints every file's command line; only findings are worth showing.
if ! run-clang-tidy -p "$build" -quiet -j "$jobs" $files >"$build/tidy.log" 2>&1; then
  grep -E 'warning:|error:' "$build/tidy.log" | sort -u
  echo "clang-tidy found problems (whole log: $build/tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: no findings in $(echo "$files" | wc -w) files"

# The module graph of CONTRIBUTING.md: each module may include only the modules listed here.
# The build holds the same layers (src/CMakeLists.txt, one library per module); this list is
# stricter: what a module's own files include directly.
declare -A allowed=(
  [base]="" [platform]="base" [image]="base" [zip]="base" [report]="base"
  [scan]="base image zip platform" [cache]="base image platform scan" [db]="base platform"
  [run]="base platform scan db" [rename]="base platform scan db run"
  [walk]="base platform scan db run rename cache"
  [app]="base platform image zip scan cache db run rename walk report"
)
bad=0
for module in $(git ls-files 'src/*/*' | sed -n 's|^src/\([a-z_]*\)/.*|\1|p' | sort -u); do
  if [ -z "${allowed[$module]+set}" ]; then
    echo "src/$module/ is not in the module graph" >&2
    bad=1
  fi
done
for module in "${!allowed[@]}"; do
  for used in $(git ls-files "src/$module/*.cpp" "src/$module/*.h" | xargs -r sed -n \
      's|^#include "\([a-z_]*\)/.*|\1|p' | sort -u); do
    [ "$used" = "$module" ] && continue
    if ! printf ' %s ' "${allowed[$module]}" | grep -q " $used "; then
      echo "src/$module/ includes src/$used/, which the module graph does not allow" >&2
      bad=1
    fi
  done
done
[ "$bad" -eq 0 ] || exit 1
echo "module graph: every include allowed"
