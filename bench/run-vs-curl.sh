#!/usr/bin/env bash
# The redemption run over 10,000 codes against a local nginx, and curl fetching the same
# 10,000 exchange URLs sequentially in one process (one connection, reused). Prints both
# wall times and their ratio; the goal is a ratio of at most 1.1. With RUNS, the pair is
# measured that many times (curl first each time) and the median ratio is printed too. Then,
# when Xvfb and xdotool are there, the time from starting the program to the first paint of
# its page.
#
#   bench/run-vs-curl.sh BUILD_DIR [COUNT] [RUNS]
set -euo pipefail
source "$(dirname "$0")/local-nginx.sh"
build=${1:?usage: run-vs-curl.sh BUILD_DIR [COUNT] [RUNS]}
build=$(cd "$build" && pwd)
count=${2:-10000}
repeat=${3:-1}
driver=$build/bench/run_bench
app=$build/app/tessaro
[[ -x "$driver" ]] || { echo "build the run_bench target first" >&2; exit 1; }
[[ -x /usr/sbin/nginx ]] || command -v nginx >/dev/null || { echo "nginx is not installed" >&2; exit 1; }

work=$(mktemp -d)
nginx_pid= xvfb_pid= app_pid=
cleanup() {
  stop_process "$app_pid" "the program"
  stop_process "$xvfb_pid" Xvfb
  stop_process "$nginx_pid" nginx
  [[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
# The cookie store and the response cache go to this folder.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export TESSARO_INET_QUIET=1 NO_AT_BRIDGE=1

# The exchange endpoint as a static file (nginx ignores the query), and a page whose top
# is a black band, so its first paint is easy to see.
mkdir -p "$work/www/cf/a20140424cfplive" "$work/www/cfpl/s5"
printf '{"result":1,"msg":"ok"}\n' >"$work/www/cf/a20140424cfplive/exchange.php"
cat >"$work/www/cfpl/s5/live.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="margin:0"><div style="background:#000;height:200px"></div></body></html>
HTML
start_local_nginx "$work" "$work/www" /cfpl/s5/live.html
port=$nginx_port

# The code list and the same exchange URLs for curl.
for i in $(seq 1 "$count"); do printf 'QV%06d\r\n' "$i"; done >"$work/Quorvel"
for i in $(seq 1 "$count"); do
  printf 'url = "http://127.0.0.1:%d/cf/a20140424cfplive/exchange.php?sKey=QV%06d&t=0.584"\noutput = "/dev/null"\n' "$port" "$i"
done >"$work/curl.conf"

now() { date +%s.%N; }
# One short warm-up of each, then the measured runs.
head -c 1100 "$work/Quorvel" >"$work/warm"
bounded 120 "the warm-up run" "$driver" "$work/warm" "127.0.0.1:$port" >/dev/null
head -n 200 "$work/curl.conf" >"$work/curl-warm.conf"
bounded 120 "curl's warm-up" curl -s -K "$work/curl-warm.conf"

# Each run starts from the cache folder as the warm-up left it.
mkdir -p "$work/cache" && cp -a "$work/cache" "$work/cache.warm"
ratios=()
for _ in $(seq "$repeat"); do
  rm -rf "$work/cache" && cp -a "$work/cache.warm" "$work/cache"
  # Both under the same bound, so each pays the same for it.
  t0=$(now); bounded 1800 "curl's $count GETs" curl -s -K "$work/curl.conf"; t1=$(now)
  out=$(bounded 1800 "the run over $count codes" "$driver" "$work/Quorvel" "127.0.0.1:$port"); t2=$(now)
  curl_s=$(echo "$t1 - $t0" | bc -l)
  ours_s=$(echo "$t2 - $t1" | bc -l)
  ratio=$(printf '%.2f' "$(echo "$ours_s / $curl_s" | bc -l)")
  ratios+=("$ratio")
  printf 'curl        %d GETs   %.3f s\n' "$count" "$curl_s"
  printf 'run         %d codes  %.3f s  (%s)\n' "$count" "$ours_s" "$out"
  printf 'ratio       %s  (goal: at most 1.1)\n' "$ratio"
done
if ((repeat > 1)); then print_ratios_and_median "${ratios[@]}"; fi

# Launch to first paint: from starting the program until the black band of its page shows
# in the window (sampled every few tens of milliseconds from outside).
if [[ ! -x "$app" ]] || ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null ||
   ! command -v import >/dev/null; then
  echo "first paint: skipped (needs the tessaro target, Xvfb, xdotool and imagemagick)"
  exit 0
fi
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r -t 10 _ xvfb_pid <&3 || { gave_up 10 "Xvfb to start"; exit 1; }
read -r -t 10 display <&3 || { gave_up 10 "Xvfb to name its display"; exit 1; }
export DISPLAY=":$display"
mkdir -p "$work/run" && printf 'A\r\n' >"$work/run/Quorvel"
runs=()
for attempt in 1 2 3; do
  t0=$(now)
  (cd "$work/run" && exec "$app" --page "http://127.0.0.1:$port/cfpl/s5/live.html") 2>/dev/null &
  app_pid=$!
  painted=
  deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    w=$(timeout 5 xdotool search --onlyvisible --name '^Tessaro' 2>/dev/null | tail -1 || true)
    if [[ -n "$w" ]]; then
      pixel=$(timeout 5 import -window "$w" -crop 1x1+100+100 txt:- 2>/dev/null | tail -1 || true)
      if [[ "$pixel" == *"#000000"* ]]; then painted=$(now); break; fi
    fi
    sleep 0.01
  done
  stop_process "$app_pid" "the program"; app_pid=
  [[ -n "$painted" ]] || { gave_up 30 "the first paint of the program's page (attempt $attempt)"; exit 1; }
  runs+=("$(echo "$painted - $t0" | bc -l)")
done
printf 'first paint %.3f s, %.3f s, %.3f s  (launch to the page drawn, under Xvfb)\n' "${runs[@]}"
