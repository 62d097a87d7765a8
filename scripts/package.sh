#!/usr/bin/env bash
# Builds the release package of one commit and writes, to dist/:
#   OrvaneRx2Tx-VERSION-win32.zip   the module (stripped) with its debug information beside
#                                   it, the simulator, the user's guide (Markdown and HTML),
#                                   LICENSE.txt, CHANGELOG.md, the third-party notices
#   OrvaneRx2Tx-VERSION-src.tar.gz  the commit's sources, with SOURCES.sha256, which records
#                                   the commit, its time and every file's checksum
#   SHA256SUMS                      the checksums of both
# The commit is the checked-out one in a git checkout, and the recorded one in an unpacked
# source archive. The Windows build is made in a clean folder from the commit's files alone,
# so uncommitted changes are left out, and said so. The files' times are the commit's, so
# that every build of one commit gives the same bytes, from a checkout or from its archive.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$(pwd -P)

usage() {
  cat <<'EOF'
Usage: scripts/package.sh [options]
Builds the release package of the checked-out commit (in an unpacked source archive: of the
commit it records) and writes the zip, the source archive and SHA256SUMS.
  -b, --build-dir DIR  build folder, emptied first (default build/package in the
                       repository); refused if it holds anything but an earlier build
  -o, --dist DIR       where the three files go (default dist in the repository)
  -j, --jobs N         parallel build jobs, 1 to 9999 (default: the number of processors)
      --check-source   say which commit the package would be made of, or why none, and exit
  -h, --help           this text
Relative folders are taken from the folder the script is run in.
EOF
}
usage_error() {
  echo "package.sh: $* (see scripts/package.sh --help)" >&2
  exit 2
}
fail() {
  echo "package.sh: $*" >&2
  exit 1
}
# A folder named on the command line, made absolute from the caller's folder.
from_caller() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$caller" "$1" ;; esac; }

build=$root/build/package
build_option=--build-dir
dist=$root/dist
dist_option=--dist
jobs=$(nproc)
check_source=false
set_option() {
  case "$1" in
    -b|--build-dir) build=$(from_caller "$2") build_option=$1 ;;
    -o|--dist) dist=$(from_caller "$2") dist_option=$1 ;;
    -j|--jobs)
      [[ "$2" =~ ^[1-9][0-9]{0,3}$ ]] || usage_error "$1 needs a whole number from 1 to 9999, not '$2'"
      jobs=$2 ;;
  esac
}
while [ $# -gt 0 ]; do
  case "$1" in
    -b|--build-dir|-o|--dist|-j|--jobs)
      case "$1" in -j|--jobs) what="a number" ;; *) what="a folder" ;; esac
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage_error "$1 needs $what"; fi
      case "$2" in -*) usage_error "$1 needs $what, not the option '$2'" ;; esac
      set_option "$1" "$2"
      shift 2 ;;
    --build-dir=*|--dist=*|--jobs=*)
      [ -n "${1#*=}" ] || usage_error "${1%%=*} needs a value"
      set_option "${1%%=*}" "${1#*=}"
      shift ;;
    --check-source) check_source=true; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) usage_error "unknown option '$1'" ;;
    *) usage_error "takes no arguments, only options: '$1'" ;;
  esac
done

# The output folder and the build folder are checked before anything is built. The build
# folder is emptied only if it is new, empty or one of this script's.
existing=$dist
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
if [ "$existing" = "$dist" ] && [ ! -d "$dist" ]; then
  usage_error "$dist_option $dist is a file, not a folder"
elif [ ! -d "$existing" ]; then
  usage_error "$dist_option $dist: $existing is a file, not a folder"
fi
if ! probe=$(mktemp -d "$existing/.package.XXXXXX" 2>/dev/null); then
  usage_error "$dist_option $dist cannot be written"
fi
rmdir "$probe"
if [ -e "$build" ] && ! { [ -d "$build" ] && { [ -e "$build/.orv-package" ] ||
                                                [ -z "$(ls -A "$build")" ]; }; }; then
  usage_error "$build_option $build is neither empty nor a package build folder; name another"
fi

# Where the package's sources come from: the checked-out commit of this repository, or the
# commit that the unpacked source archive records in SOURCES.sha256.
manifest=SOURCES.sha256
if top=$(git rev-parse --show-toplevel 2>/dev/null) && [ "$(cd "$top" && pwd -P)" = "$root" ] &&
   commit=$(git rev-parse --verify --quiet 'HEAD^{commit}'); then
  from_checkout=true
  origin="the git checkout $root"
  epoch=$(git log -1 --format=%ct "$commit")
elif [ -f "$manifest" ]; then
  from_checkout=false
  origin="the source archive unpacked in $root"
  commit=$(sed -n 's/^# commit \([0-9a-f]\{40\}\)$/\1/p' "$manifest")
  epoch=$(sed -n 's/^# time \([0-9]\{1,\}\)$/\1/p' "$manifest")
  [ -n "$commit" ] && [ -n "$epoch" ] || fail "$root/$manifest records no commit and time"
  if ! checked=$(sha256sum --check --quiet --strict "$manifest" 2>&1); then
    fail "$root differs from commit $commit as its source archive recorded it" \
         "($(head -n 1 <<<"$checked")); the package is made of that commit's files only"
  fi
else
  fail "$root is neither a git checkout with a commit nor an unpacked source archive" \
       "of the package (no $manifest); the package is made of a commit"
fi
if $check_source; then
  echo "commit $commit of $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'), from $origin"
  exit 0
fi

# The build folder, emptied.
rm -rf "$build"
mkdir -p "$build/src" 2>/dev/null || usage_error "$build_option $build cannot be made"
build=$(cd "$build" && pwd -P)
touch "$build/.orv-package"
src=$build/src

# The outputs are made in a staging folder inside the output folder, so that each appears
# there whole; a folder this run makes for them goes again if the run fails. An interrupt
# cleans up as any other exit does.
made=
if [ ! -e "$dist" ]; then
  made=$dist
  while [ ! -e "$(dirname "$made")" ]; do made=$(dirname "$made"); done
fi
staging=
finished=false
cleanup() {
  [ -z "$staging" ] || rm -rf "$staging"
  $finished || [ -z "$made" ] || rm -rf "$made"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! mkdir -p "$dist" 2>/dev/null || ! staging=$(mktemp -d "$dist/.package.XXXXXX" 2>/dev/null); then
  usage_error "$dist_option $dist cannot be written"
fi

step() { printf '\n==== %s ====\n' "$*" >&2; }

step "Installing build dependencies"
scripts/install-deps.sh >&2

if $from_checkout && [ -n "$(git status --porcelain)" ]; then
  echo "package.sh: warning: the working tree has uncommitted changes; they are not in the" \
       "package, which holds commit $commit only" >&2
fi

# Every time stamp in the archives is the commit's time; the zip's are local times, hence UTC.
SOURCE_DATE_EPOCH=$epoch
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C

step "The sources of commit $commit, from $origin"
if $from_checkout; then
  git archive --format=tar "$commit" | tar -x -C "$src"
  [ ! -e "$src/$manifest" ] || fail "commit $commit holds a $manifest of its own"
else
  sed -n 's/^[0-9a-f]\{64\}  //p' "$manifest" |
    tar -c -C "$root" --verbatim-files-from --files-from=- -f - | tar -x -C "$src"
fi
if link=$(find "$src" -type l -print -quit) && [ -n "$link" ]; then
  fail "the sources hold a symbolic link, ${link#"$src"/}; the source archive takes files only"
fi
# Modes as git knows them, whatever the umask: folders and programs 0755, other files 0644.
find "$src" -type d -exec chmod 0755 {} +
find "$src" -type f -perm -u+x -exec chmod 0755 {} +
find "$src" -type f ! -perm -u+x -exec chmod 0644 {} +
files=$(cd "$src" && find . -type f -printf '%P\n' | sort)
if grep -q '\\' <<<"$files"; then
  fail "the sources hold a file name with a backslash; SOURCES.sha256 cannot name it"
fi
{
  echo "# The sources of OrvaneRx2Tx as of commit $commit," \
       "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC')."
  echo "# scripts/package.sh builds the release package of that commit from them;"
  echo "# 'sha256sum -c $manifest' checks that they are unchanged."
  echo "# commit $commit"
  echo "# time $epoch"
  (cd "$src" && tr '\n' '\0' <<<"$files" | xargs -0 sha256sum --)
} >"$build/$manifest"
mv "$build/$manifest" "$src/$manifest"

step "Building the Windows module and simulator (Release)"
cmake -S "$src" -B "$build/win32" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=OFF >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/win32/CPackConfig.cmake")
[ -n "$version" ] || fail "$build/win32/CPackConfig.cmake names no package version"
name=OrvaneRx2Tx-$version
# The source archive holds the sources under OrvaneRx2Tx-VERSION/, in sorted order, with the
# commit's time and owner 0; it is made before the build, from the sources alone.
tar -c -C "$build" --format=gnu --sort=name --mtime="@$epoch" --owner=0 --group=0 \
    --numeric-owner --transform="s,^src,$name," -f - src |
  gzip -9 -n >"$build/$name-src.tar.gz"
cmake --build "$build/win32" -j "$jobs" >/dev/null

step "Packing $name"
# Under fakeroot every entry of the zip is owned by user and group 0, whoever builds.
(cd "$build/win32" && fakeroot cpack -B "$build/cpack" >/dev/null)

# Each file appears in dist whole, the checksums last.
mv "$build/cpack/$name-win32.zip" "$build/$name-src.tar.gz" "$staging/"
(cd "$staging" && sha256sum "$name-win32.zip" "$name-src.tar.gz" >SHA256SUMS)
mv -f "$staging/$name-win32.zip" "$staging/$name-src.tar.gz" "$staging/SHA256SUMS" "$dist/"
finished=true

step "Written to $dist"
(cd "$dist" && ls -l "$name-win32.zip" "$name-src.tar.gz" SHA256SUMS && cat SHA256SUMS)
