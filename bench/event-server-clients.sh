#!/usr/bin/env bash
# How fast the event-server answers one client while others hold large transfers: one
# client asks for a 1 GB download and reads nothing, one reads a 500 MB download, and a
# third times N small GETs on fresh connections (curl, 200 unless N is given). Prints the
# median and the slowest of those answers, and the server's resident memory at the end.
#
#   bench/event-server-clients.sh [EVENT_SERVER] [N]   (default: build/tools/event-server 200)
set -euo pipefail
source "$(dirname "$0")/waits.sh"
server=${1:-build/tools/event-server}
n=${2:-200}
[[ -x $server ]] || { echo "build $server first (cmake --build build --target event-server)" >&2; exit 1; }
work=$(mktemp -d)
"$server" --port 0 >"$work/port" 2>"$work/stderr" &
pid=$!
trap 'kill $pid 2>/dev/null; kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
wait_until 10 "the event-server's port line" test -s "$work/port"
port=$(awk '{print $2}' "$work/port")

# The client that reads nothing: its request is sent, its socket never read.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /download/file?size=1000000000 HTTP/1.1\r\nHost: h\r\n\r\n' >&3
# The client that reads a large file as fast as it can.
curl -s -o /dev/null --max-time 600 "http://127.0.0.1:$port/download/file?size=500000000" &
sleep 0.2

for _ in $(seq "$n"); do
  curl -s -o /dev/null --max-time 30 -w '%{time_total}\n' "http://127.0.0.1:$port/test/empty" || true
done | sort -n | awk '{ t[NR] = $1 } END {
  printf "answers: %d  median: %.1f ms  slowest: %.1f ms\n", NR, t[int((NR + 1) / 2)] * 1000, t[NR] * 1000 }'
echo "server resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
exec 3>&-
