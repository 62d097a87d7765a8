#!/bin/sh
# The module's lines as a user sees them from the simulator, for module files named outside
# ASCII: in a file that its output is redirected to and on a terminal (tmux), each name in
# UTF-8, the Windows build's too (its manifest makes UTF-8 the code page of the module's
# text). Usage: module_lines.sh MODULE SIMULATOR-COMMAND...
set -eu
module=$1
shift
dir=$(mktemp -d)
server="orv-lines-$$"
cleanup() {
  tmux -L "$server" kill-server 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "module_lines: $*" >&2; exit 1; }
command -v tmux >/dev/null || fail "tmux is needed for a terminal (scripts/install-deps.sh)"

latency="TX Stream: Chosen latency (4) is too slow for streaming Rx data directly!"
for name in "Relä Zwei" "Реле" "表 音"; do
  copy="$dir/$name.${module##*.}"
  cp "$module" "$copy"
  status=0
  "$@" --module "$copy" --latency 4 --duration 0.1 -o "$dir/out.wav" >"$dir/out.txt" \
    2>"$dir/err.txt" || status=$?
  [ "$status" -eq 1 ] || fail "$name: exit $status instead of 1: $(cat "$dir/err.txt")"
  tr -d '\r' <"$dir/out.txt" | grep -qxF "$name: $latency" ||
    fail "the redirected output lacks the line of $name: $(cat "$dir/out.txt")"

  # The same run on a terminal, wide enough for the line.
  {
    for arg in "$@"; do printf "'%s' " "$arg"; done
    printf -- "--module '%s' --latency 4 --duration 0.1 -o '%s' 2>/dev/null; echo \$? >'%s'\n" \
      "$copy" "$dir/out.wav" "$dir/status"
  } >"$dir/run.sh"
  rm -f "$dir/status"
  tmux -L "$server" new-session -d -x 200 -y 20 "sh '$dir/run.sh'; sleep 60"
  for _ in $(seq 200); do
    [ -s "$dir/status" ] && break
    sleep 0.1
  done
  [ -s "$dir/status" ] || fail "$name: the run on a terminal did not end"
  tmux -L "$server" capture-pane -p | grep -qxF "$name: $latency" ||
    fail "the terminal lacks the line of $name: $(tmux -L "$server" capture-pane -p)"
  tmux -L "$server" kill-server
done
echo "module_lines: all checks passed"
