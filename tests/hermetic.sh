#!/bin/sh
# Runs one test process in a world of its own (see hermetic-env.sh), in a fresh folder under
# $TMPDIR that is removed afterwards. CTest runs every test through it.
#
#   tests/hermetic.sh PROGRAM [ARG...]
. "$(dirname "$0")/hermetic-env.sh"
base=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-test.XXXXXX") || exit 125
hermetic_enter "$base" || exit 125
"$@"
status=$?
rm -rf "$base"
exit $status
