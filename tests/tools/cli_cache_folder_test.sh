#!/usr/bin/env bash
# The response cache folder shared by tessaro-http processes: three processes caching at
# once keep the folder within the one quota (100 MiB, 4000 files), counting each other's
# files, and a process started later still finds it within.
#
#   cli_cache_folder_test.sh   (TESSARO_HTTP and EVENT_SERVER in the environment)
set -uo pipefail
bin=${TESSARO_HTTP:?} server=${EVENT_SERVER:?}
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export TESSARO_INET_QUIET=1
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
start_event_server "$server" "$work"
quota_bytes=$((100 << 20))
cache() { find "$XDG_CACHE_HOME" -mindepth 3 -type f -path '*Content.IE5/*/*' "$@"; }
bytes() { cache -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# Each process: 40 bodies of 1 MB (kept in memory, written in batches) and 10 of 2 MB
# (streamed to their files as they are read), 60 MB a process, 180 MB in all.
gets() {  # NAME [COUNT]
  local i
  for i in $(seq "${2:-50}"); do
    if ((i % 5 == 0)); then size=2000000; else size=1000000; fi
    printf 'get\t%s/test/bytes?size=%d&p=%s&i=%d\n' "$base" "$size" "$1" "$i"
  done
}
for p in 1 2 3; do
  gets "$p" | "$bin" - >/dev/null &
  pids[p]=$!
done
for p in 1 2 3; do
  wait "${pids[p]}" || { echo "FAIL process $p exited $?"; fail=1; }
done
total=$(bytes)
echo "after three processes: $(cache | wc -l) files, $total bytes"
[[ $total -le $quota_bytes ]] || { echo "FAIL three processes at once: $total bytes, over $quota_bytes"; fail=1; }
# The quota is used, not given up: the newest bodies fill most of it.
[[ $total -ge $((quota_bytes - (8 << 20))) ]] || { echo "FAIL the folder holds only $total bytes"; fail=1; }

# One more process caching afterwards counts what the three left.
gets 4 | head -n 10 | "$bin" - >/dev/null
total=$(bytes)
[[ $total -le $quota_bytes ]] || { echo "FAIL after a fourth process: $total bytes"; fail=1; }
check "the count beside the subfolders" 1 "$(find "$XDG_CACHE_HOME" -path '*Content.IE5/.quota' | wc -l)"
check "cache-list does not list the count" 0 "$("$bin" cache-list '.quota' | head -n 1)"

# A count file that cannot be used (a dangling link, a folder): three processes caching
# 120 MB at once still keep the folder within the quota. The link is replaced by a count
# file; beside the folder the processes lock the cache folder itself and list it whenever
# they make room. Each process says so once.
for kind in link folder; do
  root=$(dirname "$(find "$XDG_CACHE_HOME" -name .quota)")
  rm -rf "$root"/*/ "$root/.quota"
  if [[ $kind == link ]]; then ln -s "$work/nowhere" "$root/.quota"; else mkdir "$root/.quota"; fi
  for p in 1 2 3; do
    gets "$kind$p" 40 | "$bin" - >/dev/null 2>"$work/err$p" &
    pids[p]=$!
  done
  for p in 1 2 3; do
    wait "${pids[p]}" || { echo "FAIL $kind: process $p exited $?"; fail=1; }
  done
  total=$(bytes)
  echo "a count file that cannot be used ($kind): $(cache | wc -l) files, $total bytes"
  [[ $total -le $quota_bytes ]] || { echo "FAIL $kind: $total bytes, over $quota_bytes"; fail=1; }
  [[ $total -ge $((quota_bytes - (8 << 20))) ]] || { echo "FAIL $kind: the folder holds only $total bytes"; fail=1; }
  said=$(cat "$work"/err[1-3] | grep -c "count file")
  if [[ $kind == link ]]; then
    check "a dangling link: replaced by a count file" yes "$([[ -f $root/.quota && ! -L $root/.quota ]] && echo yes)"
    # The first process to find the link replaces it; the others find a count file.
    [[ $said -ge 1 && $said -le 3 ]] || { echo "FAIL a dangling link: said $said times"; fail=1; }
  else
    for p in 1 2 3; do
      check "a folder in its place: process $p said so once" 1 "$(grep -c 'count file' "$work/err$p")"
    done
  fi
done

[[ $fail == 0 ]] && echo "cache folder: all passed"
exit $fail
