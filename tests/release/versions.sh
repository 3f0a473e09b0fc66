#!/usr/bin/env bash
# One version everywhere: CMake's project(VERSION) against debian/changelog, the newest
# entry of CHANGELOG.md, --version and the LV2 bundle (MAJOR.MINOR as minorVersion.
# microVersion, an even minorVersion for a release), and the MIT licence in the bundle.
#   versions.sh SOURCE_DIR VERSION QUENVAR BUNDLE_DIR
set -uo pipefail
src=$1 version=$2 quenvar=$3 bundle=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

debian=$(sed -n '1s/^quenvar (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ "$debian" = "$version" ] || fail "debian/changelog's newest entry is '$debian', the project is $version"
newest=$(sed -n 's/^## \[\([^]]*\)\].*/\1/p' "$src/CHANGELOG.md" | head -n 1)
[ "$newest" = "$version" ] || fail "CHANGELOG.md's newest entry is '$newest', the project is $version"
line=$("$quenvar" --version)
[[ $line == "quenvar $version "* || $line == "quenvar $version" ]] || fail "--version says '$line'"

if ! command -v sordi >/dev/null; then
    echo "sordi is missing (apt-get install sordi): the bundle's versions and licence are unchecked"
else
    triples=$(sordi "$bundle/quenvar.ttl" 2>/dev/null)
    major=${version%%.*} minor=${version#*.}
    minor=${minor%%.*}
    for plugin in mono stereo; do
        value() { grep -F "<urn:quenvar:$plugin> <http://lv2plug.in/ns/lv2core#$1>" <<<"$triples" | sed 's/.*> "\([0-9]*\)".*/\1/'; }
        [ "$(value minorVersion)" = "$major" ] || fail "$plugin: lv2:minorVersion '$(value minorVersion)', not $major"
        [ "$(value microVersion)" = "$minor" ] || fail "$plugin: lv2:microVersion '$(value microVersion)', not $minor"
        [ $((major % 2)) -eq 0 ] && [ "$major" -gt 0 ] || fail "$plugin: minorVersion $major is a development version to hosts"
    done
    for subject in urn:quenvar urn:quenvar:mono urn:quenvar:stereo; do
        grep -qF "<$subject> <http://usefulinc.com/ns/doap#license> <http://opensource.org/licenses/mit> ." <<<"$triples" ||
            fail "$subject has no doap:license of MIT"
    done
    ! grep -q "doap#license> <urn:" <<<"$triples" || fail "a licence other than MIT is left in the bundle"
fi
grep -q "^MIT License" "$src/LICENSE" || fail "LICENSE is not the MIT licence"
[ $failures -eq 0 ] && echo "versions: $version everywhere"
exit $((failures > 0))
