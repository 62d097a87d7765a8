#!/usr/bin/env bash
# Builds the benchmarks natively and as the Windows program, runs them natively and on the
# real 32-bit DLL under Wine, the scaled cases also on the module held to SSE2, and prints
# one table: every case with the module's figure, its baseline and their ratio, natively and
# on the DLL, then whether each goal is met. Exits non-zero if a case failed (for example
# relayed wrong bytes), not when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/bench.sh [options]
  -f, --filter REGEX   only the cases whose key matches (see orv_benchmarks --list)
  -t, --time SECONDS   seconds of timed rounds per case (default 1.5)
      --quick          0.3 s per case: the whole table in about a minute
  -j, --jobs N         parallel build jobs (default: the number of processors)
  -h, --help           this text
The figures and each run's raw lines stay in build/bench/.
EOF
}

filter=""
seconds=1.5
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    -f|--filter) filter=${2:?--filter needs a regular expression}; shift 2 ;;
    -t|--time) seconds=${2:?--time needs seconds}; shift 2 ;;
    --quick) seconds=0.3; shift ;;
    -j|--jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

step() { printf '\n==== %s ====\n' "$*" >&2; }

step "Installing build dependencies"
scripts/install-deps.sh >&2

step "Building the benchmarks (native and win32 presets, Release)"
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target orv_benchmarks >&2
done

export WINEPREFIX="$PWD/build/win32/wineprefix"
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

out=build/bench
mkdir -p "$out"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
# run NAME COMMAND...: the benchmark's lines go to $out/NAME.tsv, its progress to the terminal.
run() {
  local name=$1
  shift
  step "Running $name"
  if ! "$@" --time "$seconds" ${filter:+--filter "$filter"} | tr -d '\r' >"$out/$name.tsv"; then
    status=1
  fi
}
run native build/native/bin/orv_benchmarks
run native-sse2 build/native/bin/orv_benchmarks --scaled --module build/native/bin/sse2/OrvaneRx2Tx.so
run dll build/win32/wine-run.sh build/win32/bin/orv_benchmarks.exe
run dll-sse2 build/win32/wine-run.sh build/win32/bin/orv_benchmarks.exe --scaled \
  --module build/win32/bin/sse2/OrvaneRx2Tx.dll
stop_wine
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# The goals: what they say, the keys of the figures they apply to, which figure, the bound,
# and what the processor must offer for the goal to apply.
goals=$(cat <<'EOF'
Cost per block, 4 and 64 B: at most 1.5 x the relay without queues	^perblock/(4|64):direct$	ratio	<=	1.5	-
Volume 1.0 from 1 KiB: at least 0.9 of the relay without queues	^relay/volume100/(1024|4096|16384|65536):direct$	ratio	>=	0.9	-
Volume 1.0 from 16 KiB: at least 0.9 of the fastest copy	^relay/volume100/(16384|65536):copy$	ratio	>=	0.9	-
Whole-stream mute from 16 KiB: at least 0.9 of the fastest zeroing	^relay/mute_all/(16384|65536):zero$	ratio	>=	0.9	-
Volume 0.5 on the SSE2 path: at least 2 x the plain formula (relay from 1 KiB, piece rules alone)	^(sse2:relay/(volume50|mute_ch1_volume50)/(1024|4096|16384|65536)|kernel/volume50/sse2):formula$	ratio	>=	2	-
Volume 0.5 with AVX2: at least 3 x the plain formula (relay from 1 KiB, piece rules alone)	^(relay/(volume50|mute_ch1_volume50)/(1024|4096|16384|65536)|kernel/volume50/avx2):formula$	ratio	>=	3	avx2
Bit-identical: every case relays the bytes the rules give (checked before timing)	errors	-	-	-	-
Flat from 10 to 1,000,000 queued blocks: at most 1.2 x the cost per block ten at a time	^queued/[0-9]+:q10$	ratio	<=	1.2	-
No heap allocation per block in steady state	^allocations/steady:count$	module	==	0	-
EOF
)

{
  printf '# OrvaneRx2Tx benchmarks, %s\n\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  avx2=no
  grep -qw avx2 /proc/cpuinfo && avx2=yes
  printf 'Machine: %s logical processors, x86-64, AVX2 %s, %s GiB memory; %s; GCC %s, MinGW-w64 GCC %s (i686); %s.  \n' \
    "$(nproc)" "$avx2" "$(awk '/MemTotal/ {printf "%d", $2 / 1048576}' /proc/meminfo)" \
    "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(g++ -dumpfullversion)" \
    "$(i686-w64-mingw32-g++-posix -dumpversion)" "$(wine --version)"
  printf 'Load average (1, 5, 15 min): %s at the start, %s at the end. %s s of rounds per case.  \n' \
    "$load_start" "$load_end" "$seconds"
  printf 'Each figure is the best round of three passes over all cases, the module and its baselines\n'
  printf 'timed in the same interleaved rounds. Ratio: the module'"'"'s figure over the baseline'"'"'s; for rates\n'
  printf 'higher is better, for costs per block lower.\n\n'
} >"$out/table.md"

printf '%s\n' "$goals" >"$out/goals.tsv"
for name in native native-sse2 dll dll-sse2; do
  build=${name%-sse2}
  kind=main
  [ "$name" != "$build" ] && kind=sse2
  awk -v build="$build" -v kind="$kind" 'BEGIN { OFS = "\t" } { print build, kind, $0 }' "$out/$name.tsv"
done >"$out/all.tsv"

awk -F'\t' -v goalsFile="$out/goals.tsv" '
function figure(value, unit) {
  if (value == "") return ""
  if (unit == "ns/block") return sprintf("%.1f", value)
  if (unit == "GiB/s") return sprintf(value < 10 ? "%.2f" : "%.1f", value)
  return sprintf("%g", value)
}
function cell(build, key,    b, r) {
  if (!((build, key) in modules)) return "| | | "
  b = figure(baselines[build, key], units[key])
  if (ways[build, key] != "-") b = b " " ways[build, key]
  r = ratios[build, key] == "-" ? "-" : sprintf("%.2f", ratios[build, key])
  return "| " figure(modules[build, key], units[key]) " | " b " | " r " "
}
function row(key) {
  printf "| %s | %s | %s %s%s|\n", labels[key], units[key], bases[key], cell("native", key), cell("dll", key)
}
# One goal on one build: "met", "NOT MET" or why it does not apply, with the worst figure.
function verdict(build, pattern, field, op, bound, needs,    i, key, value, worst, worstKey, found, bad) {
  if (pattern == "errors") {
    if (!(build in builds)) return "not measured"
    return errorCount[build] > 0 ? "NOT MET (" errorCount[build] " cases failed)" : "met"
  }
  if (needs == "avx2" && kernel[build] != "avx2") return "n/a (no AVX2)"
  found = 0
  for (i = 1; i <= n; ++i) {
    key = order[i]
    if (key !~ pattern || !((build, key) in modules)) continue
    value = field == "module" ? modules[build, key] : ratios[build, key]
    value += 0
    if (!found || (op == ">=" ? value < worst : value > worst)) { worst = value; worstKey = key }
    found = 1
  }
  if (!found) return "not measured"
  bad = op == ">=" ? worst < bound : op == "<=" ? worst > bound : worst != bound
  if (op == "==") return bad ? "NOT MET (" figure(worst, units[worstKey]) ": " labels[worstKey] ")" : "met"
  return sprintf("%s (worst %.2f%s)", bad ? "NOT MET" : "met", worst, bad ? ": " labels[worstKey] : "")
}
$3 == "info" { builds[$1] = 1; if ($4 == "widest-kernel") kernel[$1] = $5; next }
$3 == "error" {
  builds[$1] = 1; ++errorCount[$1]
  failures[++failureCount] = ($1 == "dll" ? "DLL" : "native") ($2 == "sse2" ? " (SSE2 path)" : "") ": " $4 ": " $5
  next
}
$3 == "result" {
  builds[$1] = 1
  key = $4; label = $5
  if ($2 == "sse2") { key = "sse2:" key; label = "SSE2 path: " label }
  if (!(key in labels)) { order[++n] = key; labels[key] = label; units[key] = $7; bases[key] = $8 }
  modules[$1, key] = $6; ways[$1, key] = $9; baselines[$1, key] = $10; ratios[$1, key] = $11
}
END {
  print "| Case | Unit | Baseline | Native: module | baseline | ratio | DLL under Wine: module | baseline | ratio |"
  print "|---|---|---|---|---|---|---|---|---|"
  for (i = 1; i <= n; ++i) {
    key = order[i]
    if (key ~ /^sse2:/) continue
    row(key)
    if (("sse2:" key) in labels) { row("sse2:" key); shown["sse2:" key] = 1 }
  }
  for (i = 1; i <= n; ++i) if (order[i] ~ /^sse2:/ && !(order[i] in shown)) row(order[i])
  print ""
  print "| Goal | Native | DLL under Wine |"
  print "|---|---|---|"
  while ((getline line < goalsFile) > 0) {
    split(line, g, "\t")
    printf "| %s | %s | %s |\n", g[1], verdict("native", g[2], g[3], g[4], g[5], g[6]), verdict("dll", g[2], g[3], g[4], g[5], g[6])
  }
  if (failureCount > 0) {
    print ""
    print "Failed cases:"
    for (i = 1; i <= failureCount; ++i) print "- " failures[i]
  }
}' "$out/all.tsv" >>"$out/table.md"
cat "$out/table.md"

exit "$status"
