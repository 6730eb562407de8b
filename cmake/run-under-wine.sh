#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine for the build's tests:
#   run-under-wine.sh PREFIX PROGRAM [ARGUMENT...]
# with PREFIX as Wine's prefix, created on first use, and Wine's own diagnostics switched off.
set -eu
WINEPREFIX=$1
WINEDEBUG=-all
# Wine turns Windows file names into Unix ones in the character set of the locale, and the
# default locale's cannot hold the characters beyond ASCII that the tests use in their paths.
LC_ALL=C.UTF-8
export WINEPREFIX WINEDEBUG LC_ALL
shift

# Wine's server and the helper processes of its session outlive the program that starts them,
# and hold on to that program's standard output and error, so that CTest, which reads those to
# their end, would wait for the session to close after every test. So the session is started
# here, apart from those streams, and kept open for a while for the programs that follow; the
# lock lets only one of the programs that CTest runs in parallel start it.
mkdir -p "$WINEPREFIX"
(
    flock 9
    # Whatever stays running must not hold the lock.
    if wineserver --persistent=30 9>&-; then
        wine wineboot 9>&-
    fi
) 9>"$WINEPREFIX.lock" </dev/null >/dev/null 2>&1

# Now and then, most often while many programs start at once, Wine ends at once with status 1
# and prints nothing: the program never ran, since a test program always prints. Such a start
# is tried again, twice at most; a run that printed anything is the result, whatever its status.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
for attempt in 1 2 3; do
    status=0
    wine "$@" >"$output" 2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || [ -s "$output" ] || [ -s "$errors" ]; then
        break
    fi
    echo "run-under-wine.sh: Wine ended start $attempt with status $status and printed nothing" >&2
    sleep 1
done
cat "$output"
cat "$errors" >&2
exit "$status"
