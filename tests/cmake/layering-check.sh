#!/usr/bin/env bash
# The layering check refuses what it must and passes what it may: a small tree of its own
# with one allowed and one forbidden include, then the project itself.
set -euo pipefail
check=$1
project=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/dsp" "$tree/machine" "$tree/analyzer"
printf '#include "analyzer/AnalyzerHistory.h"\n#include <vector>\n' >"$tree/dsp/Fine.cpp"
cmake -DSOURCE_DIR="$tree" -P "$check" || { echo "FAIL: an allowed include was refused"; exit 1; }

printf '#include "machine/TransientMachine.h"\n' >"$tree/dsp/Wrong.cpp"
if out=$(cmake -DSOURCE_DIR="$tree" -P "$check" 2>&1); then
    echo "FAIL: dsp/ including machine/ passed"; exit 1
fi
grep -q 'dsp/Wrong.cpp includes machine/TransientMachine.h' <<<"$out" || { echo "FAIL: no culprit named in: $out"; exit 1; }
# a header of the ring is allowed to the core, the rest of analyzer/ is not
rm "$tree/dsp/Wrong.cpp"
printf '#  include "analyzer/AnalyzerPainter.h"\n' >"$tree/dsp/Painter.h"
if cmake -DSOURCE_DIR="$tree" -P "$check" >/dev/null 2>&1; then
    echo "FAIL: dsp/ including the painter passed"; exit 1
fi

cmake -DSOURCE_DIR="$project" -P "$check" || { echo "FAIL: the project's own includes were refused"; exit 1; }
echo "layering check: refuses and passes as it should"
