#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz preset one after another for a bounded time in all
# (seconds, default 60) with a number of workers (default 1), each target from its seed
# corpus; new inputs go to a scratch corpus per target in the build tree, each worker's log
# to build/fuzz/logs/TARGET. Prints libFuzzer's final statistics and what the inputs
# covered, summed over the workers, but not its progress lines nor its recommended
# dictionary. Fails on any finding, after the other targets have run, and then leaves the
# failing input in build/fuzz/ as TARGET-crash-..., TARGET-timeout-... and the like.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
workers=${2:-1}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ && "$workers" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [WORKERS]" >&2
  exit 2
fi

# The targets: the name after orv_fuzz_, its seed corpus, and its share of the time. The
# time given is shared among the targets by these shares, each target getting at least a
# second: the relay, which drives the module itself, takes the larger part.
targets=(
  "relay fuzz/corpus 3"
  "options fuzz/corpus-options 1"
  "wav fuzz/corpus-wav 1"
  "timeline fuzz/corpus-timeline 1"
)

shares=0
for target in "${targets[@]}"; do
  read -r _ _ share <<<"$target"
  shares=$((shares + share))
done

# libFuzzer's output, line by line as it comes, without its per-input progress lines and
# its recommended dictionary.
quiet() {
  sed -u -e '/^###### Recommended dictionary/,/^###### End of recommended dictionary/d' \
         -e '/^#[0-9]*\t\(NEW\|REDUCE\|pulse\|RELOAD\) /d' -e '/^\tNEW_FUNC/d'
}

# Runs the target `name` for `time` seconds from `corpus`; then prints its summary line,
# each figure summed over the workers.
run_target() {
  local name=$1 corpus=$2 time=$3
  local work=$root/build/fuzz/corpus-work/$name logs=$root/build/fuzz/logs/$name
  mkdir -p "$work" "$logs"
  rm -f "$logs"/fuzz-*.log
  local fuzzer=("$root/build/fuzz/bin/orv_fuzz_$name" -max_total_time="$time"
                -print_final_stats=1 -artifact_prefix="$root/build/fuzz/$name-")
  local status=0
  echo "orv_fuzz_$name: ${time} s with $workers worker(s) from $corpus"
  if [ "$workers" -eq 1 ]; then
    "${fuzzer[@]}" "$work" "$root/$corpus" 2>&1 | tee "$logs/fuzz-0.log" | quiet || status=$?
  else
    # Each worker writes fuzz-N.log into the directory it runs in; libFuzzer copies each
    # log to its own output when the worker ends.
    (cd "$logs" && "${fuzzer[@]}" -jobs="$workers" -workers="$workers" "$work" "$root/$corpus") 2>&1 |
      quiet || status=$?
  fi
  # A worker's summary line, "orv_fuzz_NAME: 12 inputs, 3 steps, ...": each number is
  # summed over the workers at its place in the line.
  cat "$logs"/fuzz-*.log | awk -v name="orv_fuzz_$name:" -v workers="$workers" '
    $1 == name && $2 ~ /^[0-9]+$/ {
      n++
      for (i = 2; i <= NF; i++) { word[i] = $i; if ($i ~ /^[0-9]+$/) sum[i] += $i }
      fields = NF
    }
    END {
      if (n == 0) exit
      line = name " " n " worker(s) of " workers " finished clean:"
      for (i = 2; i <= fields; i++) line = line " " (word[i] ~ /^[0-9]+$/ ? sprintf("%.0f", sum[i]) : word[i])
      print line
    }'
  return "$status"
}

failed=0
for target in "${targets[@]}"; do
  read -r name corpus share <<<"$target"
  time=$((seconds * share / shares))
  run_target "$name" "$corpus" "$((time > 0 ? time : 1))" || failed=1
done
exit "$failed"
