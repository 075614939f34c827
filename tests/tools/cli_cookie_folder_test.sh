#!/usr/bin/env bash
# The Cookies folder shared by tessaro-http processes that are started, killed and run side
# by side: a lock file removed under a running process, the limits of the whole store when
# several processes add cookies, and the copies a killed writer leaves.
set -uo pipefail
bin=${TESSARO_HTTP:?}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export TESSARO_INET_QUIET=1
folder=$XDG_DATA_HOME/tessaro/Cookies
later='2099-01-01 00:00:00'
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# Pause points: a process started with TESSARO_TEST_PAUSES=$pauses stops at a point once it
# is armed, and stays there until the test lets it go, so a race between processes is
# staged exactly, never left to the timing of the machine.
pauses=$work/pauses
mkdir -p "$pauses"
arm() { mkfifo "$pauses/$1" "$pauses/$1.go"; }
# Waits until a process stands at the point (a minute at most), and disarms it.
reached() {
  local fd got=
  exec {fd}<>"$pauses/$1"
  read -r -t 60 -u "$fd" got
  exec {fd}>&-
  rm -f "$pauses/$1"
  check "a process stands at $1" "$1" "$got"
}
# Lets the process at the point go on.
go_on() { timeout 60 bash -c 'exec 3>"$1"' _ "$pauses/$1.go"; rm -f "$pauses/$1.go"; }

# The cookie lines of the files, one "name" per line (comments and temporary files left out).
file_names() { cat "$folder"/*.txt 2>/dev/null | awk -F'\t' '!/^#/ || /^#HttpOnly_/ { if (NF >= 7) print $6 }'; }
# cookie-set lines: PREFIX HOSTS NAMES, NAMES cookies for each of HOSTS hosts PREFIXk.test, in
# that order (each set stores the cookie for the host and for its domain: two cookies).
sets() {
  local h i
  for ((h = 0; h < $2; h++)); do
    for ((i = 0; i < $3; i++)); do
      printf 'cookie-set\thttp://%s%d.test/\t%s%d_%d\tv\t%s\n' "$1" "$h" "$1" "$h" "$i" "$later"
    done
  done
}

# ---- A lock file removed while a process runs ----
# A batch process that stays up; each command it is given answers with one line.
coproc first { exec "$bin" -; }
first_pid=$first_PID
pids+=("$first_pid")
printf 'cookie-set\thttp://lock.test/\tmine\t1\t%s\n' "$later" >&"${first[1]}"
read -r reply <&"${first[0]}"
check "the lock file is there" yes "$([[ -f $folder/.cookies.lock ]] && echo yes)"
rm -f "$folder/.cookies.lock"
printf 'cookie-get\thttp://lock.test/\n' >&"${first[1]}"
read -r reply <&"${first[0]}"
check "after the removal, the running process" "mine=1; mine=1" "$reply"
held=$(ls -l "/proc/$first_pid/fd" 2>/dev/null | grep -c 'cookies.lock (deleted)')
check "the running process let the removed lock file go" 0 "$held"
inode=$(stat -c %i "$folder/.cookies.lock" 2>/dev/null)
opened=$(for fd in /proc/"$first_pid"/fd/*; do stat -L -c %i "$fd" 2>/dev/null; done | grep -cx "${inode:-none}")
check "the running process holds the lock file at the path" 1 "$opened"
"$bin" cookie-set http://lock.test/ theirs 2 "$later" >/dev/null
printf 'cookie-get\thttp://lock.test/\ttheirs\n' >&"${first[1]}"
read -r reply <&"${first[0]}"
check "the running process sees a later process's cookie" 2 "$reply"
# Removed again, and its own write then reaches the next process through the new file.
rm -f "$folder/.cookies.lock"
printf 'cookie-set\thttp://lock.test/\tmine\t3\t%s\n' "$later" >&"${first[1]}"
read -r reply <&"${first[0]}"
check "a later process sees the running one's change" 3 "$("$bin" cookie-get http://lock.test/ mine)"
exec {first[1]}>&-
wait "$first_pid"
rm -rf "$folder"

# The lock file replaced while a process runs: what another process wrote meanwhile is
# seen, though the new file's count of writes starts again where the old one stood.
coproc first { exec "$bin" -; }
first_pid=$first_PID
pids+=("$first_pid")
printf 'cookie-set\thttp://swap.test/\ta1\t1\t%s\n' "$later" >&"${first[1]}"
read -r reply <&"${first[0]}"
rm -f "$folder/.cookies.lock"
"$bin" cookie-set http://swap.test/ b1 2 "$later" >/dev/null
for round in 1 2; do
  printf 'cookie-get\thttp://swap.test/\n' >&"${first[1]}"
  read -r reply <&"${first[0]}"
  check "after the lock file was replaced, the running process ($round)" "a1=1; b1=2; a1=1; b1=2" "$reply"
done
exec {first[1]}>&-
wait "$first_pid"
rm -rf "$folder"

# ---- A process's own change wins over the files' older state ----
# A running process sets a cookie, another process writes the same host's file (or its
# domain's), then the first sets, deletes or sets again: its own change holds in it, at
# once and after later looks, and in the files.
coproc first { exec "$bin" -; }
first_pid=$first_PID
pids+=("$first_pid")
ask() { printf '%s\n' "$1" >&"${first[1]}"; read -r reply <&"${first[0]}"; }
ask "cookie-set	http://own.test/	visit	1	$later"
ask "cookie-set	http://own.test/	gone	1	$later"
for other in own.test sub.own.test; do
  "$bin" cookie-set "http://$other/" "other_${other%%.*}" 2 "$later" >/dev/null
  ask "cookie-set	http://own.test/	login	SECRET-$other	$later"
  ask "cookie-get	http://own.test/	login"
  check "own new cookie after $other was written elsewhere" "SECRET-$other" "$reply"
  "$bin" cookie-set "http://$other/" "more_${other%%.*}" 3 "$later" >/dev/null
  ask "cookie-get	http://own.test/	login"
  check "own new cookie after a later look ($other)" "SECRET-$other" "$reply"
  check "own new cookie in a new process ($other)" "SECRET-$other" "$("$bin" cookie-get http://own.test/ login)"
done
"$bin" cookie-set http://own.test/ other_again 4 "$later" >/dev/null
ask "cookie-set	http://own.test/	gone"
ask "cookie-get	http://own.test/	gone"
check "own deletion after another process wrote" "" "$reply"
"$bin" cookie-set http://own.test/ other_last 5 "$later" >/dev/null
ask "cookie-get	http://own.test/	gone"
check "own deletion after a later look" "" "$reply"
check "own deletion in a new process" "" "$("$bin" cookie-get http://own.test/ gone)"
ask "cookie-get	http://own.test/	other_last"
check "and the other process's cookies are seen" 5 "$reply"
exec {first[1]}>&-
wait "$first_pid"
rm -rf "$folder"

# ---- No write without the lock ----
# A lock file that cannot be opened (a folder, a dangling link): six processes setting 12
# cookies each on one host at once write nothing, each cookie-set says 0, and each process
# says why once. A single cookie-set says why and exits 1.
for kind in folder link; do
  mkdir -p "$folder"
  if [[ $kind == folder ]]; then mkdir "$folder/.cookies.lock"; else ln -s "$work/nowhere" "$folder/.cookies.lock"; fi
  for p in 1 2 3 4 5 6; do
    for i in $(seq 12); do printf 'cookie-set\thttp://nolock.test/\tp%d_%d\tv\t%s\n' "$p" "$i" "$later"; done |
      "$bin" - >"$work/out$p" 2>"$work/err$p" &
    pids[p]=$!
  done
  wait "${pids[@]:1:6}"
  check "no lock file ($kind): what the cookie-sets printed" 72 "$(cat "$work"/out[1-6] | grep -c '^0	')"
  for p in 1 2 3 4 5 6; do
    check "no lock file ($kind): process $p said why, once" 1 "$(grep -c 'cannot open the lock file' "$work/err$p")"
  done
  check "no lock file ($kind): nothing written" "" "$(cd "$folder" && ls | grep '\.txt')"
  out=$("$bin" cookie-set http://nolock.test/ one v "$later" 2>"$work/err")
  check "no lock file ($kind): cookie-set exits 1" 1 $?
  check "no lock file ($kind): cookie-set prints 0" 0 "$(head -n 1 <<<"$out")"
  contains "no lock file ($kind): cookie-set says so" "could not be written" "$(cat "$work/err")"
  rm -rf "$folder"
done
pids=("${pids[@]:0:1}")

# ---- A wait for the lock ends at the time limit ----
# While another process holds the folder's lock (this test, for as long as it likes), a
# cookie-set with --max-time gives up at its limit, writes nothing and ends.
mkdir -p "$folder"
exec {held}<>"$folder/.cookies.lock"
flock -x "$held"
out=$(timeout 60 "$bin" --max-time 1 cookie-set http://held.test/ k v "$later" 2>"$work/err")
check "a held lock: cookie-set under --max-time exits 28" 28 $?
check "a held lock: cookie-set prints 0" 0 "$(head -n 1 <<<"$out")"
contains "a held lock: it says it gave up" "gave up after 1 seconds" "$(cat "$work/err")"
out=$(printf 'cookie-set\thttp://held.test/\tk\tv\t%s\ncookie-get\thttp://held.test/\tk\n' "$later" |
  timeout 60 "$bin" --max-time 1 - 2>"$work/err")
check "a held lock: a batch ends" 0 $?
check "a held lock: the batch's cookie stays in the process" $'0\tv; expires=Thu, 1-Jan-2099 0:0:0 GMT; path=/; domain=held.test\nv' "$out"
check "a held lock: nothing written, no copy left" "" "$(cd "$folder" && ls -A | grep '\.txt')"
flock -u "$held"
exec {held}>&-
rm -rf "$folder"

# ---- Stored times and expiries the clock cannot have ----
# 180 cookies of one site stored "a year from now" or at a time no clock shows: they count
# as stored now, so a cookie set later is not the one dropped for the per-site limit. An
# expiry past the year 9999 is kept as the latest date the store can hold.
mkdir -p "$folder"
ahead=$(( ($(date +%s) + 366 * 86400) * 1000000 ))
{ echo '# Netscape HTTP Cookie File'
  for i in $(seq 0 89); do printf 'future.test\tFALSE\t/\tFALSE\t4070908800\tf%d\tv\tNone\t%s\n' "$i" "$ahead"; done
  for i in $(seq 90 179); do printf 'future.test\tFALSE\t/\tFALSE\t4070908800\tf%d\tv\tNone\t99999999999999999999\n' "$i"; done
} >"$folder/future.test.txt"
printf '# Netscape HTTP Cookie File\nfar.test\tFALSE\t/\tFALSE\t999999999999\tfar\tv\tNone\n' >"$folder/far.test.txt"
out=$("$bin" cookie-set http://future.test/ session v "$later" 2>"$work/err")
check "a new cookie beside cookies stored in the future: set" 1 "$(head -n 1 <<<"$out")"
check "a new cookie beside cookies stored in the future: in the file" 2 "$(file_names | grep -cx session)"
check "the site's file within its limit" 180 "$(awk -F'\t' '!/^#/ && NF >= 7' "$folder/future.test.txt" | wc -l)"
check "a cookie expiring after 9999" v "$("$bin" cookie-get http://far.test/ far 2>>"$work/err")"
"$bin" cookie-set http://far.test/ near v "$later" >/dev/null 2>>"$work/err"
check "a cookie expiring after 9999, written again" 253402300799 "$(awk -F'\t' '$6 == "far" { print $5 }' "$folder/far.test.txt")"
check "no GLib criticals" "" "$(grep CRITICAL "$work/err")"
rm -rf "$folder"

# ---- The limits hold for the folder, and the newest stay ----
# 2000 cookies from a process that keeps running, then 2000 newer ones from another: 3000
# stay in all, the newer 2000 and the newest 1000 of the first process (its last 10 hosts).
coproc early { exec "$bin" -; }
early_pid=$early_PID
pids+=("$early_pid")
# Written from a subshell, which sees no coproc descriptors: through a copy of this one.
exec {to_early}>&"${early[1]}"
sets old 20 50 >&"$to_early" &
for _ in $(seq 1000); do read -r reply <&"${early[0]}"; done
printf 'cookie-get\thttp://old0.test/\told0_0\n' >&"${early[1]}"
read -r reply <&"${early[0]}"
check "the first process has its oldest cookie" v "$reply"
sets new 20 50 | "$bin" - >/dev/null
check "cookies in the files after the second process" 3000 "$(file_names | wc -l)"
check "the second process's cookies, all kept" 2000 "$(file_names | grep -c '^new')"
check "the first process's oldest hosts, dropped" 0 "$(file_names | grep -cE '^old[0-9]_')"
check "the first process's newest hosts, kept" 1000 "$(file_names | grep -cE '^old1[0-9]_')"
printf 'cookie-get\thttp://old0.test/\told0_0\n' >&"${early[1]}"
read -r reply <&"${early[0]}"
check "the first process no longer has its oldest cookie" "" "$reply"
# The first process writes again: it brings back nothing that was dropped.
printf 'cookie-set\thttp://old19.test/\tfresh\tv\t%s\n' "$later" >&"${early[1]}"
read -r reply <&"${early[0]}"
exec {early[1]}>&- {to_early}>&-
wait "$early_pid"
check "after the first process wrote again" 3000 "$(file_names | wc -l)"
check "the second process's cookies after that" 2000 "$(file_names | grep -c '^new')"
check "the first process's fresh cookie" 2 "$(file_names | grep -cx fresh)"
rm -rf "$folder"

# Whenever no process holds the folder's lock, the files are within the limits: here a
# process that last looked before another filled the folder adds one more cookie, and is
# stopped just after it let go of the lock.
coproc early { TESSARO_TEST_PAUSES=$pauses exec "$bin" -; }
early_pid=$early_PID
pids+=("$early_pid")
exec {to_early}>&"${early[1]}"
sets a 20 50 >&"$to_early" &
for _ in $(seq 1000); do read -r reply <&"${early[0]}"; done
sets b 15 50 | "$bin" - >/dev/null
check "cookies in the files after another process" 3000 "$(file_names | wc -l)"
arm cookie-unlocked
printf 'cookie-set\thttp://a19.test/\tlate\tv\t%s\n' "$later" >&"${early[1]}"
reached cookie-unlocked
check "cookies in the files as the first process lets go of the lock" 3000 "$(file_names | wc -l)"
go_on cookie-unlocked
read -r reply <&"${early[0]}"
check "the late cookie is stored" 1 "${reply%%$'\t'*}"
check "the late cookie is in the files" 2 "$(file_names | grep -cx late)"
exec {early[1]}>&- {to_early}>&-
wait "$early_pid"
check "cookies in the files at the end" 3000 "$(file_names | wc -l)"
rm -rf "$folder"

# Two processes adding 2000 each at once: the second adds all of its own while the first
# stands just after its first write, then the first goes on. 3000 stay, the newest: every
# cookie of the first but its first, and the second's newest.
arm cookie-unlocked
sets a 20 50 | TESSARO_TEST_PAUSES=$pauses "$bin" - >/dev/null &
p1=$!
pids+=("$p1")
reached cookie-unlocked
sets b 20 50 | "$bin" - >/dev/null
check "two processes at once: the files while the first stands" 2002 "$(file_names | wc -l)"
go_on cookie-unlocked
wait "$p1"
check "two processes at once: within the limit" 3000 "$(file_names | wc -l)"
check "two processes at once: the first's cookies after its first" 1998 "$(file_names | grep -c '^a')"
check "two processes at once: the second's newest" 1000 "$(file_names | grep -cE '^b1[0-9]_')"
held=$(for h in $(seq 0 19); do "$bin" cookie-get "http://a$h.test/"; "$bin" cookie-get "http://b$h.test/"; done)
check "and later processes hold as many" 3000 "$(tr ';' '\n' <<<"$held" | grep -c =)"
rm -rf "$folder"

# Files of 4000 cookies without the time of each (as earlier versions wrote them): the next
# process keeps the 3000 in the newest files, by their time, and drops the rest from the files.
mkdir -p "$folder"
for h in $(seq 0 39); do
  { echo '# Netscape HTTP Cookie File'
    for i in $(seq 0 99); do printf 'f%d.test\tFALSE\t/\tFALSE\t4070908800\tf%d_%d\tv\tNone\n' "$h" "$h" "$i"; done
  } >"$folder/f$h.test.txt"
  # f0 is the newest file, f39 the oldest.
  touch -d "@$(($(date +%s) - 3600 - h * 60))" "$folder/f$h.test.txt"
done
check "the next process, the newest file" 100 "$("$bin" cookie-get http://f0.test/ | tr ';' '\n' | grep -c =)"
check "the next process, the oldest file" "" "$("$bin" cookie-get http://f39.test/)"
check "the files after that process" 3000 "$(file_names | wc -l)"
check "the files dropped are the oldest" 0 "$(file_names | grep -cE '^f(3[0-9])_')"
rm -rf "$folder"

# ---- Copies left by killed writers ----
# A process rewriting a large cookie file is killed again and again; whatever copies it
# leaves, none survives the next load once it is older than a few seconds, none survives a
# cookie-files-delete, and the cookie file itself is never half written.
big=$(head -c 3000 /dev/zero | tr '\0' v)
# On a busy machine a writer may be killed before it made the folder: the checks below
# need it all the same.
mkdir -p "$folder"
for n in $(seq 40); do
  { for i in $(seq 400); do printf 'cookie-set\thttp://kill.test/\tk%d\t%s%d\t%s\n' "$((i % 150))" "$big" "$n" "$later"; done; } |
    "$bin" - >/dev/null 2>&1 &
  victim=$!
  sleep "0.$((RANDOM % 3 + 1))"
  kill -9 "$victim" 2>/dev/null
  wait "$victim" 2>/dev/null
done
left=$(cd "$folder" && ls -A | grep -c '\.txt\.')
echo "copies left by 40 killed writers: $left"
# One more as a dead writer leaves it, whether or not the kills above left any.
cp "$folder/kill.test.txt" "$folder/kill.test.txt.Ab3dE9" 2>/dev/null ||
  printf 'kill.test\tFALSE\t/\tFALSE\t4070908800\tk0\tv\tNone\n' >"$folder/kill.test.txt.Ab3dE9"
check "the cookie file is whole: whole lines" 0 "$(awk -F'\t' '!/^#/ && NF < 8' "$folder/kill.test.txt" | wc -l)"
check "the cookie file is whole: its end" "" "$(tail -c 1 "$folder/kill.test.txt" | tr -d '\n')"
# The copies are made older than a dead writer's; one made just now is a live writer's.
(cd "$folder" && for f in *.txt.*; do touch -d '1 minute ago' "$f"; done)
printf 'x\n' >"$folder/live.test.txt.Zz9Yy8"
touch -d "@$(date +%s)" "$folder/live.test.txt.Zz9Yy8"
"$bin" cookie-get http://other.test/ >/dev/null
check "after the next load, the dead writers' copies" "" "$(cd "$folder" && ls -A | grep '\.txt\.' | grep -v '^live')"
check "a live writer's copy stays" live.test.txt.Zz9Yy8 "$(cd "$folder" && ls -A | grep '^live')"
cp "$folder/kill.test.txt" "$folder/kill.test.txt.Qq1Ww2"
check "cookie-files-delete" "" "$("$bin" cookie-files-delete && cd "$folder" && ls -A | grep '\.txt')"

[[ $fail == 0 ]] && echo "cookie folder: all passed"
exit $fail
