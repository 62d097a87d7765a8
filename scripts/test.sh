#!/usr/bin/env bash
# Sets up everything on a Debian 12 machine, builds the module natively, as the 32-bit
# Windows DLL and with sanitizers, and runs every test: natively, under Wine against the
# real DLL, under AddressSanitizer/UndefinedBehaviorSanitizer, and a bounded fuzzing run,
# with the validator's exhaustive exploration of every host behaviour to a small depth on
# each build; builds the release package twice, compares the two, and tries it as a user
# gets it. Fails on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${ORV_FUZZ_SECONDS:-60}
fuzz_workers=${ORV_FUZZ_WORKERS:-$((jobs < 4 ? jobs : 4))}
explore_workers=${ORV_EXPLORE_WORKERS:-$((jobs < 16 ? jobs : 16))}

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
for n in 1 2; do
  scripts/package.sh --build-dir "build/package-$n" --dist "build/package-$n/dist" -j "$jobs"
done
cmp build/package-1/dist/SHA256SUMS build/package-2/dist/SHA256SUMS

step "The release package as a user gets it"
WINEPREFIX="$PWD/build/win32/wineprefix" scripts/check-package.sh build/package-1/dist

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
