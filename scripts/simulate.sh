#!/usr/bin/env bash
# Sets up everything on a Debian 12 machine, builds the 32-bit Windows DLL and the host
# simulator, and relays a stream through the real DLL under Wine, as the host would.
# Without arguments: the built-in test signal with a volume step and a mute on the
# timeline, written to out/orvane-out.wav with the level plot out/orvane-out.svg.
# With arguments: they are passed to the simulator as they are (see --help). It builds in
# the repository and runs in the folder it is started from, so that file names are taken
# from there.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

"$repo/scripts/install-deps.sh" >&2

(cd "$repo" && cmake --preset win32 >/dev/null &&
   cmake --build --preset win32 -j "$(nproc)" --target OrvaneRx2Tx orv-simulator >/dev/null)

trap 'WINEPREFIX="$repo/build/win32/wineprefix" wineserver -k 2>/dev/null || true' EXIT
if [ "$#" -eq 0 ]; then
  mkdir -p out
  set -- --at 1.0s volume 50 --at 2.0s mute 1 0 --at 3.0s mute 0 0 \
         -o out/orvane-out.wav --plot out/orvane-out.svg
fi
"$repo/build/win32/wine-run.sh" "$repo/build/win32/bin/orv-simulator.exe" "$@"
