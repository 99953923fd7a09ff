#!/usr/bin/env bash
# Installs what is missing, builds the core and burns two emulated USB boards
# with the sample work directory: the core runs in front-end mode on a copy
# of examples/workdir, the test client starts the burn and prints every event
# until both boards finished (event 8: "<id>:<slot>:0:8:0" a burn that
# succeeded, "<id>:<slot>:<item>:8:-1" one that failed), and the result of
# each board is printed. What each board received is left in the copy's
# folder "emulated".
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target kilnar_core
core=$(pwd)/$build/core/kilnar_core

work=$(mktemp -d -t kilnar-sample-XXXXXX)
cp -r examples/workdir/. "$work"
# Two boards on ports 1-1 and 1-2, the second half a second later; both
# report the NOR chip of the sample's SFC medium.
export KILNAR_EMULATED_USB_BOARDS="1-1,flash=5a4018;1-2,at=500,flash=5a4018"
export KILNAR_EMULATED_USB_RECORD="$work/emulated"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
(cd "$work" && exec "$core" frontend >"$work/core.out" 2>"$work/core.log") &
pid=$!
# Any finish of a board ends its wait, a failed one too.
python3 tools/frontend_client.py --timeout 120 \
  -e start -e 'expect ^0:0:-?[0-9]+:8:' -e 'expect ^1:1:-?[0-9]+:8:' -e 'sleep 0.5' -e close |
  tee "$work/client.out"
wait "$pid"
failed=0
for board in 0:0 1:1; do
  finish=$(grep -E "^$board:-?[0-9]+:8:" "$work/client.out" | tail -n 1)
  if [ "${finish##*:}" = 0 ]; then
    echo "Board $board: burned."
  else
    # The last status line before the finish says why.
    reason=$(grep -E "^$board:-?[0-9]+:7:" "$work/client.out" | tail -n 1 | cut -d: -f5-)
    echo "Board $board: FAILED${reason:+ ($reason)}."
    failed=1
  fi
done
echo "Work directory: $work (core output: core.out and core.log; what the boards received: emulated/board0, emulated/board1)"
exit "$failed"
