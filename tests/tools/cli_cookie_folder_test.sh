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

# Two processes adding 2000 each at the same time: 3000 in the files afterwards.
sets a 20 50 | "$bin" - >/dev/null &
p1=$!
sets b 20 50 | "$bin" - >/dev/null &
p2=$!
wait "$p1" "$p2"
check "two processes at once: within the limit" 3000 "$(file_names | wc -l)"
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
