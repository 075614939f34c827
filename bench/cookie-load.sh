#!/usr/bin/env bash
# How long the first use of the cookie store takes when the Cookies folder holds N cookies:
# files of PER_HOST cookies a host (100 unless set; PER_HOST=0 puts them all in one host's
# file), written as the store writes them, then one `tessaro-http cookie-get` that loads
# them (best of three runs per size). The time should grow no faster than N; the store keeps
# at most 3000 of them.
#
#   [PER_HOST=K] bench/cookie-load.sh [BUILD_DIR] [N...]   (default: build 10000 20000 40000)
set -euo pipefail
source "$(dirname "$0")/waits.sh"
build=${1:-build}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 20000 40000)
bin=$build/tools/tessaro-http
[[ -x $bin ]] || { echo "build $bin first (cmake --build $build --target tessaro-http)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
folder=$XDG_DATA_HOME/tessaro/Cookies

printf '%8s  %10s  %12s\n' cookies seconds 'us/cookie'
fill() {  # N: the folder as the store would have written N cookies
  local n=$1
  rm -rf "$folder"
  mkdir -p "$folder"
  awk -v n="$n" -v per="${PER_HOST:-100}" -v dir="$folder" 'BEGIN {
    if (per <= 0) per = n;
    for (i = 0; i < n; i++) {
      host = sprintf("h%d.bench.test", int(i / per));
      file = dir "/" host ".txt";
      if (i % per == 0) { if (i) close(prev); print "# Netscape HTTP Cookie File" > file; prev = file }
      printf "%s\tFALSE\t/\tFALSE\t4070908800\tc%d\tvalue%d\tNone\n", host, i, i >> file;
    }
  }'
}

for n in "${sizes[@]}"; do
  best=""
  for _ in 1 2 3; do
    # Afresh for each run: a store that keeps to its limits drops the surplus from the files.
    fill "$n"
    start=$(date +%s.%N)
    bounded 300 "cookie-get over $n cookies" "$bin" cookie-get http://h0.bench.test/ >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  awk -v n="$n" -v t="$best" 'BEGIN { printf "%8d  %10.3f  %12.2f\n", n, t, t * 1000000 / n }'
done
