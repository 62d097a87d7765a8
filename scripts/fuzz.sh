#!/usr/bin/env bash
# Runs the relay fuzzer of the fuzz preset for a bounded time (seconds, default 60) with a
# number of workers (default 1), each from the seed corpus in fuzz/corpus; new inputs go to
# a scratch corpus in the build tree, each worker's log to build/fuzz/logs. Prints
# libFuzzer's final statistics and what the inputs covered, summed over the workers, but
# not its progress lines nor its recommended dictionary. Fails on any violation, and then
# leaves the failing input in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
workers=${2:-1}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ && "$workers" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [WORKERS]" >&2
  exit 2
fi

work=$root/build/fuzz/corpus-work
logs=$root/build/fuzz/logs
mkdir -p "$work" "$logs"
rm -f "$logs"/fuzz-*.log

# libFuzzer's output, line by line as it comes, without its per-input progress lines and
# its recommended dictionary.
quiet() {
  sed -u -e '/^###### Recommended dictionary/,/^###### End of recommended dictionary/d' \
         -e '/^#[0-9]*\t\(NEW\|REDUCE\|pulse\|RELOAD\) /d' -e '/^\tNEW_FUNC/d'
}

fuzzer=("$root/build/fuzz/bin/orv_fuzz_relay" -max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$root/build/fuzz/")
status=0
if [ "$workers" -eq 1 ]; then
  "${fuzzer[@]}" "$work" "$root/fuzz/corpus" 2>&1 | tee "$logs/fuzz-0.log" | quiet || status=$?
else
  # Each worker writes fuzz-N.log into the directory it runs in; libFuzzer copies each log
  # to its own output when the worker ends.
  (cd "$logs" && "${fuzzer[@]}" -jobs="$workers" -workers="$workers" "$work" "$root/fuzz/corpus") 2>&1 |
    quiet || status=$?
fi

# Each figure of a worker's summary line is summed under the word after it.
cat "$logs"/fuzz-*.log | awk -v workers="$workers" '
  /^orv_fuzz_relay: [0-9]+ inputs/ {
    n++
    for (i = 2; i < NF; i++) if ($i ~ /^[0-9]+$/) { key = $(i + 1); sub(/,$/, "", key); sum[key] += $i }
  }
  END {
    if (n > 0) printf "orv_fuzz_relay: %d worker(s) of %d finished clean: %.0f inputs, %.0f steps, %.0f operations, %.0f callbacks into the host, %.0f script services calls with %.0f nested operations, %.0f bytes sent\n", n, workers, sum["inputs"], sum["steps"], sum["operations"], sum["callbacks"], sum["script"], sum["nested"], sum["bytes"]
  }'
exit "$status"
