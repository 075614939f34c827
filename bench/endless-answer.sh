#!/usr/bin/env bash
# Memory of a run whose site streams an endless answer (the event-server's exchange code
# fault-endless: 1 MiB pieces as fast as they are read), side by side: the run of BUILD
# (run_bench), the same run of BASE_BUILD when given, and `tessaro-http get` of BUILD on
# the same answer (the class's own WebAccess, which keeps every byte). Each is sampled
# every second for SECONDS, then stopped; printed: the resident set after 1 s and at the
# end, and the peak (VmHWM), in MiB.
#
#   bench/endless-answer.sh BUILD_DIR [SECONDS] [BASE_BUILD_DIR]    (default: 10 s)
set -euo pipefail
source "$(dirname "$0")/waits.sh"
build=${1:?usage: endless-answer.sh BUILD_DIR [SECONDS] [BASE_BUILD_DIR]}
seconds=${2:-10}
base=${3:-}
server=$build/tools/event-server
for f in "$server" "$build/bench/run_bench" "$build/tools/tessaro-http"; do
  [[ -x $f ]] || { echo "build $f first" >&2; exit 1; }
done
work=$(mktemp -d)
server_pid= pid=
cleanup() {
  stop_process "$pid" "the measured program"
  stop_process "$server_pid" event-server
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export TESSARO_INET_QUIET=1

"$server" --port 0 >"$work/port" 2>"$work/server.log" &
server_pid=$!
wait_until 10 "the event-server's port line" test -s "$work/port"
port=$(awk '{print $2}' "$work/port")
printf 'fault-endless\r\n' >"$work/Quorvel"

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
status_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

measure() {  # WHAT COMMAND...
  local what=$1 first= last=0 peak=0
  shift
  "$@" >/dev/null 2>&1 &
  pid=$!
  for ((s = 1; s <= seconds; s++)); do
    sleep 1
    running "$pid" || break
    last=$(status_kb "$pid" VmRSS)
    peak=$(status_kb "$pid" VmHWM)
    [[ -n $first ]] || first=$last
  done
  stop_process "$pid" "$what"
  pid=
  printf '%-34s %10s %10s %10s\n' "$what" "$(mib "${first:-0}")" "$(mib "$last")" "$(mib "$peak")"
}

url="http://127.0.0.1:$port/cf/a20140424cfplive/exchange.php?sKey=fault-endless&t=0.584"
printf '%-34s %10s %10s %10s\n' "after ${seconds} s of an endless answer" 'RSS 1 s' 'RSS end' 'peak'
measure "run ($build)" "$build/bench/run_bench" "$work/Quorvel" "127.0.0.1:$port"
if [[ -n $base ]]; then
  measure "run ($base)" "$base/bench/run_bench" "$work/Quorvel" "127.0.0.1:$port"
fi
measure "tessaro-http get ($build)" "$build/tools/tessaro-http" get "$url"
