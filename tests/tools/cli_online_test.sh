#!/usr/bin/env bash
# tessaro-http online (HTTP类's IsOnline) in network namespaces of its own, where this test
# alone decides which routes the machine has: without a default route it is offline, with
# one (IPv4 or IPv6) online. Nothing leaves the machine: the namespaces have only loopback.
set -uo pipefail
bin=${TESSARO_HTTP:?}
. "$(dirname "$0")/checks.sh"

# Root makes a namespace directly; anyone else through a user namespace, where available.
if unshare -n true 2>/dev/null; then
  netns=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  netns=(unshare -rn)
else
  echo "SKIP: no network namespace can be made here"
  exit 77
fi
# The monitor that reads the routes of the process's own namespace; the NetworkManager one,
# where that daemon runs, would answer for the machine outside it.
export GIO_USE_NETWORK_MONITOR=netlink

# online_in SETUP: runs SETUP (ip commands) and then the one-shot and the batch command in a
# fresh namespace; prints the answer, the exit status and the batch answer.
online_in() {
  "${netns[@]}" sh -c "$1"' || { echo "setup failed"; exit; }
    "$0" online; echo "exit $?"; printf "online\n" | "$0" -' "$bin"
}

offline=$'false\nexit 1\nfalse'
online=$'true\nexit 0\ntrue'
check "no interface up" "$offline" "$(online_in true)"
check "loopback only" "$offline" "$(online_in 'ip link set lo up')"
check "a route to one network" "$offline" \
  "$(online_in 'ip link set lo up && ip route add 10.0.0.0/8 dev lo')"
check "IPv4 default route" "$online" "$(online_in 'ip link set lo up && ip route add default dev lo')"
check "IPv6 default route" "$online" \
  "$(online_in 'ip link set lo up && ip -6 route add default dev lo')"

"$bin" online extra >/dev/null 2>&1
check "extra argument" 64 $?

[[ $fail == 0 ]] && echo "cli online: all passed"
exit $fail
