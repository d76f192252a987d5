#!/usr/bin/env bash
# Makes the release packages with CPack, each from a Release build of the tool alone (no tests):
#   packages/quindle_<version>_<arch>.deb   Debian package (native build in build-pkg/, with
#                                           the hardening flags Debian asks for)
#   packages/quindle-<version>-win64.zip    quindle.exe (stripped), README, LICENSE, examples/
#                                           (mingw-w64 cross-build in build-pkg-win/)
# Usage: tools/package.sh [--check] [deb] [zip]     (default: both)
# Both are reproducible: every time stamp in them is the last commit's (SOURCE_DATE_EPOCH, unless
# it is set already), members are sorted, owners and modes fixed.
# With --check each package is taken apart and tried: lintian --pedantic on the .deb (any
# error or warning fails), its metadata, its files, the program's hardening, the program and
# the manual page from a dpkg -x tree, an install and removal with dpkg (in a
# private dpkg root unless QUINDLE_DPKG_SYSTEM=1 allows the real one); the zip's listing, the
# executable stripped, its version resource and time stamp, and one run of it under Wine. Then
# each is built once more from scratch, in another directory and under another umask, and must
# come out byte for byte the same.
# Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
kinds=()
for arg in "$@"; do
  case $arg in
    --check) check=1 ;;
    deb | zip) kinds+=("$arg") ;;
    *) echo "usage: tools/package.sh [--check] [deb] [zip]" >&2; exit 2 ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip)

version=$(sed -n 's/^project(quindle VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# Every time stamp the build and the packers write: the last commit's (outside a git checkout,
# the date of the changelog's latest entry), read in UTC and the C locale.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
  [ -n "$SOURCE_DATE_EPOCH" ] ||
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' doc/changelog | head -n 1)" +%s)
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
jobs=${QUINDLE_JOBS:-$(nproc 2>/dev/null || echo 2)}
out=$PWD/packages
mkdir -p "$out"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quindle-package.XXXXXX")
wine_prefix=""
cleanup() {
  if [ -n "$wine_prefix" ]; then WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "package check: $*" >&2
  exit 1
}

# The file names a listing must hold, one per line on stdin; $1 is the listing.
expect_entries() {
  local listing=$1 entry
  while read -r entry; do
    grep -qxF -- "$entry" "$listing" || fail "$entry missing from the package"
  done
}

# What Debian asks of a packaged executable, read from the ELF file itself: position-independent,
# relocations read-only and bound at start, stack protector and fortified libc calls in use, no
# .comment section.
check_hardening() {
  local program=$1 header segments dynamic symbols sections
  header=$(LC_ALL=C readelf -hW "$program")
  segments=$(LC_ALL=C readelf -lW "$program")
  dynamic=$(LC_ALL=C readelf -dW "$program")
  symbols=$(LC_ALL=C readelf --dyn-syms -W "$program")
  sections=$(LC_ALL=C readelf -SW "$program")
  grep -q 'Type:.*DYN' <<<"$header" || fail "$program is not position-independent"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$program has no RELRO segment"
  grep -q 'BIND_NOW\|FLAGS_1.* NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -v ' __stack_chk_fail' <<<"$symbols" | grep -q ' __[a-z0-9_]*_chk\b' ||
    fail "$program calls no fortified libc function"
  ! grep -q ' \.comment ' <<<"$sections" || fail "$program has a .comment section"
}

# Builds the .deb in the build directory $1; prints its path. Every file it makes is rw-r--r--
# or rwxr-xr-x, as dpkg-buildpackage has it, whatever umask the caller has.
build_deb() {
  local build=$1
  umask 022
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF \
    -DQUINDLE_WERROR=ON -DQUINDLE_HARDENING=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  rm -rf "${build:?}/packages"
  (cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
  ls "$build"/packages/quindle_"$version"_*.deb
}

make_deb() {
  bash tools/deps.sh cmake ninja-build g++ zlib1g-dev dpkg-dev file
  local made
  made=$(build_deb build-pkg)
  cp "$made" "$out/"
  deb=$out/$(basename "$made")
  echo "made $deb"
}

# What differs between two builds of a package, member by member, for the failure message.
show_difference() {
  local first=$1 again=$2 kind=$3 a=$scratch/diff-a b=$scratch/diff-b member
  mkdir -p "$a" "$b"
  if [ "$kind" = deb ]; then
    diff <(ar tv "$first") <(ar tv "$again") >&2 || true
    (cd "$a" && ar x "$first") && (cd "$b" && ar x "$again")
    for member in control.tar.gz data.tar.gz; do
      cmp -s "$a/$member" "$b/$member" && continue
      echo "$member differs:" >&2
      diff <(tar -tvzf "$a/$member") <(tar -tvzf "$b/$member") >&2 || true
      mkdir -p "$a/$member.d" "$b/$member.d"
      tar -xzf "$a/$member" -C "$a/$member.d" && tar -xzf "$b/$member" -C "$b/$member.d"
      diff -r "$a/$member.d" "$b/$member.d" >&2 || true
    done
  else
    diff <(zipinfo -v "$first") <(zipinfo -v "$again") | head -n 40 >&2 || true
    unzip -q "$first" -d "$a" && unzip -q "$again" -d "$b"
    diff -r "$a" "$b" >&2 || true
  fi
}

# Builds package $1 once more from scratch, in a directory of its own under another umask, and
# compares it with the first build ($2) byte for byte.
check_reproducible() {
  local kind=$1 first=$2 again
  again=$(umask 077 && "build_$kind" "$scratch/again-$kind")
  if ! cmp -s "$first" "$again"; then
    show_difference "$first" "$again" "$kind"
    fail "$(basename "$first") built twice from one commit differs: not reproducible"
  fi
  echo "$(basename "$first"): built twice from scratch, byte for byte the same"
}

check_deb() {
  bash tools/deps.sh dpkg-dev groff-base file binutils lintian
  local info depends root lintian_out
  # Every tag is shown, info and pedantic ones too; errors and warnings fail. Its exit status
  # then only tells whether lintian itself ran (run as root, it says so on stderr).
  lintian_out=$(lintian --pedantic --display-info --fail-on none "$deb" 2>"$scratch/lintian.err") ||
    { cat "$scratch/lintian.err" >&2; fail "lintian did not run"; }
  if [ -n "$lintian_out" ]; then printf '%s\n' "$lintian_out" | sed 's/^/lintian: /'; else echo "lintian --pedantic: clean"; fi
  ! grep -q '^[EW]: ' <<<"$lintian_out" || fail "lintian reports errors or warnings"
  info=$(dpkg-deb -f "$deb")
  printf '%s\n' "$info" | grep -qx 'Section: utils' || fail "the .deb is not in section utils"
  printf '%s\n' "$info" | grep -q '^Description: .' || fail "the .deb has no description"
  printf '%s\n' "$info" | grep -q 'MIT licence' || fail "the .deb's description names no licence"
  depends=$(dpkg-deb -f "$deb" Depends)
  case $depends in *libc6*zlib1g* | *zlib1g*libc6*) ;; *) fail "Depends lacks libc6 or zlib1g: $depends" ;; esac
  # Every package it depends on is one this system has: the list comes from the libraries.
  for pkg in $(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
    dpkg-query -W "$pkg" >/dev/null 2>&1 || fail "Depends names $pkg, which is not installed here"
  done

  # A maintainer of the project, named alike in the control file and the changelog.
  local maintainer
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  case $maintainer in
    *@example.* | *.invalid\> | *@localhost*) fail "the maintainer is a placeholder: $maintainer" ;;
  esac

  dpkg-deb -c "$deb" | awk '{print $NF}' >"$scratch/deb.list"
  expect_entries "$scratch/deb.list" <<'EOF'
./usr/bin/quindle
./usr/share/man/man1/quindle.1.gz
./usr/share/doc/quindle/README.md.gz
./usr/share/doc/quindle/copyright
./usr/share/doc/quindle/changelog.gz
./usr/share/doc/quindle/examples/C64.dat
./usr/share/doc/quindle/examples/frogs.d64
EOF
  # Every member carries the commit's time, root as its owner and a mode of 644 or 755.
  local odd
  odd=$({ dpkg-deb --ctrl-tarfile "$deb" | tar -tv --full-time &&
    dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time; } |
    awk -v when="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" \
      '$2 != "root/root" || $4 " " $5 != when ||
       ($1 != "drwxr-xr-x" && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x")')
  [ -z "$odd" ] || fail "members of another owner, mode or time than the commit's: $odd"
  # The copyright file holds the licence; a second copy of it is one file too many.
  ! grep -q '/LICENSE$' "$scratch/deb.list" || fail "the .deb holds a LICENSE beside its copyright file"
  grep -q 'License: Expat' <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quindle/copyright) ||
    fail "copyright file names no licence"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quindle/changelog.gz | gzip -dc >"$scratch/changelog"
  [ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's latest entry is not version $version"
  [ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" = "$maintainer" ] ||
    fail "the changelog's latest entry is not signed by the maintainer, $maintainer"

  # The files as installed: the program runs on the examples, the page renders cleanly.
  root=$scratch/deb-root
  dpkg -x "$deb" "$root"
  file "$root/usr/bin/quindle" | grep -q 'stripped' && ! file "$root/usr/bin/quindle" | grep -q 'not stripped' ||
    fail "usr/bin/quindle is not stripped"
  check_hardening "$root/usr/bin/quindle"
  cp -R "$root/usr/share/doc/quindle/examples" "$scratch/deb-examples"
  (cd "$scratch/deb-examples" && "$root/usr/bin/quindle" -cc -i </dev/null 2>/dev/null) >"$scratch/deb-info.txt"
  grep -q '^Game: ' "$scratch/deb-info.txt" || fail "the packaged quindle identified nothing in examples/"
  local warnings
  warnings=$(zcat "$root/usr/share/man/man1/quindle.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "the packaged manual page has warnings: $warnings"
  # Documentation above 4 kB is compressed (but for the sample images, which quindle reads as
  # they are, and the copyright file), with no name or time in its gzip header.
  local large gz
  large=$(cd "$root/usr/share/doc/quindle" &&
    find . -path ./examples -prune -o -type f ! -name '*.gz' ! -name copyright -size +4k -print)
  [ -z "$large" ] || fail "uncompressed documentation above 4 kB: $large"
  zcat "$root/usr/share/doc/quindle/README.md.gz" | cmp -s - README.md ||
    fail "usr/share/doc/quindle/README.md.gz is not the README"
  for gz in "$root"/usr/share/doc/quindle/*.gz "$root"/usr/share/man/man1/*.gz; do
    [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = 0000000000 ] ||
      fail "$gz has a name or a time stamp in its gzip header"
  done

  # Install and remove it with dpkg: nothing of it may stay behind.
  if [ "${QUINDLE_DPKG_SYSTEM:-0}" = 1 ] && [ "$(id -u)" -eq 0 ] && ! dpkg-query -W quindle >/dev/null 2>&1; then
    dpkg -i "$deb" >/dev/null
    [ "$(command -v quindle)" = /usr/bin/quindle ] || fail "dpkg -i did not install /usr/bin/quindle"
    man -w quindle >/dev/null || fail "man finds no page for quindle after dpkg -i"
    quindle 2>&1 | grep -q 'Usage' || fail "the installed quindle does not print its usage"
    dpkg -r quindle >/dev/null
    [ ! -e /usr/bin/quindle ] && [ ! -e /usr/share/doc/quindle ] && [ ! -e /usr/share/man/man1/quindle.1.gz ] ||
      fail "dpkg -r left files behind"
    echo "dpkg -i and dpkg -r: clean"
  else
    local admin=$scratch/dpkg-root/var/lib/dpkg left
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
    : >"$admin/status"
    # The private root has no libc of its own to satisfy Depends (checked above instead).
    dpkg --root="$scratch/dpkg-root" --force-depends --force-not-root --force-script-chrootless \
      --log=/dev/null -i "$deb" >/dev/null 2>"$scratch/dpkg.log" || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i failed"; }
    [ -x "$scratch/dpkg-root/usr/bin/quindle" ] || fail "dpkg -i did not install usr/bin/quindle"
    dpkg --root="$scratch/dpkg-root" --force-not-root --force-script-chrootless --log=/dev/null \
      -r quindle >/dev/null 2>"$scratch/dpkg.log" || { cat "$scratch/dpkg.log" >&2; fail "dpkg -r failed"; }
    left=$(cd "$scratch/dpkg-root" && find . -path ./var -prune -o -type f -print)
    [ -z "$left" ] || fail "dpkg -r left files behind: $left"
    echo "dpkg -i and dpkg -r (private root): clean"
  fi
  echo "checked $deb"
}

# Builds the zip in the build directory $1; prints its path. CPack's zip lists the files in
# the order the file system gives them: they are written again, sorted, each with the commit's
# time and a fixed mode.
build_zip() {
  local build=$1
  umask 022
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TESTS=OFF -DQUINDLE_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  rm -rf "${build:?}/packages"
  (cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
  python3 - "$build/packages/quindle-$version-win64.zip" "$build/quindle-$version-win64.zip" <<'PY'
import os, sys, time, zipfile
source, target = sys.argv[1], sys.argv[2]
# A zip holds DOS times: from 1980 on, in even seconds.
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
with zipfile.ZipFile(source) as packed, zipfile.ZipFile(target, "w") as repacked:
    for name in sorted(packed.namelist()):
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3  # Unix: unzip gives the file the mode below
        if name.endswith("/"):
            info.external_attr = (0o40755 << 16) | 0x10
            repacked.writestr(info, b"")
            continue
        executable = (packed.getinfo(name).external_attr >> 16) & 0o111
        info.external_attr = (0o100755 if executable else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        repacked.writestr(info, packed.read(name), compresslevel=9)
PY
  echo "$build/quindle-$version-win64.zip"
}

make_zip() {
  bash tools/deps.sh cmake ninja-build g++-mingw-w64-x86-64 libz-mingw-w64-dev unzip python3
  local made
  made=$(build_zip build-pkg-win)
  zip=$out/quindle-$version-win64.zip
  cp "$made" "$zip"
  echo "made $zip"
}

check_zip() {
  bash tools/deps.sh unzip python3 binutils-mingw-w64-x86-64 wine64 wine
  local top=quindle-$version-win64 exe
  unzip -Z1 "$zip" >"$scratch/zip.list"
  expect_entries "$scratch/zip.list" <<EOF
$top/quindle.exe
$top/README.md
$top/LICENSE
$top/examples/C64.dat
$top/examples/frogs.d64
EOF
  sort -c "$scratch/zip.list" || fail "the zip's members are not sorted by name"
  unzip -q "$zip" -d "$scratch/zip"
  exe=$scratch/zip/$top/quindle.exe
  x86_64-w64-mingw32-objdump -t "$exe" 2>&1 | grep -q 'no symbols' || fail "quindle.exe is not stripped"
  # The linker's time stamp in the PE header is the commit's, not the build's.
  local linked
  linked=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
print(struct.unpack_from("<I", data, pe + 8)[0])' "$exe")
  [ "$linked" = "$SOURCE_DATE_EPOCH" ] ||
    fail "quindle.exe is stamped $linked, not with the commit's time $SOURCE_DATE_EPOCH"
  # The fixed part of the version resource (signature FEEF04BD) holds the project's version.
  python3 - "$exe" "$version" <<'EOF' || fail "quindle.exe has no version resource of $version"
import struct, sys
data = open(sys.argv[1], "rb").read()
major, minor = (int(x) for x in sys.argv[2].split(".")[:2])
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit(1)
file_ms, = struct.unpack_from("<I", data, at + 8)
sys.exit(0 if file_ms == (major << 16 | minor) else 1)
EOF
  # One run under Wine, in a prefix of its own, on the bundled examples.
  wine_prefix=$scratch/wine
  local status=0 output
  output=$(cd "$scratch/zip/$top/examples" &&
    WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEARCH=win64 timeout 300 wine "$exe" -cc -d </dev/null 2>"$scratch/wine.err") ||
    status=$?
  if [ "$status" -ne 0 ] || ! printf '%s\n' "$output" | tr -d '\r' | grep -qx 'frogs.d64;;;;;002;FEA7F886;F488B6F7'; then
    echo "wine exit status $status; its messages:" >&2
    cat "$scratch/wine.err" >&2
    printf '%s\n' "$output" >&2
    fail "quindle.exe from the zip did not dump examples/ under Wine"
  fi
  echo "checked $zip"
}

for kind in "${kinds[@]}"; do
  "make_$kind"
  if [ "$check" = 1 ]; then
    "check_$kind"
    if [ "$kind" = deb ]; then check_reproducible deb "$deb"; else check_reproducible zip "$zip"; fi
  fi
done
