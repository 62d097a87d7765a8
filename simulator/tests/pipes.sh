#!/bin/sh
# The simulator as a user runs it from a shell: streams through real pipes in and out
# (bytes of every value, binary on Windows too), absolute Unix paths, an output that names
# the input, and a reader that goes away. Usage: pipes.sh SIMULATOR-COMMAND...
set -eu

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "pipes: $*" >&2; exit 1; }

"$@" --duration 1 -q -o "$dir/in.wav" >/dev/null

# A WAV stream through pipes is the relay of the same file.
"$@" "$dir/in.wav" -q -o "$dir/file.wav" --at 0.512s volume 29 >/dev/null
cat "$dir/in.wav" | "$@" - -o - --at 0.512s volume 29 2>"$dir/err.txt" | cat >"$dir/piped.wav"
cmp "$dir/file.wav" "$dir/piped.wav" ||
  fail "the WAV stream through pipes differs from the file's relay"
grep -q "OrvaneRx2TxSetVolume(29), heard from output 0.512 s" "$dir/err.txt" ||
  fail "the host's output did not go to standard error"

# A raw stream keeps its form.
"$@" "$dir/in.wav" -q -o "$dir/in.raw" >/dev/null
cat "$dir/in.raw" | "$@" - -q -o - 2>/dev/null | cat >"$dir/piped.raw"
cmp "$dir/in.raw" "$dir/piped.raw" || fail "the raw stream through pipes differs from its input"

# An output that names the input is refused, and the input stays as it was.
cp "$dir/in.wav" "$dir/kept.wav"
status=0
"$@" "$dir/in.wav" -o "$dir/in.wav" --at 0s volume 50 >/dev/null 2>"$dir/err.txt" || status=$?
[ "$status" -eq 2 ] || fail "an output naming the input gave exit $status instead of 2"
grep -q "is the input" "$dir/err.txt" || fail "the refusal does not say the output is the input"
cmp "$dir/in.wav" "$dir/kept.wav" || fail "the input was changed"

# A reader that goes away ends the run quietly, with the status of SIGPIPE on both builds,
# and the plot does not appear.
{
  st=0
  "$@" -o - --plot "$dir/gone.svg" 2>"$dir/err.txt" || st=$?
  echo $st >"$dir/status"
} | head -c 100 >/dev/null
status=$(cat "$dir/status")
[ "$status" -eq 141 ] || fail "a closed pipe gave exit $status instead of 141"
! grep -q "error" "$dir/err.txt" || fail "a closed pipe was reported: $(cat "$dir/err.txt")"
[ -z "$(ls "$dir" | grep gone)" ] || fail "a closed pipe left $(ls "$dir" | grep gone)"

echo "pipes: all checks passed"
