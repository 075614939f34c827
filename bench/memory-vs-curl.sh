#!/usr/bin/env bash
# Peak memory (maximum resident set) of one `tessaro-http get` and one `tessaro-http links`
# of a body of 50, 200 and 500 MB from a local nginx, beside curl fetching the same body.
# The goal: at most 1.5 times the body plus a constant.
#
#   bench/memory-vs-curl.sh [BUILD_DIR] [MB...]     (default: build 50 200 500)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(50 200 500)
bin=$build/tools/tessaro-http
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build --target tessaro-http)" >&2; exit 1; }
. bench/local-nginx.sh
work=$(mktemp -d)
trap 'stop_process "${nginx_pid:-}" nginx; rm -rf "$work"' EXIT
mkdir -p "$work/www"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
# A page: text with a link every 100 bytes, so links has work to do.
for mb in "${sizes[@]}"; do
  awk -v n=$((mb * 1048576 / 50)) 'BEGIN { for (i = 0; i < n; i++) printf "<a href=\"/p/%08d\">link %08d</a>%s\n", i, i, "          " }' \
    >"$work/www/page$mb.html"
done
start_local_nginx "$work" "$work/www" "/page${sizes[0]}.html"

peak_kb() {  # WHAT COMMAND...: its maximum resident set in KiB
  local what=$1 out rc=0
  shift
  out=$(timeout --kill-after=5 600 /usr/bin/time -f %M "$@" 2>&1 >/dev/null) || rc=$?
  if ((rc == 124 || rc == 137)); then gave_up 600 "$what"; exit 1; fi
  ((rc == 0)) || { echo "$what failed: $out" >&2; exit 1; }
  tail -n 1 <<<"$out"
}
printf '%6s  %10s  %12s  %10s  %12s  %10s\n' MB 'body MB' 'get MB' 'get/body' 'links MB' 'curl MB'
for mb in "${sizes[@]}"; do
  url=http://127.0.0.1:$nginx_port/page$mb.html
  bytes=$(stat -c %s "$work/www/page$mb.html")
  get=$(peak_kb "tessaro-http get of $mb MB" "$bin" get "$url")
  links=$(peak_kb "tessaro-http links of $mb MB" "$bin" links "$url")
  curl=$(peak_kb "curl of $mb MB" curl -s -o /dev/null "$url")
  awk -v mb="$mb" -v b="$bytes" -v g="$get" -v l="$links" -v c="$curl" 'BEGIN {
    printf "%6d  %10.1f  %12.1f  %10.2f  %12.1f  %10.1f\n", mb, b / 1048576, g / 1024, g * 1024 / b, l / 1024, c / 1024 }'
done
