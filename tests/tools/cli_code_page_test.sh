#!/usr/bin/env bash
# tessaro-http.exe's save paths on Windows systems of several code pages, under Wine, with
# the locale choosing the ANSI code page: Chinese (936), Western (1252) and Japanese (932).
# A folder named with a character whose bytes are not GBK's (é, ｱ) or whose second byte is
# 0x5C (運, ソ, 表) is where the download lands, named with or without the file's name.
#
#   cli_code_page_test.sh RUNNER PROGRAM EVENT_SERVER
#
# Each locale gets a Wine prefix of its own: a prefix keeps its code page while its server
# runs. Exit 77: no event-server given.
set -uo pipefail
runner=$1 program=$2 server=${3:-}
if [[ -z "$server" || ! -x "$server" ]]; then
  echo "no event-server to talk to; skipped"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/code-page-cli.XXXXXX") || exit 1
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  for prefix in "$work"/prefix-*; do
    [[ -d $prefix ]] && TESSARO_WINEPREFIX=$prefix "$runner" --stop
  done
  rm -rf "$work"
}
trap cleanup EXIT
export TESSARO_INET_QUIET=1
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
start_event_server "$server" "$work"
named="$base/download/file?size=3000&seed=4&as=/dl.bin"
windows_work="Z:${work//\//\\}"

# locale|the folder names of that code page
while IFS='|' read -r locale names; do
  export TESSARO_WINE_LOCALE=$locale TESSARO_WINEPREFIX=$work/prefix-$locale
  for name in $names; do
    mkdir -p "$work/$locale/$name"
    rm -f "$work/$locale/$name/dl.bin" "$work/$locale/$name/f.bin"
    "$runner" "$program" download "$named" "$windows_work\\$locale\\$name\\" >/dev/null 2>&1
    check "$locale: a download into $name\\" 3000 "$(stat -c %s "$work/$locale/$name/dl.bin" 2>/dev/null)"
    "$runner" "$program" download "$named" "$windows_work\\$locale\\$name\\f.bin" >/dev/null 2>&1
    check "$locale: a download to $name\\f.bin" 3000 "$(stat -c %s "$work/$locale/$name/f.bin" 2>/dev/null)"
  done
done <<'EOF2'
zh_CN.UTF-8|運 表 中 ы Café
en_US.UTF-8|Café é Ä
ja_JP.UTF-8|ソ 表 ｱ ы
EOF2
exit $fail
