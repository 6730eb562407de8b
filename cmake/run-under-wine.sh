#!/bin/sh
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

exec wine "$@"
