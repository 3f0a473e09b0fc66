#!/usr/bin/env bash
# `cmake --install` of this build into a throwaway DESTDIR: the layout a Linux install
# gets under its prefix, the bundle as the build laid it out, and the installed renderer
# runs.
#   install-tree.sh BUILD_DIR BUNDLE_DIR LV2_INSTALL_DIR
set -uo pipefail
build=$1 bundle=$2 lv2dir=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /opt/quenvar >"$stage.log" 2>&1 || { cat "$stage.log"; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
root=$stage/opt/quenvar
case $lv2dir in /*) lv2=$stage$lv2dir ;; *) lv2=$root/$lv2dir ;; esac
for file in bin/quenvar share/man/man1/quenvar.1 share/bash-completion/completions/quenvar \
    share/doc/quenvar/README.md share/doc/quenvar/CHANGELOG.md share/doc/quenvar/LICENSE; do
    [ -f "$root/$file" ] || fail "the install lacks $file"
done
[ -x "$root/bin/quenvar" ] && "$root/bin/quenvar" --version >/dev/null || fail "the installed quenvar does not run"
for file in "$bundle"/*; do
    cmp -s "$file" "$lv2/quenvar.lv2/$(basename "$file")" || fail "the installed bundle's $(basename "$file") is not the build's"
done
[ "$(ls "$lv2/quenvar.lv2" | wc -l)" -eq "$(ls "$bundle" | wc -l)" ] || fail "the installed bundle holds other files than the build's"
[ $failures -eq 0 ] && echo "install: the layout under the prefix, the bundle in $lv2dir"
exit $((failures > 0))
