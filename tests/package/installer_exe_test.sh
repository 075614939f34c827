#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix and on an X display of its own.
#
#   tests/package/installer_exe_test.sh WINE_RUN SETUP_EXE VERSION TOOL_EXE
#
# WINE_RUN is cmake/wine-run.sh, SETUP_EXE the installer the build wrote (empty when the
# build found no makensis: the test is skipped), VERSION the project's version, TOOL_EXE
# the test tool that runs a stored command line as the list of programs does.
#
# The prefix is a Chinese Windows (wine-run.sh), so the installer speaks Simplified Chinese
# (language 2052, kept for the uninstaller).
#
# Round 1 installs silently into a folder given with /D= (with a space in its name), checks
# the files, the shortcut and the registry, upgrades with the same installer run without
# /D= (it lands in the same folder, no second copy), starts the installed Tessaro.exe in
# that folder beside a code list the user put there, tries to install and to uninstall
# while it runs (both refuse, exit code 2, nothing changed; the uninstaller through the
# quiet command, as a package manager runs it), closes its window, and
# uninstalls silently: what
# the installer wrote is gone, the code list and the folder holding it stay, and so does
# another program's value beside ours under FEATURE_BROWSER_EMULATION. Round 2 installs into
# the default folder and uninstalls with the command the list of programs would run
# (QuietUninstallString): the folder itself is gone too, and a document mode the user had
# chosen for Tessaro.exe before installing is left as it was.
set -uo pipefail
[[ $# -eq 4 ]] || { echo "usage: $0 WINE_RUN SETUP_EXE VERSION TOOL_EXE" >&2; exit 2; }
wine_run=$1 setup=$2 version=$3 tool_exe=$4
[[ -n $setup ]] || { echo "SKIP makensis is not installed, so there is no installer"; exit 77; }
for tool in xvfb-run xdotool strings; do
  command -v "$tool" >/dev/null || { echo "SKIP $tool is not installed"; exit 77; }
done
[[ -f $setup ]] || { echo "FAIL no installer at $setup"; exit 1; }

# Everything below runs on an X server of its own, which lives until the prefix's Wine
# server has been stopped at the end.
if [[ -z ${TESSARO_INSTALLER_TEST_DISPLAY:-} ]]; then
  TESSARO_INSTALLER_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
    bash "$0" "$@"
fi

. "$(dirname "$0")/../tools/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/installer-test.XXXXXX") || exit 1
export TESSARO_WINEPREFIX=$work/prefix
# The prefix's server as wine-run.sh starts it: its wineserver, found through the folder
# beside the prefix.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=${wine%64}server
[[ -x $wineserver ]] || wineserver=wineserver
on_prefix() { WINEPREFIX=$TESSARO_WINEPREFIX TMPDIR=$TESSARO_WINEPREFIX.tmp "$@"; }
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  on_prefix "$wineserver" -k 2>/dev/null
  on_prefix timeout 30 "$wineserver" -w 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

run() { "$wine_run" "$@" </dev/null; }

# Waits until every process in the prefix has ended: an NSIS uninstaller copies itself to
# the temporary folder, starts the copy and returns at once, and the copy does the work.
# The server ends a while after its last program (wine-run.sh starts it with -p10).
wait_for_prefix() {
  on_prefix timeout 120 "$wineserver" -w || { echo "FAIL the prefix's programs did not end"; fail=1; }
}

# reg_values KEY: fills the associative array `reg` with the key's values as "TYPE DATA";
# returns 1 when the key does not exist.
declare -A reg
reg_values() {
  reg=()
  local out line name rest
  out=$(run reg query "$1" 2>/dev/null) || return 1
  while IFS= read -r line; do
    line=${line%$'\r'}
    [[ $line == "    "* ]] || continue
    line=${line#    }
    name=${line%%    REG_*}
    rest=${line#"$name"    }
    reg[$name]=${rest/    / }
  done <<<"$out"
  return 0
}

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaro'
emulation_key='HKCU\Software\Microsoft\Internet Explorer\Main\FeatureControl\FEATURE_BROWSER_EMULATION'

# Prefix made, and another program's emulation value set before the installer runs.
run reg add "$emulation_key" /v Other.exe /t REG_DWORD /d 11000 /f >/dev/null ||
  { echo "FAIL the Wine prefix could not be made"; exit 1; }
drive_c=$TESSARO_WINEPREFIX/drive_c
profile=$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
user=${profile##*/}
start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
shortcut="$start_menu/Tessaro.lnk"

unix_path() { local p=${1#C:\\}; echo "$drive_c/${p//\\//}"; }

# check_installed ROUND FOLDER (Windows path) EMULATION (Tessaro.exe's value, as reg shows it)
check_installed() {
  local r=$1 win=$2 emulation=$3 dir
  dir=$(unix_path "$win")
  check "$r: files in the install folder" "Tessaro.exe Uninstall.exe tessaro-http.exe" \
    "$(cd "$dir" 2>/dev/null && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')"
  # The prefix is a Chinese Windows: the help comes in Chinese there.
  contains "$r: the installed tessaro-http.exe runs" "用法：tessaro-http [--max-time SECONDS]" \
    "$(run "$dir/tessaro-http.exe" --help 2>&1)"

  if [[ -f $shortcut ]]; then
    # A shell link holds its target and working folder as UTF-16 strings, and the target
    # once more in the system's code page; a string's length, just before it, can read as
    # one more character.
    local strings
    strings=$( { strings -a -n 3 -e l "$shortcut"; strings -a -n 3 "$shortcut"; } |
               sed 's/^.\(C:\\\)/\1/' | sort -u)
    contains "$r: the shortcut starts Tessaro.exe" $'\n'"$win\\Tessaro.exe"$'\n' $'\n'"$strings"$'\n'
    contains "$r: the shortcut starts it in the install folder" $'\n'"$win"$'\n' $'\n'"$strings"$'\n'
  else
    echo "FAIL $r: no shortcut at $shortcut"; fail=1
  fi

  if reg_values "$uninstall_key"; then
    local size=0 f kib
    for f in "$dir"/*; do size=$((size + $(stat -c %s "$f"))); done
    local -A want=(
      [DisplayName]="REG_SZ Tessaro"
      [DisplayIcon]="REG_SZ $win\\Tessaro.exe,0"
      [DisplayVersion]="REG_SZ $version"
      [Publisher]="REG_SZ The Tessaro maintainers"
      [UninstallString]="REG_SZ \"$win\\Uninstall.exe\""
      [QuietUninstallString]="REG_SZ \"$win\\Uninstall.exe\" /S _?=$win"
      [InstallLocation]="REG_SZ $win"
      [InstallerLanguage]="REG_SZ 2052"
      [NoModify]="REG_DWORD 0x1"
      [NoRepair]="REG_DWORD 0x1"
    )
    local name
    for name in "${!want[@]}"; do
      check "$r: $name" "${want[$name]}" "${reg[$name]:-}"
    done
    # The folder's size in KiB, the uninstaller included; a little slack for rounding.
    kib=${reg[EstimatedSize]:-}
    kib=$((${kib#REG_DWORD } + 0))
    if ((kib < size / 1024 - 2 || kib > size / 1024 + 2)); then
      echo "FAIL $r: EstimatedSize is $kib KiB, the folder holds $((size / 1024)) KiB"; fail=1
    fi
  else
    echo "FAIL $r: no key $uninstall_key"; fail=1
  fi

  reg_values "$emulation_key"
  check "$r: Tessaro.exe's browser emulation" "$emulation" "${reg[Tessaro.exe]:-}"
  check "$r: another program's browser emulation" "REG_DWORD 0x2af8" "${reg[Other.exe]:-}"
}

check_uninstalled() {  # ROUND EMULATION (what is left of Tessaro.exe's value)
  local r=$1 emulation=$2
  [[ ! -e $shortcut ]] || { echo "FAIL $r: the shortcut is still there"; fail=1; }
  if reg_values "$uninstall_key"; then echo "FAIL $r: $uninstall_key is still there"; fail=1; fi
  reg_values "$emulation_key"
  check "$r: Tessaro.exe's browser emulation after uninstalling" "$emulation" "${reg[Tessaro.exe]:-}"
  check "$r: another program's browser emulation after uninstalling" "REG_DWORD 0x2af8" \
    "${reg[Other.exe]:-}"
}

started=$SECONDS

# --- Round 1: a folder of our choosing, the program run from it, a user's file left in it.
folder1='C:\Tessaro Test\Programs'
dir1=$(unix_path "$folder1")
# The installer reads /D= to the end of its command line, unquoted, spaces and all. Wine
# quotes every argument holding a space when it makes the command line from its arguments,
# so the line is handed to cmd.exe whole, which runs it as typed.
mkdir -p "$drive_c/setup" && cp "$setup" "$drive_c/setup/"
run cmd /c "C:\\setup\\${setup##*/} /S /D=$folder1" >/dev/null 2>&1
wait_for_prefix
check_installed "round 1" "$folder1" "REG_DWORD 0x2af9"

# An upgrade, without /D=: into the folder of the installed copy.
default_folder="C:\\users\\$user\\AppData\\Local\\Programs\\Tessaro"
run "$drive_c/setup/${setup##*/}" /S >/dev/null 2>&1
check "round 1: the upgrade's exit code" 0 $?
wait_for_prefix
check_installed "round 1, upgraded" "$folder1" "REG_DWORD 0x2af9"
[[ ! -e $(unix_path "$default_folder") ]] ||
  { echo "FAIL round 1: the upgrade made a second copy in the default folder"; fail=1; }

# The user's code list beside the program, where the shortcut starts it.
printf 'A\r\nB\r\n' >"$dir1/Quorvel"
(cd "$dir1" && exec "$wine_run" "$dir1/Tessaro.exe" --page about:blank </dev/null >"$work/app.log" 2>&1) &
app_pid=$!
# Looked for until it shows, or the program has ended without one, for at most 90 s.
window=
for _ in $(seq 180); do
  window=$(xdotool search --onlyvisible --name '^Tessaro' 2>/dev/null | head -n 1)
  [[ -n $window ]] || ! kill -0 "$app_pid" 2>/dev/null && break
  sleep 0.5
done
if [[ -n $window ]]; then
  contains "round 1: the window's title" "Tessaro（" "$(xdotool getwindowname "$window")"
  # While it runs, neither the installer nor the uninstaller goes ahead. The uninstaller is
  # run by its quiet command, as the list of programs or a package manager runs it, and its
  # refusal must reach that caller.
  run "$drive_c/setup/${setup##*/}" /S >/dev/null 2>&1
  check "round 1: the installer's exit code while Tessaro runs" 2 $?
  reg_values "$uninstall_key"
  run "$tool_exe" run "${reg[QuietUninstallString]#REG_SZ }" >/dev/null 2>&1
  check "round 1: the quiet uninstall command's exit code while Tessaro runs" 2 $?
  check "round 1: the folder after both refused" "Quorvel Tessaro.exe Uninstall.exe tessaro-http.exe" \
    "$(cd "$dir1" 2>/dev/null && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')"
  reg_values "$uninstall_key" || { echo "FAIL round 1: the refused uninstaller took the entry"; fail=1; }
  [[ -f $shortcut ]] || { echo "FAIL round 1: the refused uninstaller took the shortcut"; fail=1; }
  # A key sent while the window is still being set up can go astray: pressed again until
  # the program ends.
  for _ in $(seq 30); do
    kill -0 "$app_pid" 2>/dev/null || break
    xdotool windowfocus "$window" 2>/dev/null
    xdotool key --window "$window" alt+F4 2>/dev/null
    sleep 2
  done
else
  echo "FAIL round 1: the installed Tessaro.exe showed no window titled Tessaro…"; fail=1
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo " window: $(xdotool getwindowname "$w")"
  done
  sed 's/^/ output: /' "$work/app.log"
  kill "$app_pid" 2>/dev/null
fi
wait "$app_pid"
check "round 1: Tessaro.exe's exit code after its window was closed" 0 $?
app_pid=

run "$dir1/Uninstall.exe" /S >/dev/null 2>&1
check "round 1: the uninstaller's exit code" 0 $?
wait_for_prefix
check "round 1: what the uninstaller leaves in the folder" "Quorvel" \
  "$(cd "$dir1" 2>/dev/null && ls | tr '\n' ' ' | sed 's/ $//')"
check "round 1: the user's code list is untouched" $'A\r\nB\r\n.' "$(cat "$dir1/Quorvel" 2>/dev/null; echo .)"
check_uninstalled "round 1" ""

# --- Round 2: the default folder, uninstalled by the list of programs' quiet command; a
# document mode the user chose for Tessaro.exe beforehand is theirs, and stays.
folder2="C:\\users\\$user\\AppData\\Local\\Programs\\Tessaro"
run reg add "$emulation_key" /v Tessaro.exe /t REG_DWORD /d 8000 /f >/dev/null
run "$drive_c/setup/${setup##*/}" /S >/dev/null 2>&1
check "round 2: the installer's exit code" 0 $?
check_installed "round 2" "$folder2" "REG_DWORD 0x1f40"

reg_values "$uninstall_key"
quiet=${reg[QuietUninstallString]#REG_SZ }
if [[ -n $quiet ]]; then
  run "$tool_exe" run "$quiet" >/dev/null 2>&1
  check "round 2: the quiet uninstall command's exit code" 0 $?
  wait_for_prefix
  [[ ! -e $(unix_path "$folder2") ]] || { echo "FAIL round 2: the install folder is still there"; fail=1; }
else
  echo "FAIL round 2: no quiet uninstall command to run (QuietUninstallString: $quiet)"; fail=1
fi
check_uninstalled "round 2" "REG_DWORD 0x1f40"

echo "installer test: $((SECONDS - started)) s after the prefix was made"
exit $fail
