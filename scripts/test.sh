#!/usr/bin/env bash
# Sets up everything on a Debian 12 machine, builds the module natively, as the 32-bit
# Windows DLL and with sanitizers, and runs every test: natively, under Wine against the
# real DLL, under AddressSanitizer/UndefinedBehaviorSanitizer, and a bounded fuzzing run,
# with the validator's exhaustive exploration of every host behaviour to a small depth on
# each build; builds the release package twice, the second time from the source archive
# of the first, compares the two, and tries it as a user gets it. Fails on the first
# failure. Runs from a git checkout and from an unpacked source archive alike.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/test.sh [options]
Installs what the builds need (Debian 12, apt-get), then builds and runs every test, in order:
  the format check (scripts/check-format.sh); the native build, its tests (ctest --preset
  native) and the exploration; the Windows DLL, its tests and the validator under Wine
  (ctest --preset win32); the release package, built twice and tried as a user gets it
  (scripts/package.sh, scripts/check-package.sh); the sanitizer build, its tests and the
  validator (ctest --preset sanitize); a bounded fuzzing run (scripts/fuzz.sh).
Options:
  -j, --jobs N   parallel build and test jobs (default: the number of processors)
  -h, --help     this text
Environment:
  ORV_FUZZ_SECONDS     seconds of the fuzzing run (default 60)
  ORV_FUZZ_WORKERS     fuzzing processes (default: the jobs, at most 4)
  ORV_EXPLORE_WORKERS  processes of the native and sanitizer explorations (default: the
                       jobs, at most 16)
EOF
}
usage_error() {
  echo "test.sh: $* (see scripts/test.sh --help)" >&2
  exit 2
}
# A whole number from 1 up, or the usage error that names where it came from.
count() {
  [[ "$2" =~ ^[1-9][0-9]{0,5}$ ]] || usage_error "$1 needs a whole number from 1 up, not '$2'"
  printf '%s' "$2"
}

jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    -j|--jobs) [ $# -ge 2 ] || usage_error "$1 needs a number"; jobs=$(count "$1" "$2"); shift 2 ;;
    --jobs=*) jobs=$(count --jobs "${1#*=}"); shift ;;
    -h|--help) usage; exit 0 ;;
    -*) usage_error "unknown option '$1'" ;;
    *) usage_error "takes no arguments, only options: '$1'" ;;
  esac
done
fuzz_seconds=$(count ORV_FUZZ_SECONDS "${ORV_FUZZ_SECONDS:-60}")
fuzz_workers=$(count ORV_FUZZ_WORKERS "${ORV_FUZZ_WORKERS:-$((jobs < 4 ? jobs : 4))}")
explore_workers=$(count ORV_EXPLORE_WORKERS "${ORV_EXPLORE_WORKERS:-$((jobs < 16 ? jobs : 16))}")

step() { printf '\n==== %s ====\n' "$*"; }

step "Installing build and test dependencies"
scripts/install-deps.sh

step "Every C++ source in the one format of .clang-format"
scripts/check-format.sh

stop_wine() { WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

step "Native build and tests"
cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

step "Exploration of every host behaviour to depth 6 from a freshly loaded module"
build/native/bin/orv-validate --explore --depth 6 --workers "$explore_workers" --quiet

step "32-bit Windows DLL and its tests under Wine"
cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32 -E validator_bounded

step "Validator on the real DLL under Wine"
build/win32/wine-run.sh build/win32/bin/orv-validate.exe --seed 1 --seeds 16 --ops 100000 --quiet
stop_wine

step "Exploration on the real DLL under Wine to depth 4 from a reset module"
build/win32/wine-run.sh build/win32/bin/orv-validate.exe --explore --depth 4 --quiet
stop_wine

step "Release package, built twice in two clean folders, the same bytes both times"
if source=$(scripts/package.sh --check-source 2>&1); then
  echo "The package of $source"
  scripts/package.sh --build-dir build/package-1 --dist build/package-1/dist -j "$jobs"
  # The second build runs in the source archive of the first, unpacked without .git.
  rm -rf build/package-src
  mkdir -p build/package-src
  tar -xzf build/package-1/dist/OrvaneRx2Tx-*-src.tar.gz -C build/package-src
  build/package-src/OrvaneRx2Tx-*/scripts/package.sh --build-dir build/package-2 \
    --dist build/package-2/dist -j "$jobs"
  cmp build/package-1/dist/SHA256SUMS build/package-2/dist/SHA256SUMS

  step "The release package as a user gets it"
  WINEPREFIX="$PWD/build/win32/wineprefix" scripts/check-package.sh build/package-1/dist
else
  echo "Skipped: ${source#package.sh: }"
fi

step "Native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs" -E validator_bounded

step "Validator under AddressSanitizer and UndefinedBehaviorSanitizer"
build/sanitize/bin/orv-validate --seed 1 --seeds 16 --ops 100000 --quiet

step "Exploration under AddressSanitizer and UndefinedBehaviorSanitizer to depth 5"
build/sanitize/bin/orv-validate --explore --depth 5 --workers "$explore_workers" --quiet

step "Validator plans of a seed alike from the GCC and the clang build"
build/native/bin/orv-validate --seed 7 --ops 20000 --write-input build/native/seed-7.input
build/sanitize/bin/orv-validate --seed 7 --ops 20000 --write-input build/sanitize/seed-7.input
cmp build/native/seed-7.input build/sanitize/seed-7.input

if [ -f fuzz/CMakeLists.txt ]; then
  step "Fuzzing for ${fuzz_seconds} s with ${fuzz_workers} worker(s) from the seed corpus"
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  scripts/fuzz.sh "$fuzz_seconds" "$fuzz_workers"
fi

step "All builds and tests passed"
