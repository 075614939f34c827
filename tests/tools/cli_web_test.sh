#!/usr/bin/env bash
# tessaro-http get, page and cookie commands against the event-server, and cookies of one
# process seen by the next through the cookie folder.
set -euo pipefail
bin=${TESSARO_HTTP:?}
server=${EVENT_SERVER:?}
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Every run of tessaro-http below shares this cookie folder, and only this one.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export TESSARO_INET_QUIET=1
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

start_event_server "$server" "$work"

# One batch: the login cookie set by cookie-set travels with the next get.
out=$(printf 'cookie-set\t%s/\tcfsession\t%s\nget\t%s\nget\t%s/test/echo\ncookie-get\thttp://127.0.0.1\tcfsession\n' \
        "$base" "$token" "$exchange" "$base" | "$bin" -)
mapfile -t lines <<<"$out"
check cookie-set-line "1"$'\t'"$token; path=/; domain=127.0.0.1" "${lines[0]}"
contains exchange-logged-in '"logged_in":true' "${lines[1]}"
contains exchange-headers-field $'\t''Accept: image/gif' "${lines[1]}"
contains echo-cookie "\\r\\nCookie: cfsession=$token\\r\\n" "${lines[2]}"
check cookie-get-line "$token" "${lines[3]}"

# One-shot get prints the body as it came. The login cookie was a session cookie of the
# batch's process, so this new process is not logged in.
check get-one-shot '{"result":0,"logged_in":false,"msg":"not logged in"}' "$("$bin" get "$exchange")"
# A verb in lower case sends nothing: the failure value, 255 zero bytes.
check get-lower-case-verb "$(printf '\\0%.0s' $(seq 255))" "$(printf 'get\t%s\tget\n' "$exchange" | "$bin" - | cut -f1)"
check get-failure-bytes 255 "$("$bin" get "$exchange" get | wc -c)"
contains page "id=\"password\"" "$("$bin" page "$base/cfpl/s5/live.html")"

# Cookies with an expiry reach the next process; session cookies end with theirs.
check persist-set "1"$'\n'"kv; expires=Thu, 1-Jan-2099 0:0:0 GMT; path=/; domain=127.0.0.1" \
  "$("$bin" cookie-set http://127.0.0.1/ keep kv '2099-01-01 00:00:00')"
"$bin" cookie-set http://127.0.0.1/ gone gv >/dev/null
"$bin" get "$base/test/set-cookie?c=resp%3D1%3B%20Max-Age%3D3600%3B%20Path%3D%2F" >/dev/null
check persist-next-process kv "$("$bin" cookie-get http://127.0.0.1/x keep)"
check session-cookie-ends "" "$("$bin" cookie-get http://127.0.0.1/ gone)"
check response-cookie-next-process 1 "$("$bin" cookie-get http://127.0.0.1/ resp)"

check cookie-date "Wed, 7-May-2014 12:0:0 GMT" "$("$bin" cookie-date '2014-05-07 12:00:00')"
if "$bin" cookie-date 'May 7' >/dev/null 2>&1; then echo "FAIL bad date accepted"; fail=1; fi
check cookie-clear 1 "$("$bin" cookie-clear 127.0.0.1)"
check cleared-next-process "" "$("$bin" cookie-get http://127.0.0.1/)"
"$bin" --help | grep -q '^  cookie-set URL NAME' || { echo "FAIL help"; fail=1; }

# A failed exchange is not an empty answer: exit 1 and one line on standard error, the body
# as WebAccess returned it; an empty answer exits 0 with nothing on standard error.
closed=http://127.0.0.1:1/
while IFS='|' read -r name url code body_bytes said; do
  set +e
  body=$("$bin" get "$url" 2>"$work/stderr" | wc -c)
  status=${PIPESTATUS[0]}
  set -e
  check "get $name: exit" "$code" "$status"
  check "get $name: body bytes" "$body_bytes" "$body"
  check "get $name: stderr lines" "$said" "$(wc -l <"$work/stderr")"
done <<EOF2
refused|$closed|1|0|1
broken body|$base/test/drop?after=10&length=100|1|10|1
oversized headers|$base/test/set-cookie?pad=70000|1|0|1
empty answer|$base/test/empty|0|0|0
redirect limit|$base/test/set-cookie?code=302&h=Location%3A&body=moved|1|5|1
EOF2

# An answer without end, under a memory limit: the exchange ends as broken, with a word on
# standard error, and the program ends normally. (Address sanitizer builds reserve more
# address space than any such limit.)
if ! grep -q __asan_init "$bin"; then
  set +e
  (ulimit -v 1500000 && "$bin" get "$base/test/endless" >/dev/null 2>"$work/stderr")
  status=$?
  set -e
  check "endless body: exit" 1 "$status"
  contains "endless body: said" "too large to hold" "$(cat "$work/stderr")"
fi

# Hosts whose names occur in the scheme, and IPv6 literals: the request names the URL's own
# path. Through the event-server as a proxy, so the request line shows the whole target.
for url in "http://h:8080/test/echo?a=1" "http://t/test/echo" "http://p/test/echo" \
           "http://[::1]:8080/test/echo" "http://[::1]/test/echo"; do
  contains "request target of $url" "GET $url HTTP/1.1" \
    "$("$bin" get "$url" "" "${base#http://}" | head -1)"
done

# Batch lines that end in CR LF: the CR is no part of the last field.
out=$(printf 'get\t%s/test/echo\r\n' "$base" | "$bin" -)
contains "batch CR LF" 'GET /test/echo HTTP/1.1' "$out"

# --max-time gives up a command that runs longer (this answer would take a minute): exit
# 28, and it says so.
set +e
"$bin" --max-time 0.5 get "$base/test/slow?delay_ms=1000&chunks=60&size=1" >/dev/null 2>"$work/stderr"
status=$?
set -e
check "max-time exit" 28 "$status"
contains "max-time says so" "gave up after 0.5 seconds" "$(cat "$work/stderr")"
check "max-time needs a number" 64 "$("$bin" --max-time x get "$base/" >/dev/null 2>&1; echo $?)"
# In batch mode each command has the limit; the lines stay one a command.
out=$(printf 'get\t%s\nurl\thttp://h/x\n' "$base/test/slow?delay_ms=1000&chunks=60&size=1" |
      "$bin" --max-time 0.5 - 2>/dev/null)
check "max-time batch lines" 2 "$(wc -l <<<"$out")"

[[ $fail == 0 ]] && echo "cli web: all passed"
exit $fail
