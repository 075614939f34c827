#!/bin/sh
# tessaro-http.exe under Wine and the Linux tessaro-http give the same bytes for the same
# commands that need no network: the URL helpers over awkward URLs, cookie dates, bad
# input and the help text.
#
#   cli_same_bytes_test.sh WINE_RUN EXE LINUX_PROGRAM    (exit 77: no Linux program given)
set -u
wine_run=$1 exe=$2 linux=${3:-}
if [ -z "$linux" ] || [ ! -x "$linux" ]; then
  echo "no Linux tessaro-http to compare with; skipped"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/same-bytes.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# Batch lines: a command, a tab, its arguments; \xNN stands for any byte.
printf '%s\n' \
  'url	http://srv/dir/page.htm' \
  'url	HTTP://SRV:8080/Dir/' \
  'url	http://srv:65535/a' \
  'url	http://srv:65536/a' \
  'url	http://srv:99999999999/a' \
  'url	http://srv:-1/a' \
  'url	http://srv:/a' \
  'url	http://\xb6\xd2\xbb\xbb.cn/\xb6\xd2\xbb\xbb?\xc2\xeb=\xb6\xd2' \
  'url	http://srv/a b/c d.htm?x=1 2#frag ment' \
  'url	http://srv/\xe5\x85\x91\xe6\x8d\xa2' \
  'url	https://user:pass@srv:443/p;q?r' \
  'url	srv/no/scheme' \
  'url	http://' \
  'url	' \
  'url	\x00' \
  'url	http://srv/\x0d\x0a/x' \
  'url	http://[::1]:8080/v6' \
  'url	http://srv//double//slash' \
  'url	http://srv?only=query' \
  'url	http://srv#only-fragment' \
  'url	ftp://srv/file' \
  'cookie-date	2024-02-29 23:59:59' \
  'cookie-date	1999-01-01 01:01:01' \
  'cookie-date	1970-01-01 00:00:00' \
  'cookie-date	2038-01-19 03:14:08' \
  'cookie-date	9999-12-31 23:59:59' \
  'cookie-date	2023-02-29 00:00:00' \
  'cookie-date	2024-13-01 00:00:00' \
  'cookie-date	not a date' \
  'cookie-date' \
  'url' \
  'no-such-command	x' \
  'url	\q' \
  >"$work/batch"

status=0
compare() {  # name
  if cmp -s "$work/$1.linux" "$work/$1.exe"; then
    echo "same: $1 ($(wc -c <"$work/$1.linux") bytes)"
  else
    echo "DIFFERENT: $1"
    diff "$work/$1.linux" "$work/$1.exe" | head -n 40
    status=1
  fi
}

"$linux" - <"$work/batch" >"$work/batch.linux" 2>&1
echo "exit $?" >>"$work/batch.linux"
"$wine_run" "$exe" - <"$work/batch" >"$work/batch.exe" 2>&1
echo "exit $?" >>"$work/batch.exe"
compare batch

"$linux" url 'HTTP://SRV:8080/Dir/x y.htm' >"$work/one.linux" 2>&1
echo "exit $?" >>"$work/one.linux"
"$wine_run" "$exe" url 'HTTP://SRV:8080/Dir/x y.htm' >"$work/one.exe" 2>&1
echo "exit $?" >>"$work/one.exe"
compare one

"$linux" cookie-date '2024-02-29 23:59:59' >"$work/date.linux" 2>&1
echo "exit $?" >>"$work/date.linux"
"$wine_run" "$exe" cookie-date '2024-02-29 23:59:59' >"$work/date.exe" 2>&1
echo "exit $?" >>"$work/date.exe"
compare date

# The Wine prefix is a Chinese Windows (wine-run.sh sets LC_ALL=zh_CN.UTF-8), so both
# speak Chinese.
LC_ALL=zh_CN.UTF-8 "$linux" --help >"$work/help.linux" 2>&1
echo "exit $?" >>"$work/help.linux"
"$wine_run" "$exe" --help >"$work/help.exe" 2>&1
echo "exit $?" >>"$work/help.exe"
compare help

[ $status = 0 ] && echo "tessaro-http.exe: the same bytes as on Linux"
exit $status
