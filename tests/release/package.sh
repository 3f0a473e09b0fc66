#!/usr/bin/env bash
# Builds the Debian package the way `make deb` does (dpkg-buildpackage, then lintian),
# checks that lintian has no warnings either and what the package holds, unpacks it into
# a throwaway root and runs the renderer from there: --version, the demo's loop, and a
# render of it. Skipped (77) where the Debian tools are missing.
#   package.sh SOURCE_DIR VERSION BUNDLE_DIR WORK_DIR
set -uo pipefail
src=$1 version=$2 bundle=$3 work=$4
for tool in dpkg-buildpackage dh dpkg-deb; do
    if ! command -v $tool >/dev/null; then
        echo "SKIP: $tool is missing (apt-get install debhelper dpkg-dev): no package built"
        exit 77
    fi
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
if ! JOBS=${JOBS:-6} "$src/scripts/make-deb" "$work" >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    echo "FAIL: make-deb failed (the whole log: $work/build.log)"
    exit 1
fi
# make-deb fails on lintian's errors; a warning fails here, to be fixed or explained
# (docs/RELEASING.md) and overridden with its reason.
warnings=$(grep -E '^W: ' "$work/build.log")
[ -z "$warnings" ] || fail "lintian warns: $warnings"
deb=$work/quenvar_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }

listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
expected=(/usr/bin/quenvar /usr/share/man/man1/quenvar.1.gz /usr/share/bash-completion/completions/quenvar
    /usr/share/doc/quenvar/copyright /usr/share/doc/quenvar/changelog.gz)
for file in "$bundle"/*; do expected+=("/usr/lib/lv2/quenvar.lv2/$(basename "$file")"); done
for file in "${expected[@]}"; do
    grep -qx -- "$file" <<<"$listing" || fail "the package lacks $file"
done
grep -qE '^/usr/share/doc/quenvar/README\.md(\.gz)?$' <<<"$listing" || fail "the package lacks the README"
grep -qE '^/usr/share/doc/quenvar/CHANGELOG\.md(\.gz)?$' <<<"$listing" || fail "the package lacks CHANGELOG.md"
outside=$(grep -vE '^/$|^/usr/(bin|lib/lv2|share/(man|doc|bash-completion))(/|$)|^/usr/(lib|share)?/?$' <<<"$listing")
[ -z "$outside" ] || fail "files outside the usual places: $outside"

root=$work/root
dpkg-deb -x "$deb" "$root"
grep -q "^MIT License\|Expat" "$root/usr/share/doc/quenvar/copyright" || fail "the copyright file names no MIT licence"
line=$("$root/usr/bin/quenvar" --version) || fail "the unpacked quenvar --version failed"
[[ $line == "quenvar $version"* ]] || fail "the unpacked quenvar says '$line'"
if "$root/usr/bin/quenvar" demo "$work/demo" >"$work/demo.log" 2>&1; then
    input=$(find "$work/demo" -name '*.wav' | head -n 1)
    if [ -z "$input" ]; then
        fail "the demo wrote no WAV"
    elif ! "$root/usr/bin/quenvar" render "$input" "$work/shaped.wav" --attack 40 -q; then
        fail "the unpacked quenvar could not render $input"
    elif [ ! -s "$work/shaped.wav" ]; then
        fail "the render wrote nothing"
    fi
else
    cat "$work/demo.log"
    fail "the unpacked quenvar demo failed"
fi
for file in "$bundle"/*; do
    cmp -s "$file" "$root/usr/lib/lv2/quenvar.lv2/$(basename "$file")" ||
        [[ $file == *.so ]] || fail "the packaged $(basename "$file") differs from the build's"
done
if command -v lv2ls >/dev/null; then
    plugins=$(LV2_PATH=$root/usr/lib/lv2 lv2ls)
    for uri in urn:quenvar:mono urn:quenvar:stereo; do
        grep -qx "$uri" <<<"$plugins" || fail "lv2ls does not find $uri in the unpacked bundle"
    done
fi
[ $failures -eq 0 ] && echo "package: $(basename "$deb") holds and runs what it should"
exit $((failures > 0))
