#!/usr/bin/env bash
# Builds the benchmarks natively and as the Windows program, runs them natively and on the
# real 32-bit DLL under Wine, the scaled cases also on the module held to SSE2, and has the
# benchmark program join the runs into one table with the goals and their verdicts. With
# --compare REV, builds the module of git revision REV apart and measures this tree's module
# against it in the same runs instead. Exits non-zero if a case failed (for example relayed
# wrong bytes), not when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/bench.sh [options]
  -c, --compare REV    measure this tree's module against the module of git revision REV
                       (built in build/bench/rev-COMMIT/), both in the same rounds, natively
                       and on the DLL; --compare HEAD shows the spread from run to run
  -f, --filter REGEX   only the cases whose key matches (see orv_benchmarks --list)
  -t, --time SECONDS   seconds of timed rounds per case (default 1.5)
      --quick          0.3 s per case: the whole table in about a minute
  -j, --jobs N         parallel build jobs (default: the number of processors)
  -h, --help           this text
The table and each run's raw lines stay in build/bench/.
EOF
}

compare=""
filter=""
seconds=1.5
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    -c|--compare) compare=${2:?--compare needs a git revision}; shift 2 ;;
    -f|--filter) filter=${2:?--filter needs a regular expression}; shift 2 ;;
    -t|--time) seconds=${2:?--time needs seconds}; shift 2 ;;
    --quick) seconds=0.3; shift ;;
    -j|--jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

step() { printf '\n==== %s ====\n' "$*" >&2; }

out=build/bench
if [ -n "$compare" ]; then
  if ! commit=$(git rev-parse --verify --quiet "$compare^{commit}"); then
    echo "bench.sh: $compare is no git revision of this repository" >&2
    exit 2
  fi
  rev=$out/rev-${commit:0:12}
fi

step "Installing build dependencies"
scripts/install-deps.sh >&2

step "Building the benchmarks (native and win32 presets, Release)"
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target orv_benchmarks >&2
done

sse2=yes
if [ -n "$compare" ]; then
  step "Building the module of $compare ($commit) in $rev"
  if [ ! -d "$rev" ]; then
    rm -rf "$rev.part"
    mkdir -p "$rev.part"
    git archive "$commit" | tar -x -C "$rev.part"
    mv "$rev.part" "$rev"
  fi
  for preset in native win32; do
    (cd "$rev" && cmake --preset "$preset" -DORV_BUILD_TESTS=OFF -DORV_BUILD_TOOLS=OFF >/dev/null)
    (cd "$rev" && cmake --build --preset "$preset" -j "$jobs" --target OrvaneRx2Tx >&2)
    # A revision from before the module held to SSE2 has no SSE2 path to compare.
    targets=$(cd "$rev" && cmake --build --preset "$preset" --target help)
    if grep -qw OrvaneRx2Tx_sse2 <<<"$targets"; then
      (cd "$rev" && cmake --build --preset "$preset" -j "$jobs" --target OrvaneRx2Tx_sse2 >&2)
    else
      sse2=no
    fi
  done
fi

export WINEPREFIX="$PWD/build/win32/wineprefix"
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

mkdir -p "$out"
status=0
files=()
# run NAME COMMAND...: the benchmark's lines go to $out/NAME.tsv, its progress to the terminal.
run() {
  local name=$1
  shift
  step "Running $name"
  files+=("$out/$name.tsv")
  if ! "$@" --time "$seconds" ${filter:+--filter "$filter"} | tr -d '\r' >"$out/$name.tsv"; then
    status=1
  fi
}
native=(build/native/bin/orv_benchmarks)
dll=(build/win32/wine-run.sh build/win32/bin/orv_benchmarks.exe)
if [ -z "$compare" ]; then
  table=$out/table.md
  run native "${native[@]}"
  run native-sse2 "${native[@]}" --scaled --sse2-path --module build/native/bin/sse2/OrvaneRx2Tx.so
  run dll "${dll[@]}"
  run dll-sse2 "${dll[@]}" --scaled --sse2-path --module build/win32/bin/sse2/OrvaneRx2Tx.dll
else
  table=$out/compare-${commit:0:12}.md
  run compare-native "${native[@]}" --compare-module "$rev/build/native/bin/OrvaneRx2Tx.so"
  if [ "$sse2" = yes ]; then
    run compare-native-sse2 "${native[@]}" --scaled --sse2-path \
      --module build/native/bin/sse2/OrvaneRx2Tx.so \
      --compare-module "$rev/build/native/bin/sse2/OrvaneRx2Tx.so"
  fi
  run compare-dll "${dll[@]}" --compare-module "$rev/build/win32/bin/OrvaneRx2Tx.dll"
  if [ "$sse2" = yes ]; then
    run compare-dll-sse2 "${dll[@]}" --scaled --sse2-path \
      --module build/win32/bin/sse2/OrvaneRx2Tx.dll \
      --compare-module "$rev/build/win32/bin/sse2/OrvaneRx2Tx.dll"
  fi
fi
stop_wine

# The table exits 1 when a case failed, 2 when it cannot read the runs' lines.
verdict=0
"${native[@]}" --table "${files[@]}" >"$table.part" || verdict=$?
if [ "$verdict" -ge 2 ]; then
  rm -f "$table.part"
  exit 2
fi
mv "$table.part" "$table"
cat "$table"
[ "$verdict" -eq 0 ] || status=1
exit "$status"
