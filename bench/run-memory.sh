#!/usr/bin/env bash
# The redemption run over a long code list (1,000,000 codes, an 11 MB list, by default)
# against a local nginx: its wall time and its peak memory (the maximum resident set, from
# /usr/bin/time -v). The goal for 1,000,000 codes: at most 120 MB. With FUTEX=1 a second
# run under `strace -f -c -e trace=futex` prints how often the run's threads woke each other.
#
#   bench/run-memory.sh BUILD_DIR [COUNT]
set -euo pipefail
source "$(dirname "$0")/local-nginx.sh"
build=${1:?usage: run-memory.sh BUILD_DIR [COUNT]}
build=$(cd "$build" && pwd)
count=${2:-1000000}
driver=$build/bench/run_bench
[[ -x "$driver" ]] || { echo "build the run_bench target first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (Debian: time)" >&2; exit 1; }
[[ -x /usr/sbin/nginx ]] || command -v nginx >/dev/null || { echo "nginx is not installed" >&2; exit 1; }

work=$(mktemp -d)
nginx_pid=
cleanup() {
  stop_process "$nginx_pid" nginx
  [[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export TESSARO_INET_QUIET=1 NO_AT_BRIDGE=1

mkdir -p "$work/www/cf/a20140424cfplive" "$work/list"
printf '{"result":1,"msg":"ok"}\n' >"$work/www/cf/a20140424cfplive/exchange.php"
start_local_nginx "$work" "$work/www" /cf/a20140424cfplive/exchange.php
awk -v n="$count" 'BEGIN { for (i = 1; i <= n; i++) printf "QV%07d\r\n", i }' >"$work/list/Quorvel"

# Roughly 200 s per 1,000,000 codes on a quiet machine; a broken build must not hang it.
bound=$((count / 1000 + 600))
out=$(timeout --kill-after=5 "$bound" /usr/bin/time -v "$driver" "$work/list/Quorvel" \
  "127.0.0.1:$nginx_port" 2>"$work/time.txt") || { cat "$work/time.txt" >&2; exit 1; }
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
printf 'list        %d codes, %d bytes\n' "$count" "$(stat -c %s "$work/list/Quorvel")"
printf 'run         %s  (wall %s)\n' "$out" "$wall"
printf 'peak memory %.1f MB  (goal for 1,000,000 codes: at most 120 MB)\n' "$(echo "$peak_kb / 1024" | bc -l)"
printf 'results     %d lines\n' "$(wc -l <"$work/list/兑换结果.txt")"
printf 'load        %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

if [[ -n "${FUTEX:-}" ]]; then
  command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
  rm -f "$work/list/兑换结果.txt"
  timeout --kill-after=5 "$((bound * 3))" strace -f -c -e trace=futex -o "$work/strace.txt" \
    "$driver" "$work/list/Quorvel" "127.0.0.1:$nginx_port" >/dev/null
  printf 'futex       %s calls over %d codes (strace -f -c)\n' \
    "$(awk '$NF == "futex" {print $4}' "$work/strace.txt")" "$count"
fi
