#!/usr/bin/env bash
# How the window answers during a run on a slow site: the real window under Xvfb, a site
# that holds each answer HOLD_MS (default 10 s), a run of CODES codes (default 3), and a probe
# every 100 ms from the click to the end message. Prints the longest and the 99th-percentile
# round trip of _NET_WM_PING (goal: at most 100 ms). Given a Windows build folder too, the
# same with Tessaro.exe under Wine, probed from inside Wine with SendMessageTimeout(WM_NULL,
# 200 ms) and IsHungAppWindow (goal: no hung sample, every probe answered).
#
#   bench/responsiveness.sh BUILD_DIR [WINDOWS_BUILD_DIR] [HOLD_MS] [CODES]
#
# APP=PATH runs another Linux program in the driver of BUILD_DIR (an earlier build's
# app/tessaro, to compare the two in alternating runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: responsiveness.sh BUILD_DIR [WINDOWS_BUILD_DIR] [HOLD_MS] [CODES]}
build=$(cd "$build" && pwd)
windows=${2:-}
hold=${3:-10000}
codes=${4:-3}
driver=$build/bench/responsiveness
[[ -x "$driver" && -x "$build/app/tessaro" ]] ||
  { echo "build the responsiveness and tessaro targets first" >&2; exit 1; }
# Nothing of the desktop session: the driver starts its own X server and window manager.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1
# Each run ends by itself; a bound keeps a broken program from holding the script for ever.
bound=$(((hold * codes) / 1000 + 180))

timeout "$bound" "$driver" --hold-ms "$hold" --codes "$codes" ${APP:+--app "$APP"} ||
  { echo "the Linux run did not finish (exit $?)" >&2; exit 1; }
if [[ -n "$windows" ]]; then
  windows=$(cd "$windows" && pwd)
  exe=$windows/app/Tessaro.exe probe=$windows/window_probe.exe
  [[ -f "$exe" && -f "$probe" ]] ||
    { echo "build the Windows targets Tessaro and window_probe first" >&2; exit 1; }
  timeout "$((bound + 120))" "$driver" --hold-ms "$hold" --codes "$codes" \
    --exe "$root/cmake/wine-run.sh" "$exe" "$probe" ||
    { echo "the Wine run did not finish (exit $?)" >&2; exit 1; }
fi
