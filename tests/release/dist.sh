#!/usr/bin/env bash
# The zip for the Windows host, as `make dist` writes it: named with the version, holding
# the DLL this build tested, and a read-me in Windows line endings that covers the
# parameters with their ranges, the commands and the analyzer's keys.
#   dist.sh BUILD_DIR ZIP DLL
set -uo pipefail
build=$1 zip=$(realpath -m "$2") dll=$(realpath -m "$3")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cmake --build "$build" --target dist >/dev/null || { echo "FAIL: the dist target failed"; exit 1; }
[ -f "$zip" ] || { echo "FAIL: no $zip"; exit 1; }
listing=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
[ "$listing" = "LICENSE.txt Quenvar.dll README-Windows.txt " ] || fail "the zip holds: $listing"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
cmp -s "$dll" "$unpacked/Quenvar.dll" || fail "the zip's Quenvar.dll is not the build's"
readme=$unpacked/README-Windows.txt
[ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] || fail "README-Windows.txt has lines without CR LF"
grep -q "MIT License" "$unpacked/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
text=$(tr -d '\r' <"$readme")
for expected in "effects folder" "Master Gain     -24 to +24 dB, in steps of 0.375 dB" "Bypass          Off, On, Left/Right" \
    "Attack          -64 to +64" "Sustain         -64 to +64" "Attack Shape    0 to 128 (Soft, Medium, Hard)" \
    "Sustain Shape   0 to 128 (Soft, Medium, Hard)" "About Quenvar..." "analyzer" "  A   " "  R   " "  Z   " "MIT"; do
    grep -qF -- "$expected" <<<"$text" || fail "README-Windows.txt does not say '$expected'"
done
[ $failures -eq 0 ] && echo "dist: $(basename "$zip") holds the DLL, its read-me and the licence"
exit $((failures > 0))
