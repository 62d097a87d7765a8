#!/usr/bin/env bash
# Runs the relay fuzzer of the fuzz preset for a bounded time (seconds, default 60) from the
# seed corpus in fuzz/corpus; new inputs go to a scratch corpus in the build tree. Fails on
# any violation, and then leaves the failing input in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
work=build/fuzz/corpus-work
mkdir -p "$work"
build/fuzz/bin/orv_fuzz_relay -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$work" fuzz/corpus
