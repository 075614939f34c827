# Sourced by the command-line tests (bash): their checks. Each failed check prints what
# differed and sets fail=1; the test ends with `exit $fail`.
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
