#!/usr/bin/env bash
# Tries the release package that scripts/package.sh wrote (to dist/, or the folder given) as
# a user gets it: checks SHA256SUMS, unpacks the zip into an empty folder outside the build
# tree and checks what it holds (exactly the package's files; the module's five undecorated
# exports, imports of Windows system DLLs only, ASLR and DEP; one version in the file names,
# the module, the simulator and the changelog; the module's debug information linked to
# it), then relays a WAV file through the packaged module with the packaged simulator under
# Wine, from that folder. Fails on the first fault.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dist=$(cd "${1:-dist}" && pwd)

export WINEPREFIX=${WINEPREFIX:-$root/build/package-check/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
objdump=i686-w64-mingw32-objdump

work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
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
grep -qx "$name/CMakeLists.txt" <<<"$entries" || fail "$name-src.tar.gz holds no CMakeLists.txt"
echo "$(wc -l <<<"$entries") entries, all in $name/"

step "Unpacking $zip into $work"
(cd "$work" && cmake -E tar xf "$dist/$zip")
package=$work/$name-win32
expected="CHANGELOG.md LICENSE OrvaneRx2Tx.dll OrvaneRx2Tx.dll.debug orv-simulator.exe
          third-party third-party/CLI11.txt third-party/mingw-w64.txt users-guide.md"
found=$(cd "$work" && find . -mindepth 1 | sort | tr '\n' ' ')
wanted=$(for f in $expected; do echo "./$name-win32/$f"; done | sort | tr '\n' ' ')
[ "$found" = "./$name-win32 $wanted" ] ||
  fail "the zip holds [$found], expected [./$name-win32 $wanted]"
(cd "$package" && ls -l)

step "The packaged module and its version"
cmake -DOBJDUMP="$objdump" -DMODULE="$package/OrvaneRx2Tx.dll" -P tests/check_dll_exports.cmake
cmake -DVERSION="$version" -DCHANGELOG="$package/CHANGELOG.md" \
      -DSIMULATOR="$package/orv-simulator.exe" -DEMULATOR=wine -DWINDRES=i686-w64-mingw32-windres \
      -DMODULE="$package/OrvaneRx2Tx.dll" -P tests/check_version.cmake
if "$objdump" -h "$package/OrvaneRx2Tx.dll" | grep -q ' \.debug_'; then
  fail "OrvaneRx2Tx.dll still carries debug sections"
fi
# An export's address, read through the module's debug link, names its source file as it
# lies in the source archive.
address=$(i686-w64-mingw32-nm "$package/OrvaneRx2Tx.dll.debug" |
          sed -n 's/^\([0-9a-f]*\) T _RegisterORVDLL@4$/0x\1/p')
line=$(i686-w64-mingw32-addr2line -e "$package/OrvaneRx2Tx.dll" "${address:-0}")
[[ "$line" =~ ^/$name/.+\.cpp:[0-9]+$ ]] ||
  fail "RegisterORVDLL at ${address:-?} reads as '$line' through the debug link"
echo "RegisterORVDLL at $address: $line"

step "Relaying a WAV file through the packaged module under Wine"
cd "$package"
wine orv-simulator.exe --duration 3 -o speech.wav -q >/dev/null
wine orv-simulator.exe speech.wav -o relayed.wav | tr -d '\r' | tee "$work/relay.log"
module=$(winepath -w "$package/OrvaneRx2Tx.dll" | tr -d '\r')
grep -qxF "Module: $module" "$work/relay.log" || fail "the simulator did not load $module"
cmp speech.wav relayed.wav || fail "the relayed stream differs from its input"
wine orv-simulator.exe speech.wav -o out.wav --at 1s volume 50 -q >/dev/null
# A WAV header, then 192,000 bytes a second: the first second is unchanged, the rest not.
header=$(($(stat -c %s speech.wav) - 3 * 192000))
cmp -n $((header + 192000)) speech.wav out.wav || fail "volume 50 changed the first second"
! cmp -s speech.wav out.wav || fail "volume 50 from 1 s changed nothing"
echo "relayed exactly through $module; volume 50 heard from 1 s"

echo
echo "The package $name is whole and works as a user gets it."
