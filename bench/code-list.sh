#!/usr/bin/env bash
# What reading a code list costs against its file's size: lists of about 1, 10 and 100 MB
# in four forms (16-character codes with CR LF; one-character codes with LF, the most codes
# a file can hold; Chinese codes in UTF-8 without a mark, which are converted; empty CR LF
# lines, which are no codes), each read by code_list_bench as the program reads it. Prints the time, the bytes the list
# holds and the peak resident size, with the load average of the machine.
#
#   bench/code-list.sh BUILD_DIR [SIZES_MB...]
set -euo pipefail
build=${1:?usage: code-list.sh BUILD_DIR [SIZES_MB...]}
shift
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1 10 100)
driver=$(cd "$build" && pwd)/bench/code_list_bench
[[ -x "$driver" ]] || { echo "build the code_list_bench target first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Repeats CODE and its line end END until the file holds about MB megabytes.
make_list() {
  local file=$1 mb=$2 code=$3 end=$4
  LC_ALL=C.UTF-8 awk -v n=$((mb * 1000000)) -v code="$code" -v end="$end" \
    'BEGIN { len = length(code) + length(end); for (i = 0; i < n / len; i++) printf "%s%s", code, end }' \
    > "$file"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for mb in "${sizes[@]}"; do
  for form in ascii-crlf one-char utf8 empty-lines; do
    file=$work/list-$form-$mb
    case $form in
      ascii-crlf) make_list "$file" "$mb" ABCD1234EFGH5678 $'\r\n' ;;
      one-char) make_list "$file" "$mb" A $'\n' ;;
      utf8) make_list "$file" "$mb" 兑换码ABC123 $'\n' ;;
      empty-lines) make_list "$file" "$mb" '' $'\r\n' ;;
    esac
    printf '%4s MB %-10s ' "$mb" "$form"
    "$driver" "$file"
    rm -f "$file"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
