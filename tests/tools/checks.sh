# Sourced by the command-line tests (bash): their checks, and the event-server the web tests
# talk to. Each failed check prints what differed and sets fail=1; the test ends with
# `exit $fail`.
fail=0
check() {  # name expected actual
  if [[ "$2" != "$3" ]]; then
    echo "FAIL $1"; echo " expected: $(printf '%q' "$2")"; echo " actual:   $(printf '%q' "$3")"; fail=1
  fi
}
contains() {  # name needle haystack
  if [[ "$3" != *"$2"* ]]; then
    echo "FAIL $1"; echo " missing:  $(printf '%q' "$2")"; echo " in:       $(printf '%q' "$3")"; fail=1
  fi
}

# start_event_server SERVER WORK: starts the event-server on a port the system picks and
# logs in through its form with curl. Sets server_pid (for the caller's clean-up), base,
# exchange (an exchange URL) and token (the session cookie's value); exits on failure.
start_event_server() {
  "$1" --port 0 >"$2/port" &
  server_pid=$!
  for _ in $(seq 100); do [[ -s "$2/port" ]] && break; sleep 0.05; done
  local port
  port=$(awk '/^port /{print $2}' "$2/port")
  [[ -n "$port" ]] || { echo "FAIL event-server gave no port"; exit 1; }
  base=http://127.0.0.1:$port
  exchange="$base/cf/a20140424cfplive/exchange.php?sKey=CLI-1&t=0.584"
  token=$(curl -s -D - -o /dev/null -d 'user=cli&password=pw' "$base/cfpl/s5/login.php" |
          tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: cfsession=\([^;]*\);.*/\1/p')
  [[ -n "$token" ]] || { echo "FAIL no session from the login form"; exit 1; }
}
