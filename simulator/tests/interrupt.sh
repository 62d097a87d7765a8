#!/bin/sh
# Interrupts the simulator as a user does, in the middle of a run that waits for more of its
# input: natively by SIGINT, SIGTERM and SIGHUP, the Windows build under Wine by Ctrl-C typed
# into a terminal (tmux). Each ends the run with its status, the line
# "orv-simulator: interrupted" and no file left. Usage: interrupt.sh native|wine COMMAND...
set -eu
mode=$1
shift
dir=$(mktemp -d)
server="orv-interrupt-$$"
cleanup() {
  [ "$mode" = wine ] && tmux -L "$server" kill-server 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "interrupt: $*" >&2; exit 1; }

"$@" --duration 1 -q -o "$dir/in.wav" >/dev/null
# The header (which gives the whole second) and a part of the samples: the run waits for the rest.
head -c 65580 "$dir/in.wav" >"$dir/start.bin"
mkdir "$dir/out"

# Waits until the run's temporary files exist, so that it is under way.
await_run() {
  for _ in $(seq 200); do
    ls "$dir/out" | grep -q partial && return 0
    sleep 0.1
  done
  fail "the run did not start ($(cat "$dir/err.txt" 2>/dev/null))"
}

check() {  # NAME STATUS WANTED
  [ "$2" -eq "$3" ] || fail "$1 gave exit $2 instead of $3: $(cat "$dir/err.txt")"
  last=$(tail -n 1 "$dir/err.txt" | tr -d "\r")
  [ "$last" = "orv-simulator: interrupted" ] || fail "$1: $(cat "$dir/err.txt")"
  [ -z "$(ls "$dir/out")" ] || fail "$1 left $(ls "$dir/out")"
}

if [ "$mode" = native ]; then
  for case in INT:130 TERM:143 HUP:129; do
    signal=${case%:*}
    mkfifo "$dir/in.fifo"
    "$@" "$dir/in.fifo" -o "$dir/out/o.wav" --plot "$dir/out/o.svg" >/dev/null 2>"$dir/err.txt" &
    pid=$!
    exec 3>"$dir/in.fifo"
    cat "$dir/start.bin" >&3
    await_run
    kill -s "$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    exec 3>&-
    rm "$dir/in.fifo"
    check "SIG$signal" "$status" "${case#*:}"
  done
else
  command -v tmux >/dev/null ||
    fail "tmux is needed to type Ctrl-C into a terminal (scripts/install-deps.sh)"
  # The run in a terminal, its input a pipe whose writer ignores Ctrl-C and stays until the
  # run has ended, so that the run never sees its input end first, however slowly Ctrl-C
  # reaches it; the shell around it outlives Ctrl-C to record the status.
  {
    printf 'trap : INT\n(trap "" INT; cat %s; i=0; until [ -e %s ] || [ $i -ge 600 ]; do sleep 0.1; i=$((i + 1)); done) | ' \
      "'$dir/start.bin'" "'$dir/stop'"
    for arg in "$@"; do printf "'%s' " "$arg"; done
    printf -- "- -o '%s' --plot '%s' 2>'%s'; echo \$? >'%s'\n" "$dir/out/o.wav" "$dir/out/o.svg" \
      "$dir/err.txt" "$dir/status"
  } >"$dir/run.sh"
  tmux -L "$server" new-session -d -x 120 -y 30 "sh '$dir/run.sh'; sleep 60"
  await_run
  tmux -L "$server" send-keys C-c
  # The run has ended when its temporary files are gone; then its input may end.
  for _ in $(seq 200); do
    ls "$dir/out" | grep -q partial || break
    sleep 0.1
  done
  : >"$dir/stop"
  for _ in $(seq 200); do
    [ -s "$dir/status" ] && break
    sleep 0.1
  done
  [ -s "$dir/status" ] || fail "Ctrl-C did not end the run"
  # The status of a program ended by Ctrl-C, 0xC000013A, as the shell sees it: its low byte.
  check "Ctrl-C" "$(cat "$dir/status")" 58
fi
echo "interrupt: all checks passed"
