# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the package's test scripts share, sourced by each: reading the logs of the builds.

# True when the log says expected; CMake wraps its messages, so lines are joined first.
says() {
    tr -s ' \n' '  ' <"$1" | grep -qF -- "$2"
}

# Runs a command with its output in the file named first; true when it succeeded.
logged() {
    local log=$1
    shift
    "$@" >"$log" 2>&1
}
