#!/usr/bin/env bash
# Runs a Windows test program on a virtual X display, in the Wine prefix given:
#   RunWindowTest.sh <wine-run> <prefix> <program> [arguments...]
# It waits for that prefix's Wine processes to end before the display goes away.
set -euo pipefail
wine_run=$1
export QUENVAR_WINEPREFIX=$2
shift 2
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    status=0
    "$@" || status=$?
    WINEPREFIX="$QUENVAR_WINEPREFIX" wineserver -w || true
    exit $status' run "$wine_run" "$@"
