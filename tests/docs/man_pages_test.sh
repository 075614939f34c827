#!/usr/bin/env bash
# The manual pages against the programs' own --help, so that neither can change without
# the other: the same options and the same commands with the same arguments, every usage
# line in the synopsis, an example for every command; and pages that groff reads without
# a warning.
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
synopsis() {  # page
  section "$1" SYNOPSIS | awk '/^\.br/ { print line; line = ""; next }
                              { line = line " " $0 } END { print line }' |
    sed -E 's/(^| )\.B /\1/g' | plain
}

# From --help: the usage forms, the option entries and the command entries ("Options:" and
# "Commands:" blocks, two spaces in; an entry's text starts after two or more spaces or on
# the next line).
help_usages() { sed -nE '1,/^$/ { s/^(Usage:)? +//; s/ {2,}\(.*//; /./p }'; }
help_block() {  # title
  sed -n "/^$1:\$/,/^\$/p" | grep -E '^  [^ ]' | sed -E 's/^  //; s/ {2,}.*//'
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

for entry in "${pages[@]}"; do
  name=${entry%%:*} program=${entry#*:}
  page=$man_dir/$name.1
  echo "--- $name"
  help=$("$program" --help) || { echo "FAIL $name --help exits non-zero"; fail=1; continue; }

  check_lists "$name options" "$(tags "$page" OPTIONS | sort)" \
    "$(help_block Options <<<"$help" | sort)"
  if grep -q '^Commands:$' <<<"$help"; then
    check_lists "$name commands" "$(tags "$page" COMMANDS | sort)" \
      "$(help_block Commands <<<"$help" | sort)"
  fi

  forms=$(synopsis "$page")
  while read -r usage; do
    grep -qxF -- "$usage" <<<"$forms" ||
      { echo "FAIL $name: the usage '$usage' is not in the synopsis:"; echo "$forms"; fail=1; }
  done < <(help_usages <<<"$help")

  examples=$(section "$page" EXAMPLES | plain)
  while read -r command; do
    grep -qE -- "(^|\| |\\$ )$name( --max-time [^ ]+)? $command( |$)" <<<"$examples" ||
      { echo "FAIL $name: no example of $command"; fail=1; }
  done < <(help_block Commands <<<"$help" | cut -d' ' -f1)

  warnings=$(groff -man -k -ww -z -Tutf8 "$page" 2>&1)
  [[ -z $warnings ]] || { echo "FAIL $name: groff warns:"; echo "$warnings"; fail=1; }
done

[[ $fail == 0 ]] && echo "manual pages: all passed"
exit $fail
