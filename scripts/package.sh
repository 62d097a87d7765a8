#!/usr/bin/env bash
# Builds the release package of the checked-out commit and writes, to dist/:
#   OrvaneRx2Tx-VERSION-win32.zip   the module (stripped) with its debug information beside
#                                   it, the simulator, the user's guide, LICENSE, CHANGELOG.md
#   OrvaneRx2Tx-VERSION-src.tar.gz  the commit's sources
#   SHA256SUMS                      the checksums of both
# The Windows build is made in a clean folder from the source archive itself, so the package
# holds exactly the commit; uncommitted changes are left out, and said so. The files' times
# are the commit's, so that every build of one commit gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  cat <<'EOF'
Usage: scripts/package.sh [options]
  -b, --build-dir DIR  build folder, emptied first (default build/package)
  -o, --dist DIR       where the three files go (default dist)
  -j, --jobs N         parallel build jobs (default: the number of processors)
  -h, --help           this text
EOF
}

build=build/package
dist=dist
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    -b|--build-dir) build=${2:?--build-dir needs a folder}; shift 2 ;;
    -o|--dist) dist=${2:?--dist needs a folder}; shift 2 ;;
    -j|--jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "package.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

step() { printf '\n==== %s ====\n' "$*" >&2; }

step "Installing build dependencies"
scripts/install-deps.sh >&2

if ! commit=$(git rev-parse --verify --quiet HEAD); then
  echo "package.sh: $root is not a git checkout with a commit; the package is made of a commit" >&2
  exit 1
fi
if [ -n "$(git status --porcelain)" ]; then
  echo "package.sh: warning: the working tree has uncommitted changes; they are not in the" \
       "package, which holds commit $commit only" >&2
fi

# Every time stamp in the archives is the commit's time; the zip's are local times, hence UTC.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C

# The build folder is emptied only if it is new, empty or one of this script's.
if [ -e "$build" ] && ! { [ -d "$build" ] && { [ -e "$build/.orv-package" ] ||
                                                [ -z "$(ls -A "$build")" ]; }; }; then
  echo "package.sh: $build is neither empty nor a package build folder; name another" >&2
  exit 2
fi
rm -rf "$build"
mkdir -p "$build/src"
build=$(cd "$build" && pwd)
touch "$build/.orv-package"
git archive --format=tar "$commit" | tar -x -C "$build/src"

step "Building the Windows module and simulator (Release) from commit $commit"
cmake -S "$build/src" -B "$build/win32" -DCMAKE_TOOLCHAIN_FILE="$build/src/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build/win32" -j "$jobs" >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/win32/CPackConfig.cmake")
if [ -z "$version" ]; then
  echo "package.sh: $build/win32/CPackConfig.cmake names no package version" >&2
  exit 1
fi
name=OrvaneRx2Tx-$version

step "Packing $name"
# Under fakeroot every entry of the zip is owned by user and group 0, whoever builds.
(cd "$build/win32" && fakeroot cpack -B "$build/cpack" >/dev/null)
git archive --format=tar --prefix="$name/" "$commit" | gzip -9 -n >"$build/$name-src.tar.gz"

# Each file appears in dist whole, the checksums last.
mkdir -p "$dist"
staging=$(mktemp -d "$dist/.package.XXXXXX")
trap 'rm -rf "$staging"' EXIT
mv "$build/cpack/$name-win32.zip" "$build/$name-src.tar.gz" "$staging/"
(cd "$staging" && sha256sum "$name-win32.zip" "$name-src.tar.gz" >SHA256SUMS)
mv -f "$staging/$name-win32.zip" "$staging/$name-src.tar.gz" "$staging/SHA256SUMS" "$dist/"

step "Written to $dist"
(cd "$dist" && ls -l "$name-win32.zip" "$name-src.tar.gz" SHA256SUMS && cat SHA256SUMS)
