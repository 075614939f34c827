#!/usr/bin/env bash
# Deleting the cookie files takes their cookies out of the running process's store too:
# they are not sent any more, and the next cookie change does not write them back.
set -euo pipefail
bin=${TESSARO_HTTP:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
folder=$XDG_DATA_HOME/tessaro/Cookies
url=http://127.0.0.1/
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

out=$(printf 'cookie-set\t%s\tkeep\t1\t2099-01-01 00:00:00\ncookie-set\t%s\tother\t2\t2099-01-01 00:00:00\ncookie-files-delete\ncookie-get\t%s\ncookie-set\t%s\tsession\t3\ncookie-get\t%s\n' \
  "$url" "$url" "$url" "$url" "$url" | "$bin" -)
check "cookies after the delete" "" "$(sed -n 4p <<<"$out")"
check "a later change" "session=3" "$(sed -n 6p <<<"$out")"
check "files after the later change" "" "$(ls "$folder")"
check "the next process" "" "$("$bin" cookie-get "$url")"

# A filter deletes only the files whose names hold it; the other host keeps its cookies.
printf 'cookie-set\thttp://127.0.0.1/\ta\t1\t2099-01-01 00:00:00\ncookie-set\thttp://localhost/\tb\t2\t2099-01-01 00:00:00\n' | "$bin" - >/dev/null
out=$(printf 'cookie-files-delete\tlocalhost\ncookie-get\thttp://localhost/\ncookie-get\thttp://127.0.0.1/\n' | "$bin" -)
check "filtered host" "" "$(sed -n 2p <<<"$out")"
check "other host" "a=1" "$(sed -n 3p <<<"$out")"
check "files after the filter" "127.0.0.1.txt" "$(ls "$folder")"

# A host as long as a name may be: the set that says 1 is kept for the next process.
long=$(printf 'a%.0s' {1..60}).$(printf 'b%.0s' {1..60}).$(printf 'c%.0s' {1..60}).$(printf 'd%.0s' {1..60}).test
check "long host set" "1" "$("$bin" cookie-set "http://$long/" k v '2099-01-01 00:00:00' | head -n 1)"
# (the host's cookie and the one SetCookie stores for its domain, as for any host)
check "long host, next process" "k=v; k=v" "$("$bin" cookie-get "http://$long/")"

# The files hold logins: the user's alone, whatever the umask.
check "file modes" "600" "$(umask 022 && "$bin" cookie-set http://mode.test/ m 1 '2099-01-01 00:00:00' >/dev/null && stat -c %a "$folder/mode.test.txt")"

# An empty Cookies value in the registry hive: the store keeps to its default folder and
# never reads or writes the root folder's *.txt.
mkdir -p "$XDG_CONFIG_HOME/tessaro"
printf '[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\nCookies=\n' \
  >"$XDG_CONFIG_HOME/tessaro/registry.ini"
"$bin" cookie-set http://empty-value.test/ e 1 '2099-01-01 00:00:00' >/dev/null
check "empty Cookies value, default folder" "yes" "$([[ -f $folder/empty-value.test.txt ]] && echo yes)"
check "empty Cookies value, nothing in /" "" "$(ls /empty-value.test.txt 2>/dev/null)"

rm -f "$XDG_CONFIG_HOME/tessaro/registry.ini"

# ---- Processes sharing the folder ----
# A cookie stored through SetCookie is stored twice (for the host, and with the host as its
# domain), so 4 processes x 20 names stay within the 180 a site may keep.
site=http://a.example.com/
for p in 1 2 3 4; do
  for i in $(seq 20); do printf 'cookie-set\t%s\tp%s_%s\tv\t2099-01-01 00:00:00\n' "$site" "$p" "$i"; done |
    "$bin" - >"$work/proc$p.out" &
done
wait
names() { tr ';' '\n' | sed -n 's/^ *\([^=]*\)=.*/\1/p' | sort -u; }
got=$("$bin" cookie-get "$site" | names)
check "four processes at once: every cookie kept" 80 "$(wc -l <<<"$got")"
for p in 1 2 3 4; do
  check "process $p's cookies" 20 "$(grep -c "^p${p}_" <<<"$got")"
done

# A process started before a logout in another one does not write the login back when it
# next stores a cookie of its own, and no longer sends it either.
"$bin" cookie-set "$site" sid s1 '2099-01-01 00:00:00' >/dev/null
coproc early { "$bin" -; }
printf 'cookie-get\t%s\tsid\n' "$site" >&"${early[1]}"
read -r line <&"${early[0]}"
check "the early process has the login" s1 "$line"
check "logout in another process" 1 "$("$bin" cookie-set "$site" sid '' | head -n 1)"
printf 'cookie-set\t%s\tlater\tl\t2099-01-01 00:00:00\ncookie-get\t%s\tsid\n' "$site" "$site" >&"${early[1]}"
read -r line <&"${early[0]}"
read -r line <&"${early[0]}"
check "the early process after the logout" "" "$line"
exec {early[1]}>&-
wait "$early_PID" || true
out=$("$bin" cookie-get "$site")
check "logout stays after the early process wrote" "" "$(names <<<"$out" | grep -x sid)"
check "the early process's own cookie is kept" "later" "$(names <<<"$out" | grep -x later)"

# The same when the early process next stores a cookie of another host: what it writes
# there brings in the logout of the first host too.
login=http://login.example.com/ elsewhere=http://elsewhere.example.com/
"$bin" cookie-set "$login" sid s2 '2099-01-01 00:00:00' >/dev/null
coproc early2 { "$bin" -; }
printf 'cookie-get\t%s\tsid\n' "$login" >&"${early2[1]}"
read -r -t 10 line <&"${early2[0]}" || line="(no answer)"
check "another host: the early process has the login" s2 "$line"
check "another host: logout in another process" 1 "$("$bin" cookie-set "$login" sid '' | head -n 1)"
printf 'cookie-set\t%s\tlater\tl\t2099-01-01 00:00:00\ncookie-get\t%s\n' \
  "$elsewhere" "$login" >&"${early2[1]}"
for _ in 1 2; do read -r -t 10 line <&"${early2[0]}" || line="(no answer)"; done
check "another host: the early process sends nothing of the login" "" "$line"
exec {early2[1]}>&-
wait "$early2_PID" || true
check "another host: logout stays after the early process ended" "" \
  "$("$bin" cookie-get "$login" | names | grep -x sid)"

# ---- Letter case ----
"$bin" cookie-set http://B.Example.COM/ CaseKey 1 '2099-01-01 00:00:00' >/dev/null
check "a host in capitals, read in lower case" "CaseKey=1; CaseKey=1" "$("$bin" cookie-get http://b.example.com/)"
check "one file, named in lower case" "b.example.com.txt" "$(cd "$folder" && ls -- *.txt | grep -i '^b\.example')"

# ---- What the Cookies folder may hold ----
# A FIFO, a link to a device, a link to a good file elsewhere and an oversized file are left
# alone; the regular files next to them load as before.
"$bin" cookie-set http://files.test/ good 1 '2099-01-01 00:00:00' >/dev/null
printf '# Netscape HTTP Cookie File\nlinked.test\tFALSE\t/\tFALSE\t1900000000\tlinked\t1\n' >"$work/elsewhere.txt"
mkfifo "$folder/fifo.txt"
ln -s /dev/zero "$folder/zero.txt"
ln -s "$work/elsewhere.txt" "$folder/linked.test.txt"
truncate -s 20M "$folder/huge.test.txt"
check "beside a FIFO and links, a regular file loads" "good=1; good=1" \
  "$(timeout 20 "$bin" cookie-get http://files.test/ 2>/dev/null)"
check "a linked file is not read" "" "$(timeout 20 "$bin" cookie-get http://linked.test/ 2>/dev/null)"
rm -f "$folder/fifo.txt" "$folder/zero.txt" "$folder/linked.test.txt" "$folder/huge.test.txt"

# ---- A full file system ----
# The Cookies folder on a tmpfs of 64 KiB, in a mount namespace of this test's own: a set
# that cannot be written says 0 and exits 1, and the cookie is not there for the next
# process; once there is room again, a set says 1.
if unshare -m true 2>/dev/null; then
  out=$(unshare -m bash -c '
    set -u
    folder=$1 bin=$2
    mount -t tmpfs -o size=64k tmpfs "$folder" || exit 99
    "$bin" cookie-set http://full.test/ first 1 "2099-01-01 00:00:00" >/dev/null
    head -c 1M /dev/zero >"$folder/filler" 2>/dev/null
    "$bin" cookie-set http://full.test/ k "$(head -c 3000 /dev/zero | tr "\0" v)" "2099-01-01 00:00:00" \
      >"$folder/../set.out" 2>"$folder/../set.err"
    echo "status=$?"
    echo "said=$(head -n 1 "$folder/../set.out")"
    echo "stderr=$(grep -c "could not be written" "$folder/../set.err")"
    echo "next=$("$bin" cookie-get http://full.test/ k 2>/dev/null)"
    rm -f "$folder/filler"
    echo "room=$("$bin" cookie-set http://full.test/ k again "2099-01-01 00:00:00" 2>/dev/null | head -n 1)"
    echo "kept=$("$bin" cookie-get http://full.test/ k 2>/dev/null)"
  ' full "$folder" "$bin")
  if [[ $out == *"status="* ]]; then
    check "full disk: exit code" "status=1" "$(grep '^status=' <<<"$out")"
    check "full disk: SetCookie's result" "said=0" "$(grep '^said=' <<<"$out")"
    check "full disk: said on stderr" "stderr=1" "$(grep '^stderr=' <<<"$out")"
    check "full disk: nothing for the next process" "next=" "$(grep '^next=' <<<"$out")"
    check "room again: stored" "room=1" "$(grep '^room=' <<<"$out")"
    check "room again: kept" "kept=again" "$(grep '^kept=' <<<"$out")"
  else
    echo "FAIL full disk: no tmpfs could be mounted in the namespace: $out"
    fail=1
  fi
else
  echo "skipped the full file system: unshare -m is not allowed here (needs root)"
fi

[[ $fail == 0 ]] && echo "cookie files: all passed"
exit $fail
