#!/usr/bin/env bash
# Runs the window stress test on a virtual X display, in a Wine prefix of its own whose
# windows are not handed to a window manager: Xvfb has none, and for a managed window Wine
# waits two seconds after each close for the manager that never answers. The test closes
# over a hundred windows; what it checks is the machine's side, which is the same either way.
#   RunWindowStress.sh <wine-run> <prefix> <program> [arguments...]
set -euo pipefail
wine_run=$1
prefix=$2
QUENVAR_WINEPREFIX=$prefix "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
# The next Wine process must start with the display of the test, not this one's none.
WINEPREFIX=$prefix wineserver -w
exec "$(dirname "$0")/RunWindowTest.sh" "$@"
