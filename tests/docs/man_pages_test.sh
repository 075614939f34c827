#!/usr/bin/env bash
# The manual pages against the programs' own --help, so that neither can change without
# the other: the same options and the same commands with the same arguments, every usage
# line in the synopsis, an example for every command; and pages that groff reads without
# a warning. The pages in Simplified Chinese (man/zh_CN) against --help under a Chinese
# locale in the same way, and --help in English under C.
#
#   MAN_DIR=docs/man TESSARO_HTTP=build/tools/tessaro-http [TESSARO_APP=build/app/tessaro] \
#     bash tests/docs/man_pages_test.sh
set -uo pipefail
man_dir=${MAN_DIR:?}
fail=0

# Roff text as a reader sees it: no font changes, "\-" a hyphen, "\e" a backslash, spaces
# collapsed.
plain() {
  sed -E 's/\\f[BIRP]//g; s/\\-/-/g; s/\\e/\\/g; s/\\~/ /g; s/\\\(aq/'"'"'/g;
          s/^\.(B|I|BI|IB|BR|RB|IR|RI) //; s/"//g; s/[[:space:]]+/ /g; s/^ //; s/ $//'
}

# The lines of one section of a page, up to the next section.
section() {  # page title
  awk -v want="$2" '/^\.SH / { t = $0; sub(/^\.SH +/, "", t); gsub(/"/, "", t); on = (t == want); next }
                    on' "$1"
}

# The tags of a section's .TP entries: an option or a command with its arguments.
tags() {  # page title
  section "$1" "$2" | awk '/^\.TP/ { tag = 1; next } tag { print; tag = 0 }' | plain
}

# The synopsis, one usage form a line (.br separates them).
synopsis() {  # page title
  section "$1" "$2" | awk '/^\.br/ { print line; line = ""; next }
                              { line = line " " $0 } END { print line }' |
    sed -E 's/(^| )\.B /\1/g' | plain
}

# From --help: the usage forms, the option entries and the command entries ("Options:" and
# "Commands:" blocks, two spaces in; an entry's text starts after two or more spaces or on
# the next line). A usage form's remark in brackets, "(" or "（", is no part of it.
help_usages() {  # usage-title
  sed -nE "1,/^\$/ { s/^($1)?( +)?//; s/ {2,}[(（].*//; /./p }"
}
help_block() {  # title with its colon
  sed -n "/^$1\$/,/^\$/p" | grep -E '^  [^ ]' | sed -E 's/^  //; s/ {2,}.*//'
}

check_lists() {  # what page-list help-list
  if [[ "$2" != "$3" ]]; then
    echo "FAIL $1 differ (< manual page, > --help):"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | grep '^[<>]'
    fail=1
  fi
}

pages=("tessaro-http:${TESSARO_HTTP:?}")
[[ -n ${TESSARO_APP:-} ]] && pages+=("tessaro:$TESSARO_APP")

# Each language: the pages' folder, the locale --help is asked under, the section titles
# and the titles of --help's blocks.
for lang in en zh_CN; do
  if [[ $lang == en ]]; then
    dir=$man_dir locale=C
    SYNOPSIS=SYNOPSIS OPTIONS=OPTIONS COMMANDS=COMMANDS EXAMPLES=EXAMPLES
    usage_title=Usage: options_title=Options: commands_title=Commands:
  else
    dir=$man_dir/zh_CN locale=zh_CN.UTF-8
    SYNOPSIS=概述 OPTIONS=选项 COMMANDS=命令 EXAMPLES=示例
    usage_title=用法： options_title=选项： commands_title=命令：
  fi
for entry in "${pages[@]}"; do
  name=${entry%%:*} program=${entry#*:}
  page=$dir/$name.1
  echo "--- $lang $name"
  [[ -f $page ]] || { echo "FAIL no page $page"; fail=1; continue; }
  help=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=$locale "$program" --help) ||
    { echo "FAIL $name --help exits non-zero"; fail=1; continue; }
  grep -q "^$usage_title" <<<"$help" ||
    { echo "FAIL $name --help under LANG=$locale is not in its language:"; echo "$help"; fail=1; }

  check_lists "$name options" "$(tags "$page" "$OPTIONS" | sort)" \
    "$(help_block "$options_title" <<<"$help" | sort)"
  if grep -q "^$commands_title\$" <<<"$help"; then
    check_lists "$name commands" "$(tags "$page" "$COMMANDS" | sort)" \
      "$(help_block "$commands_title" <<<"$help" | sort)"
  fi

  forms=$(synopsis "$page" "$SYNOPSIS")
  while read -r usage; do
    grep -qxF -- "$usage" <<<"$forms" ||
      { echo "FAIL $name: the usage '$usage' is not in the synopsis:"; echo "$forms"; fail=1; }
  done < <(help_usages "$usage_title" <<<"$help")

  examples=$(section "$page" "$EXAMPLES" | plain)
  while read -r command; do
    grep -qE -- "(^|\| |\\$ )$name( --max-time [^ ]+)? $command( |$)" <<<"$examples" ||
      { echo "FAIL $name: no example of $command"; fail=1; }
  done < <(help_block "$commands_title" <<<"$help" | cut -d' ' -f1)

  # groff of Debian 12 cannot break a line of Chinese that is longer than the page is wide
  # where the page gave it no place to; it says so, and the line runs over the margin.
  # Every other warning counts.
  warnings=$(groff -man -k -ww -z -Tutf8 "$page" 2>&1 | grep -v "can't break line")
  [[ -z $warnings ]] || { echo "FAIL $name: groff warns:"; echo "$warnings"; fail=1; }
done
done

[[ $fail == 0 ]] && echo "manual pages: all passed"
exit $fail
