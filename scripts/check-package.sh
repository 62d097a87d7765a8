#!/usr/bin/env bash
# Tries the release package that scripts/package.sh wrote (to dist/, or the folder given) as
# a user gets it: checks SHA256SUMS and the source archive (every file of the commit it
# records, unchanged), unpacks the zip into an empty folder outside the build tree whose
# name has spaces and letters beyond ASCII, and checks what it holds: exactly the package's
# files; text files that Notepad shows (CR LF, UTF-8 marked) and the guide's HTML page
# whole and self-contained; the module's five undecorated exports, imports of Windows system
# DLLs only, ASLR and DEP; one version in the file names, the version resources of the
# module and the simulator, the simulator's --version and the changelog; each export read
# through the module's debug link as a line of a file of the source archive. Then, from that
# folder, it runs the guide's example word for word under Wine and relays a WAV file through
# the packaged module. Fails on the first fault.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
case "${1:-}" in
  -h|--help)
    echo "Usage: scripts/check-package.sh [DIST]  (the folder package.sh wrote; default dist)"
    exit 0 ;;
  -*) echo "check-package.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "check-package.sh: takes one folder, not $#" >&2; exit 2; }
dist=${1:-$root/dist}
case "$dist" in /*) ;; *) dist=$caller/$dist ;; esac
[ -d "$dist" ] || { echo "check-package.sh: $dist is no folder" >&2; exit 2; }
dist=$(cd "$dist" && pwd)

export WINEPREFIX=${WINEPREFIX:-$root/build/package-check/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
objdump=i686-w64-mingw32-objdump
# A new Wine prefix is made first, quietly, so that Wine's lines about making it never reach
# the programs' output.
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1
fi

work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
  echo "check-package.sh: $*" >&2
  exit 1
}
step() { printf '\n==== %s ====\n' "$*"; }

step "Checksums in $dist"
(cd "$dist" && sha256sum -c SHA256SUMS)
zip=$(sed -n 's/^[0-9a-f]\{64\}  \(OrvaneRx2Tx-[0-9.]*-win32\.zip\)$/\1/p' "$dist/SHA256SUMS")
[ -n "$zip" ] || fail "SHA256SUMS names no OrvaneRx2Tx-VERSION-win32.zip"
version=${zip#OrvaneRx2Tx-}
version=${version%-win32.zip}
name=OrvaneRx2Tx-$version
[ "$(wc -l <"$dist/SHA256SUMS")" -eq 2 ] && grep -q "  $name-src\.tar\.gz$" "$dist/SHA256SUMS" ||
  fail "SHA256SUMS should name $zip and $name-src.tar.gz, and nothing else"

step "Source archive $name-src.tar.gz"
entries=$(tar -tzf "$dist/$name-src.tar.gz")
if grep -v "^$name/" <<<"$entries" | grep -q .; then
  fail "$name-src.tar.gz holds entries outside $name/"
fi
mkdir "$work/src"
tar -xzf "$dist/$name-src.tar.gz" -C "$work/src"
sources=$work/src/$name
[ -f "$sources/CMakeLists.txt" ] || fail "$name-src.tar.gz holds no CMakeLists.txt"
[ -f "$sources/SOURCES.sha256" ] || fail "$name-src.tar.gz holds no SOURCES.sha256"
grep -qx '# commit [0-9a-f]\{40\}' "$sources/SOURCES.sha256" &&
  grep -qx '# time [0-9]\{1,\}' "$sources/SOURCES.sha256" ||
  fail "SOURCES.sha256 records no commit and time"
(cd "$sources" && sha256sum --check --quiet --strict SOURCES.sha256) ||
  fail "the source archive's files differ from SOURCES.sha256"
listed=$(sed -n 's/^[0-9a-f]\{64\}  //p' "$sources/SOURCES.sha256" | sort)
held=$(cd "$sources" && find . -type f ! -path ./SOURCES.sha256 -printf '%P\n' | sort)
[ "$listed" = "$held" ] || fail "SOURCES.sha256 does not name exactly the archive's files"
echo "$(wc -l <<<"$held") files of $(sed -n 's/^# commit //p' "$sources/SOURCES.sha256")" \
     "in $name/, each as SOURCES.sha256 records it"

# The folder a Windows user might unpack into: spaces and letters beyond ASCII in its name.
unpacked="$work/Prüfstand Ärger ö"
step "Unpacking $zip into $unpacked"
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$dist/$zip")
package=$unpacked/$name-win32
expected="CHANGELOG.md LICENSE.txt OrvaneRx2Tx.dll OrvaneRx2Tx.dll.debug orv-simulator.exe
          third-party third-party/CLI11.txt third-party/mingw-w64.txt users-guide.html
          users-guide.md"
found=$(cd "$unpacked" && find . -mindepth 1 | sort | tr '\n' ' ')
wanted=$(for f in $expected; do echo "./$name-win32/$f"; done | sort | tr '\n' ' ')
[ "$found" = "./$name-win32 $wanted" ] ||
  fail "the zip holds [$found], expected [./$name-win32 $wanted]"
(cd "$package" && ls -l . third-party)

step "Text files as Notepad shows them, and the guide as a page for a browser"
texts=$(cd "$package" && find . -type f ! -name '*.dll' ! -name '*.exe' ! -name '*.debug' \
         -printf '%P\n' | sort)
while read -r text; do
  file=$package/$text
  [ "$(grep -c $'\r$' "$file")" -eq "$(wc -l <"$file")" ] &&
    [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
    fail "$text has a line that does not end in CR LF"
  iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || fail "$text is not UTF-8"
  if [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ]; then
    tail -c +4 "$file" | LC_ALL=C grep -qP '[^\x00-\x7F]' ||
      fail "$text is ASCII but starts with a UTF-8 byte order mark"
    echo "$text: CR LF, UTF-8 with byte order mark"
  else
    ! LC_ALL=C grep -qP '[^\x00-\x7F]' "$file" ||
      fail "$text goes beyond ASCII without a UTF-8 byte order mark"
    echo "$text: CR LF, ASCII"
  fi
done <<<"$texts"
# A text file of the zip as its source holds it: without the CRs and the byte order mark.
as_source() { tr -d '\r' <"$1" | sed '1s/^\xEF\xBB\xBF//'; }
as_source "$package/users-guide.md" | cmp -s - "$sources/docs/users-guide.md" ||
  fail "users-guide.md is not the source archive's docs/users-guide.md"
as_source "$package/CHANGELOG.md" | cmp -s - "$sources/CHANGELOG.md" ||
  fail "CHANGELOG.md is not the source archive's CHANGELOG.md"
as_source "$package/LICENSE.txt" | cmp -s - "$sources/LICENSE" ||
  fail "LICENSE.txt is not the source archive's LICENSE"
html=$package/users-guide.html
grep -qi '<meta charset="utf-8">' "$html" || fail "users-guide.html names no character set"
if grep -Eqi '<script|<link|<iframe|<img|@import|url\(|(src|href)="[a-z]+:|(src|href)="//' "$html"; then
  fail "users-guide.html loads something from elsewhere"
fi
# Every heading and table of the guide is on the page, outside its code blocks.
headings=$(awk '/^```/ { code = !code } !code && /^#+ / { n++ } END { print n + 0 }' \
               "$sources/docs/users-guide.md")
tables=$(awk '/^```/ { code = !code } !code && /^\|[- |]*\|$/ { n++ } END { print n + 0 }' \
             "$sources/docs/users-guide.md")
[ "$(grep -c '<h[1-6][ >]' "$html")" -eq "$headings" ] ||
  fail "users-guide.html shows $(grep -c '<h[1-6][ >]' "$html") headings, the guide has $headings"
[ "$(grep -c '<table>' "$html")" -eq "$tables" ] ||
  fail "users-guide.html shows $(grep -c '<table>' "$html") tables, the guide has $tables"
echo "users-guide.html: $headings headings and $tables tables, nothing loaded from elsewhere"
# The guide tells how to check SHA256SUMS on Windows and Linux, and in which binary each
# third-party library is.
for said in "certutil -hashfile" "Get-FileHash" "sha256sum -c SHA256SUMS"; do
  grep -qF "$said" "$sources/docs/users-guide.md" || fail "the guide does not say '$said'"
done
for notice in "$package"/third-party/*.txt; do
  row=$(grep -F "\`third-party/$(basename "$notice")\`" "$sources/docs/users-guide.md") ||
    fail "the guide's table does not name third-party/$(basename "$notice")"
  grep -qE '`(OrvaneRx2Tx\.dll|orv-simulator\.exe)`' <<<"$row" ||
    fail "the guide does not say which binary third-party/$(basename "$notice") is in"
done

step "The packaged module and its version"
cmake -DOBJDUMP="$objdump" -DMODULE="$package/OrvaneRx2Tx.dll" -P tests/check_dll_exports.cmake
cmake -DVERSION="$version" -DCHANGELOG="$package/CHANGELOG.md" \
      -DSIMULATOR="$package/orv-simulator.exe" -DEMULATOR=wine -DWINDRES=i686-w64-mingw32-windres \
      -DMODULE="$package/OrvaneRx2Tx.dll" -P tests/check_version.cmake
for binary in OrvaneRx2Tx.dll orv-simulator.exe; do
  if "$objdump" -h "$package/$binary" | grep -q ' \.debug_'; then
    fail "$binary still carries debug sections"
  fi
done

step "Every export read through the module's debug link"
# The export table as the loader reads it: image base, the address of each ordinal, and the
# ordinal of each name.
dump=$("$objdump" -p "$package/OrvaneRx2Tx.dll")
base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-f]*\)$/\1/p' <<<"$dump")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { exit }
               on { gsub(/[][]/, " "); print $1, $2 }' <<<"$dump")
[ "$(wc -l <<<"$exports")" -eq 5 ] || fail "the module names not five exports: $exports"
archived=$(cd "$sources" && find . -type f -printf "/$name/%P\n")
while read -r ordinal export; do
  rva=$(awk -v n="$ordinal" '/ Export RVA$/ { gsub(/[][]/, " "); if ($1 == n) print $4 }' \
            <<<"$dump")
  [ -n "$rva" ] || fail "no address for the export $export"
  address=$(printf '0x%x' $((0x$base + 0x$rva)))
  # Innermost first: each function inlined at the address with its line, then the one it
  # was inlined into, up to the export's own.
  read_as=$(i686-w64-mingw32-addr2line -f -i -e "$package/OrvaneRx2Tx.dll" "$address")
  if [ "$read_as" = $'??\n??:0' ]; then
    # Data has no line of code: its symbol names the line of its definition.
    read_as=$(i686-w64-mingw32-nm -l "$package/OrvaneRx2Tx.dll.debug" |
              awk -v a="${address#0x}" -v s="_$export" '$1 == a && $3 == s { print s; print $4 }')
  fi
  function=$(awk 'NR % 2 == 1 { f = $0 } END { print f }' <<<"$read_as")
  [[ "$function" =~ ^_?$export(@[0-9]+)?$ ]] ||
    fail "$export at $address reads as the function '$function': $read_as"
  locations=$(awk 'NR % 2 == 0' <<<"$read_as")
  while read -r location; do
    grep -qxF "${location%:*}" <<<"$archived" && [[ "${location##*:}" =~ ^[1-9][0-9]*$ ]] ||
      fail "$export at $address reads as '$location', no line of a file of the source archive"
  done <<<"$locations"
  echo "$export at $address: $(paste -sd ' ' <<<"$locations" | sed 's/ /, inlined in /g')"
done <<<"$exports"

step "The guide's example, word for word, under Wine in $package"
cd "$package"
wine orv-simulator.exe --duration 2 -o speech.wav -q >/dev/null
# The guide's section on the simulator: its one command, then the output it shows.
simulator_section=$(tr -d '\r' <users-guide.md | sed -n '/^## The simulator on Windows$/,$p')
example=$(awk '/^```bat$/ { on = 1; next } /^```/ { if (on) exit } on' <<<"$simulator_section")
[ "$(wc -l <<<"$example")" -eq 1 ] && [ -n "$example" ] ||
  fail "the guide's simulator section has not one example command: $example"
echo "> $example"
wine cmd /c "$example" | tr -d '\r' | tee "$work/example.log"
module=$(winepath -w "$package/OrvaneRx2Tx.dll" | tr -d '\r')
grep -qxF "Module: $module" "$work/example.log" || fail "the simulator did not load $module"
# The output the guide shows after the example, from its line of the input on (its module
# line names the folder of the guide's reader).
shown=$(awk '/^```bat$/ { state = 1; next }
             state == 1 && /^```$/ { state = 2; next }
             state == 2 && /^```$/ { state = 3; next }
             state == 3 && /^```$/ { exit }
             state == 3 && /^Input:/ { on = 1 }
             state == 3 && on' <<<"$simulator_section")
diff <(sed -n '/^Input:/,$p' "$work/example.log") - <<<"$shown" ||
  fail "the example's output differs from what the guide shows"
echo "the example's output is the guide's"

step "Relaying a WAV file through the packaged module under Wine"
wine orv-simulator.exe speech.wav -o relayed.wav -q >/dev/null
cmp speech.wav relayed.wav || fail "the relayed stream differs from its input"
# A WAV header, then 192,000 bytes a second: the first second is unchanged, the rest not.
header=$(($(stat -c %s speech.wav) - 2 * 192000))
cmp -n $((header + 192000)) speech.wav out.wav || fail "volume 50 changed the first second"
! cmp -s speech.wav out.wav || fail "volume 50 from 1 s changed nothing"
echo "relayed exactly through $module; volume 50 heard from 1 s"

echo
echo "The package $name is whole and works as a user gets it."
