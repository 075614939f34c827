# Sourced by the benchmark scripts: every wait has a bound, and a wait that runs out ends
# the script with a line saying what it waited for, instead of hanging it.
#
#   bounded SECONDS WHAT COMMAND...     runs COMMAND; after SECONDS it is stopped and the
#                                       script ends; otherwise COMMAND's status
#   wait_until SECONDS WHAT COMMAND...  runs COMMAND every 50 ms until it succeeds; status 1
#                                       and a line on stderr when SECONDS pass first
#   stop_process PID WHAT               SIGTERM, then SIGKILL after 5 s; reaps a child

gave_up() {  # SECONDS WHAT
  echo "gave up after $1 s waiting for $2" >&2
}

bounded() {
  local secs=$1 what=$2 rc=0
  shift 2
  timeout --kill-after=5 "$secs" "$@" || rc=$?
  if ((rc == 124 || rc == 137)); then
    gave_up "$secs" "$what"
    exit 1
  fi
  return "$rc"
}

wait_until() {
  local secs=$1 what=$2
  shift 2
  local deadline=$((SECONDS + secs))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      gave_up "$secs" "$what"
      return 1
    fi
    sleep 0.05
  done
}

# True while PID runs (a child that has ended but is not reaped yet does not count).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [[ -n $state && $state != Z ]]
}
ended() { ! running "$1"; }

stop_process() {
  local pid=$1 what=$2
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  if ! wait_until 5 "$what to end after SIGTERM" ended "$pid"; then
    echo "killing $what" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
