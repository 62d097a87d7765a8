#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz preset one after the other for a bounded time in all
# (seconds, default 60, shared among the targets) with a number of workers each (default 1),
# each from its seed corpus; new inputs go to a scratch corpus per target in the build tree,
# each worker's log to build/fuzz/logs/TARGET. Prints libFuzzer's final statistics and what
# the inputs covered, summed over the workers, but not its progress lines nor its
# recommended dictionary. Fails on any violation, and then leaves the failing input in
# build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
workers=${2:-1}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ && "$workers" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [WORKERS]" >&2
  exit 2
fi

# Each target with its seed corpus.
targets=(
  "orv_fuzz_relay fuzz/corpus"
  "orv_fuzz_wav fuzz/corpus-wav"
  "orv_fuzz_timeline fuzz/corpus-timeline"
)
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1

# libFuzzer's output, line by line as it comes, without its per-input progress lines and
# its recommended dictionary.
quiet() {
  sed -u -e '/^###### Recommended dictionary/,/^###### End of recommended dictionary/d' \
         -e '/^#[0-9]*\t\(NEW\|REDUCE\|pulse\|RELOAD\) /d' -e '/^\tNEW_FUNC/d'
}

# The summary lines of `target` in its logs ("TARGET: N inputs, M word ..."), each figure
# summed over the workers under the words after it.
summary() {
  local target=$1 logs=$2
  cat "$logs"/fuzz-*.log | awk -v target="$target" -v workers="$workers" '
    index($0, target ": ") == 1 && $2 ~ /^[0-9]+$/ && $3 == "inputs," {
      n++
      for (i = 2; i <= NF; i++) { word[i] = $i; if ($i ~ /^[0-9]+$/) sum[i] += $i }
      fields = NF
    }
    END {
      if (n == 0) exit
      line = ""
      for (i = 2; i <= fields; i++) line = line " " (i in sum ? sprintf("%.0f", sum[i]) : word[i])
      printf "%s: %d worker(s) of %d finished clean:%s\n", target, n, workers, line
    }'
}

status=0
for entry in "${targets[@]}"; do
  read -r target corpus <<<"$entry"
  work=$root/build/fuzz/corpus-work/$target
  logs=$root/build/fuzz/logs/$target
  mkdir -p "$work" "$logs"
  rm -f "$logs"/fuzz-*.log
  fuzzer=("$root/build/fuzz/bin/$target" -max_total_time="$share" -print_final_stats=1
          -artifact_prefix="$root/build/fuzz/")
  echo "$target: ${share} s from $corpus"
  if [ "$workers" -eq 1 ]; then
    "${fuzzer[@]}" "$work" "$root/$corpus" 2>&1 | tee "$logs/fuzz-0.log" | quiet || status=$?
  else
    # Each worker writes fuzz-N.log into the directory it runs in; libFuzzer copies each log
    # to its own output when the worker ends.
    (cd "$logs" && "${fuzzer[@]}" -jobs="$workers" -workers="$workers" "$work" "$root/$corpus") 2>&1 |
      quiet || status=$?
  fi
  summary "$target" "$logs"
  [ "$status" -eq 0 ] || break
done
exit "$status"
