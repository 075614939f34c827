#!/usr/bin/env bash
# The bash completion of tessaro-http, as bash-completion runs it: each case is a command
# line with the word being completed last, and the words offered.
set -uo pipefail
bin=${TESSARO_HTTP:?}
completion=${COMPLETION:?}
framework=${BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
[[ -r $framework ]] || { echo "FAIL bash-completion is not installed ($framework)"; exit 1; }
. "$framework"
. "$completion"
fail=0

offered() {  # words..., the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tessaro_http "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd' '
}

# Every command of --help, in order of name.
all=$("$bin" --help | sed -n '/^Commands:$/,$ s/^  \([^ ][^ ]*\).*/\1/p' | sort | paste -sd' ')
[[ $all == *cookie-files-delete* ]] || { echo "FAIL no commands in --help"; exit 1; }

# A folder to complete SAVEPATH in.
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
mkdir "$here/saved"
touch "$here/big.iso"
cd "$here"

cases=(
  # expected|words
  "$all|$bin|"
  "cookie-clear cookie-date cookie-files-delete cookie-get cookie-set|$bin|cook"
  "- --help --max-time|$bin|-"
  "--max-time|$bin|--m"
  "|$bin|--max-time|"
  "$all|$bin|--max-time|2.5|"
  "download|$bin|--max-time|2.5|dow"
  "-|$bin|--max-time|2.5|-"
  "|$bin|url|"
  "|$bin|download|"
  "big.iso saved|$bin|download|http://srv.example/big.iso|"
  "big.iso|$bin|--max-time|9|download|http://srv.example/big.iso|b"
  "|$bin|download|http://srv.example/big.iso|big.iso|"
  "|$bin|-|"
)
for c in "${cases[@]}"; do
  IFS="|" read -r -a fields <<<"$c|"  # the "|" keeps a last empty word
  expected=${fields[0]}
  words=("${fields[@]:1}")
  actual=$(offered "${words[@]}")
  if [[ $actual != "$expected" ]]; then
    echo "FAIL ${words[*]:1}"
    echo " expected: $expected"
    echo " offered:  $actual"
    fail=1
  fi
done
[[ $fail == 0 ]] && echo "completion: all passed"
exit $fail
