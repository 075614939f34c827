#!/usr/bin/env bash
# tessaro-http's web and cookie commands against the event-server: get, page, cookie-set,
# cookie-get and cookie-date in batch mode and one command at a time, and cookies of one
# process seen by the next (through the cookie folder on Linux, WinInet's store under Wine).
#
#   cli_web_test.sh RUNNER PROGRAM EVENT_SERVER [LINUX_TESSARO_HTTP]
#
# RUNNER starts PROGRAM: "" for the Linux build's tessaro-http, Wine's runner for
# tessaro-http.exe. Exit 77: no event-server given. Under Wine, with the Linux program
# given, links, size and download are compared with its answers.
#
# ---- Where Wine answers otherwise ----
# A case in wine_differs expects the Linux answer everywhere; under Wine it expects that
# answer NOT to come, says why, and fails once it does come (then the mark goes).
declare -A wine_differs=(
  [keep-alive-header]="Wine's WinInet sends no Connection header on HTTP/1.1 requests; libsoup sends Keep-Alive"
  [caller-cookie-sent]="Wine's WinInet puts its own Cookie line in place of the caller's"
  [answer-cookie-default-path]="Wine's WinInet does not send an answer's cookie without Path to another URL of its folder"
  [max-age-next-process]="Wine's WinInet keeps a cookie with only Max-Age as a session cookie"
  [httponly-cookie-sent]="Wine's WinInet does not send an HttpOnly cookie of an answer with later requests; Windows does"
)
# Also under Wine: WinInet writes the default port in a proxy request's target (taken out
# before comparing), and the cookie store lives in the Wine prefix that every run shares
# (emptied for 127.0.0.1 first).
# Linux only: answers libsoup refuses (oversized headers, a redirect limit, a body without
# end under a memory limit), IPv6 literal hosts, and the cache file of a process that has
# ended (Wine's cache has checks of its own below). Wine only: the browser's files where
# WinInet keeps them (the cache, the Cookies folder of Shell Folders) and save paths as
# Windows users write them.
set -uo pipefail
runner=$1 program=$2 server=${3:-} linux=${4:-}
if [[ -z "$server" || ! -x "$server" ]]; then
  echo "no event-server to talk to; skipped"
  exit 77
fi
wine=false
[[ -n "$runner" ]] && wine=true
work=$(mktemp -d "${TMPDIR:-/tmp}/web-cli.XXXXXX") || exit 1
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if $wine; then
  bin() { "$runner" "$program" "$@"; }
else
  bin() { "$program" "$@"; }
fi
# Every run of the Linux program below shares this cookie folder, and only this one.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export TESSARO_INET_QUIET=1
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# check, unless Wine's answer is marked above.
same() {  # name linux-answer actual
  if $wine && [[ -n "${wine_differs[$1]:-}" ]]; then
    if [[ "$2" == "$3" ]]; then
      echo "FAIL $1: now answers as the Linux program does; drop the mark (${wine_differs[$1]})"
      fail=1
    else
      echo "marked $1: ${wine_differs[$1]}"
    fi
  else
    check "$1" "$2" "$3"
  fi
}
yes_no() { [[ "$1" == *"$2"* ]] && echo yes || echo no; }  # haystack needle

start_event_server "$server" "$work"
# WinInet's cookie store belongs to the Wine prefix, which every run shares: start empty.
check cookie-clear-first 1 "$(bin cookie-clear 127.0.0.1)"

# One batch: the login cookie set by cookie-set travels with the next get.
out=$(printf 'cookie-set\t%s/\tcfsession\t%s\nget\t%s\nget\t%s/test/echo\ncookie-get\thttp://127.0.0.1\tcfsession\n' \
        "$base" "$token" "$exchange" "$base" | bin -)
mapfile -t lines <<<"$out"
check cookie-set-line "1"$'\t'"$token; path=/; domain=127.0.0.1" "${lines[0]}"
contains exchange-logged-in '"logged_in":true' "${lines[1]}"
contains exchange-headers-field $'\t''Accept: image/gif' "${lines[1]}"
contains echo-cookie "\\r\\nCookie: cfsession=$token\\r\\n" "${lines[2]}"
contains echo-agent "\\r\\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\\r\\n" "${lines[2]}"
check cookie-get-line "$token" "${lines[3]}"
same keep-alive-header yes "$(yes_no "${lines[2]}" 'Connection: Keep-Alive')"

# The request target goes out as the shared rules encode it, whatever the stack below.
out=$(printf 'get\t%s\n' "$base/test/echo/a%20b/\\xb6\\xd2 c\\x7f?q=x y|\"" | bin -)
contains encoded-target 'GET /test/echo/a%20b/%B6%D2%20c%7F?q=x%20y%7C%22 HTTP/1.1\r\n' "$out"

# The caller's header lines pass by the shared rules: its framing lines never, the others as
# given; its Cookie line should go out with the store's cookies.
out=$(printf 'cookie-set\t%s/\tstore\t1\nget\t%s/test/echo\tGET\t\tCookie: caller=2\\r\\nX-Test: y\\r\\nContent-Length: 99\\nX-Bad\\x01: z\n' \
        "$base" "$base" | bin -)
mapfile -t lines <<<"$out"
sent=${lines[1]%%$'\t'*}  # what the server received; the second field is the caller's text
contains caller-header '\r\nX-Test: y\r\n' "$sent"
check caller-framing-dropped no "$([[ $sent == *'Content-Length: 99'* || $sent == *X-Bad* ]] && echo yes || echo no)"
contains store-cookie-sent 'store=1' "$sent"
same caller-cookie-sent yes "$(yes_no "$sent" caller=2)"
bin cookie-set "$base/" store 1 '2000-01-01 00:00:00' >/dev/null

# One-shot get prints the body as it came; the batch's login was a session cookie of its
# process, so this new process is not logged in.
check get-one-shot '{"result":0,"logged_in":false,"msg":"not logged in"}' "$(bin get "$exchange")"
# A verb in lower case sends nothing: the failure value, 255 zero bytes.
check get-lower-case-verb "$(printf '\\0%.0s' $(seq 255))" "$(printf 'get\t%s\tget\n' "$exchange" | bin - 2>/dev/null | cut -f1)"
check get-failure-bytes 255 "$(bin get "$exchange" get 2>/dev/null | wc -c)"
contains page "id=\"password\"" "$(bin page "$base/cfpl/s5/live.html")"

# A redirect is followed, and the cookie of its answer is stored on the way (with a Path of
# "/", where cookie-get looks: WinInet stores an answer's cookie once, for its own path).
out=$(printf 'get\t%s\ncookie-get\t%s/\tvia\n' \
        "$base/test/set-cookie?code=302&c=via%3Dredirect%3B%20Path%3D%2F&h=Location:%20/test/echo" "$base" | bin -)
mapfile -t lines <<<"$out"
contains redirect-followed 'GET /test/echo HTTP/1.1' "${lines[0]}"
contains redirect-cookie-sent 'Cookie: via=redirect' "${lines[0]}"
check redirect-cookie-stored redirect "${lines[1]}"

# An answer's cookie is stored once, for the URL that answered: the next request carries it
# once, and a logout naming its path takes it away.
gone='expires%3DThu%2C%2001%20Jan%201970%2000%3A00%3A00%20GMT'
out=$(printf 'get\t%s\nget\t%s\nget\t%s/test/echo\nget\t%s\nget\t%s/test/echo\n' \
        "$base/test/set-cookie?c=once%3D1" "$base/test/set-cookie?c=pathed%3D1%3B%20Path%3D%2Ftest" \
        "$base" "$base/test/set-cookie?c=pathed%3D%3B%20Path%3D%2Ftest%3B%20$gone" "$base" | bin -)
mapfile -t lines <<<"$out"
check answer-cookie-sent-once 1 "$(grep -o 'pathed=1' <<<"${lines[2]}" | wc -l)"
check answer-cookie-logout 0 "$(grep -o 'pathed=' <<<"${lines[4]}" | wc -l)"
same answer-cookie-default-path 1 "$(grep -o 'once=1' <<<"${lines[2]}" | wc -l)"

# Cookies with an expiry reach the next process; session cookies end with theirs.
check persist-set "1"$'\n'"kv; expires=Thu, 1-Jan-2099 0:0:0 GMT; path=/; domain=127.0.0.1" \
  "$(bin cookie-set http://127.0.0.1/ keep kv '2099-01-01 00:00:00')"
bin cookie-set http://127.0.0.1/ gone gv >/dev/null
bin get "$base/test/set-cookie?c=exp%3D1%3B%20expires%3DThu%2C%2001-Jan-2099%2000%3A00%3A00%20GMT%3B%20Path%3D%2F" >/dev/null
bin get "$base/test/set-cookie?c=resp%3D1%3B%20Max-Age%3D3600%3B%20Path%3D%2F" >/dev/null
check persist-next-process kv "$(bin cookie-get http://127.0.0.1/x keep)"
check session-cookie-ends "" "$(bin cookie-get http://127.0.0.1/ gone)"
check response-cookie-next-process 1 "$(bin cookie-get http://127.0.0.1/ exp)"
same max-age-next-process 1 "$(bin cookie-get http://127.0.0.1/ resp)"
# HttpOnly cookies of an answer go out with later requests but stay out of cookie-get
# (InternetGetCookieA leaves them out, as WinInet documents).
out=$(printf 'get\t%s\ncookie-get\t%s/\tho\nget\t%s/test/echo\n' \
        "$base/test/set-cookie?c=ho%3D1%3B%20HttpOnly" "$base" "$base" | bin -)
mapfile -t lines <<<"$out"
check httponly-cookie-get "" "${lines[1]}"
same httponly-cookie-sent yes "$(yes_no "${lines[2]}" ho=1)"

# Cookie dates are the tool's own arithmetic.
check cookie-date "Wed, 7-May-2014 12:0:0 GMT" "$(bin cookie-date '2014-05-07 12:00:00')"
if bin cookie-date 'May 7' >/dev/null 2>&1; then echo "FAIL bad date accepted"; fail=1; fi
out=$(printf 'cookie-date\t2024-02-29 23:59:59\ncookie-date\t1999-01-01 01:01:01\ncookie-date\tMay 7\n' | bin -)
check cookie-date-batch "Thu, 29-Feb-2024 23:59:59 GMT"$'\n'"Fri, 1-Jan-1999 1:1:1 GMT"$'\n'"error: expected YYYY-MM-DD HH:MM:SS, got May 7" "$out"
check cookie-clear 1 "$(bin cookie-clear 127.0.0.1)"
check cleared-next-process "" "$(bin cookie-get http://127.0.0.1/)"
bin --help | grep -q '^  cookie-set URL NAME' || { echo "FAIL help"; fail=1; }

# A failed exchange is not an empty answer: exit 1 and one line on standard error, the body
# as WebAccess returned it; an empty answer exits 0 with nothing on standard error. The
# last field says where the row runs.
while IFS='|' read -r name url code body_bytes said where; do
  [[ $where == linux ]] && $wine && continue
  body=$(bin get "$url" 2>"$work/stderr" | wc -c)
  status=${PIPESTATUS[0]}
  check "get $name: exit" "$code" "$status"
  check "get $name: body bytes" "$body_bytes" "$body"
  check "get $name: stderr lines" "$said" "$(wc -l <"$work/stderr")"
done <<EOF2
refused|http://127.0.0.1:1/|1|0|1|both
broken body|$base/test/drop?after=10&length=100|1|10|1|linux
oversized headers|$base/test/set-cookie?pad=70000|1|0|1|linux
empty answer|$base/test/empty|0|0|0|both
redirect limit|$base/test/set-cookie?code=302&h=Location%3A&body=moved|1|5|1|linux
EOF2
status=$(bin get "$base/test/drop?after=10&length=100" 2>/dev/null >/dev/null; echo $?)
same get-broken-body-exit 1 "$status"

# An answer without end, under a memory limit: the exchange ends as broken, with a word on
# standard error, and the program ends normally. (Address sanitizer builds reserve more
# address space than any such limit.)
if ! $wine && ! grep -q __asan_init "$program"; then
  (ulimit -v 1500000 && bin get "$base/test/endless" >/dev/null 2>"$work/stderr")
  check "endless body: exit" 1 "$?"
  contains "endless body: said" "too large to hold" "$(cat "$work/stderr")"
fi

# Hosts whose names occur in the scheme, and IPv6 literals: the request names the URL's own
# path. Through the event-server as a proxy, so the request line shows the whole target.
urls=("http://h:8080/test/echo?a=1" "http://t/test/echo" "http://p/test/echo")
$wine || urls+=("http://[::1]:8080/test/echo" "http://[::1]/test/echo")
for url in "${urls[@]}"; do
  line=$(bin get "$url" "" "${base#http://}" | head -1)
  $wine && line=${line/:80\//\/}
  contains "request target of $url" "GET $url HTTP/1.1" "$line"
done

# Batch lines that end in CR LF: the CR is no part of the last field.
contains "batch CR LF" 'GET /test/echo HTTP/1.1' "$(printf 'get\t%s/test/echo\r\n' "$base" | bin -)"

# --max-time gives up a command that runs longer (this answer would take a minute): exit
# 28, and it says so.
bin --max-time 0.5 get "$base/test/slow?delay_ms=1000&chunks=60&size=1" >/dev/null 2>"$work/stderr"
check "max-time exit" 28 "$?"
contains "max-time says so" "gave up after 0.5 seconds" "$(cat "$work/stderr")"
check "max-time needs a number" 64 "$(bin --max-time x get "$base/" >/dev/null 2>&1; echo $?)"
# In batch mode each command has the limit; the lines stay one a command.
out=$(printf 'get\t%s\nurl\thttp://h/x\n' "$base/test/slow?delay_ms=1000&chunks=60&size=1" |
      bin --max-time 0.5 - 2>/dev/null)
check "max-time batch lines" 2 "$(wc -l <<<"$out")"

if ! $wine; then
  # A cacheable answer is in the cache once the process that fetched it has ended: the
  # cache writes its last batch at exit. (Under Wine, the cache checks below.)
  before=$(bin cache-list 'bytes*' | head -n 1)
  bin get "$base/test/bytes?size=3000" >/dev/null
  check "cache written by a process that has ended" "$((before + 1))" \
    "$(bin cache-list 'bytes*' | head -n 1)"
  [[ $fail == 0 ]] && echo "cli web: all passed"
  exit $fail
fi

# ---- Under Wine only ----

# The same links of the same page, byte for byte, as a person and in batch mode; the same
# size; the same file downloaded (paths are given to the .exe on Wine's Z: drive), and a
# resumed one.
if [[ -n "$linux" && -x "$linux" ]]; then
  page="$base/pages/dir/sample.htm"
  check "links: the same bytes" "$("$linux" links "$page" | od -An -tx1)" \
    "$(bin links "$page" | od -An -tx1)"
  check "links batch: the same bytes" "$(printf 'links\t%s\n' "$page" | "$linux" - | od -An -tx1)" \
    "$(printf 'links\t%s\n' "$page" | bin - | od -An -tx1)"
  file="$base/download/file?size=300000&seed=9"
  check "size: the same" "$("$linux" size "$file")" "$(bin size "$file")"
  "$linux" download "$file" "$work/linux.bin" >/dev/null 2>&1
  bin download "$file" "Z:$work/exe.bin" >/dev/null 2>&1
  check "download: the same file" same "$(cmp -s "$work/linux.bin" "$work/exe.bin" && echo same)"
  head -c 123456 "$work/linux.bin" >"$work/resumed.bin.tmp"
  bin download "$file" "Z:$work/resumed.bin" 0 1 >/dev/null 2>&1
  check "download resumed: the same file" same \
    "$(cmp -s "$work/linux.bin" "$work/resumed.bin" && echo same)"
  # A file that changed between a dropped download and its resume comes whole (If-Range),
  # and a content coding not asked for is refused.
  bin download "$base/download/file?size=300000&seed=8&etag=A&dropat=100000" "Z:$work/ver.bin" \
    >/dev/null 2>&1
  check "download dropped: partial kept" 100000 "$(stat -c %s "$work/ver.bin.tmp" 2>/dev/null)"
  bin download "$base/download/file?size=300000&seed=9&etag=B" "Z:$work/ver.bin" 0 1 >/dev/null 2>&1
  check "download of a changed file: the new file" same \
    "$(cmp -s "$work/linux.bin" "$work/ver.bin" && echo same)"
  bin download "$base/download/file?size=3000&seed=9&encoding=gzip" "Z:$work/gz.bin" >/dev/null 2>&1
  check "download with a coding not asked for: exit" 1 "$?"
  check "download with a coding not asked for: no file" no "$([[ -e $work/gz.bin ]] && echo yes || echo no)"
fi

# The browser's files where WinInet keeps them. The cache lists the answers above, its paths
# written with Windows' separator; a pattern that leaves its folder (a separator, a drive)
# lists nothing.
cache=$(bin cache-list)
count=$(head -n 1 <<<"$cache")
check "cache-list finds the cached answers" yes "$([[ $count -ge 1 ]] && echo yes)"
check "cache-list paths use Windows' separator" "" "$(tail -n +2 <<<"$cache" | grep / | head -n 1)"
for pattern in '..\*' '..\..\*.*' 'C:*' '../*'; do
  check "cache-list $pattern stays in its folder" 0 "$(bin cache-list "$pattern" | head -n 1)"
done
# Deleting the cookie files takes the persistent cookies away, for this process and the next.
out=$(printf 'cookie-set\thttp://files.test/\tk\tv\t2099-01-01 00:00:00\ncookie-files-delete\ncookie-get\thttp://files.test/\n' |
      bin -)
check "cookie-files-delete, same process" "" "$(sed -n 3p <<<"$out")"
check "cookie-files-delete, next process" "" "$(bin cookie-get http://files.test/)"

# Save paths as Windows users write them: "\" or "/", a drive or none. The last "/" of the
# URL is in its query, so a folder gets the name dl.bin.
named="$base/download/file?size=3000&seed=4&as=/dl.bin"
windows_work="Z:${work//\//\\}"
mkdir -p "$work/dl" "$work/rel"
while IFS='|' read -r name save landed; do
  rm -f "$landed"
  (cd "$work" && bin download "$named" "$save" >/dev/null 2>&1)
  check "download to $name" 3000 "$(stat -c %s "$landed" 2>/dev/null)"
done <<EOF2
an absolute path with backslashes|$windows_work\\abs.bin|$work/abs.bin
a folder ending in a backslash|$windows_work\\dl\\|$work/dl/dl.bin
a relative path|rel\\r.bin|$work/rel/r.bin
a path from the drive's root|${windows_work#Z:}\\root.bin|$work/root.bin
the current folder of a drive|Z:drive.bin|$work/drive.bin
EOF2

# Where Wine keeps the profile's folders, as Linux names them.
unix_path() { (cd "$(dirname "$program")" && "$runner" winepath -u "$1" 2>/dev/null | tr -d '\r'); }

# A link in the cache root leads out of the cache: clearing the cache never enters it, and
# its files are never listed. (Wine shows a Unix link to a folder as a reparse point, as
# Windows shows a junction or a directory link.)
cached=$(bin cache-list | sed -n 2p | tr -d '\r')
if [[ -n "$cached" ]]; then
  cache_root=$(dirname "$(dirname "$(unix_path "$cached")")")
  mkdir -p "$work/outside"
  echo keep >"$work/outside/kept.gif"
  ln -s "$work/outside" "$cache_root/ZZLINK00"
  check "cache-list through a link" 0 "$(bin cache-list kept.gif | head -n 1)"
  bin cache-clear >/dev/null
  check "cache-clear leaves what a link leads to" keep "$(cat "$work/outside/kept.gif" 2>/dev/null)"
  check "cache-clear empties the cache" 0 "$(bin cache-list | head -n 1)"
  rm -f "$cache_root/ZZLINK00"
else
  echo "FAIL cache-list: no cached file to find the cache by"; fail=1
fi

# A cookie file whose name the code page cannot write (Thai) is found by a filter and
# deleted; the others stay.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
cookies_windows=$(cd "$(dirname "$program")" && "$runner" reg query "$shell_folders" /v Cookies 2>/dev/null |
                  tr -d '\r' | sed -n 's/^ *Cookies *REG_SZ *//p')
cookies_unix=$(unix_path "$cookies_windows")
if [[ -n "$cookies_windows" && -d "$cookies_unix" ]]; then
  echo x >"$cookies_unix/tessaro-ก-wide.txt"
  echo x >"$cookies_unix/tessaro-plain-kept.txt"
  bin cookie-files-delete wide >/dev/null
  check "cookie-files-delete of a name beyond the code page" gone \
    "$([[ -e "$cookies_unix/tessaro-ก-wide.txt" ]] && echo there || echo gone)"
  check "cookie-files-delete keeps the others" there \
    "$([[ -e "$cookies_unix/tessaro-plain-kept.txt" ]] && echo there || echo gone)"
  rm -f "$cookies_unix/tessaro-ก-wide.txt" "$cookies_unix/tessaro-plain-kept.txt"
else
  echo "FAIL no Cookies folder in Shell Folders ($cookies_windows)"; fail=1
fi

[[ $fail == 0 ]] && echo "cli web (Windows): all passed"
exit $fail
