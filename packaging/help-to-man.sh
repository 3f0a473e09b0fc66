#!/usr/bin/env bash
# Writes quenvar's manual page from its own --help and each `quenvar COMMAND --help`, so
# that the page lists the options the program takes. help2man makes the page; the include
# file it reads adds a section for each command.
#   help-to-man.sh QUENVAR VERSION OUT.1
set -euo pipefail
quenvar=$1 version=$2 out=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

# Help text into roff: entries ("  --name ARG   what it does") become tagged paragraphs,
# lines ending in a colon sub-headings, the rest running text.
to_roff() {
    awk '
    function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); if (s ~ /^[.\047]/) s = "\\&" s; return s }
    function flush() { if (desc != "") print esc(desc); desc = "" }
    /^[ \t]*$/ { flush(); para = 1; next }
    NR == 1 || /^[Uu]sage:/ { flush(); print ".PP"; print esc($0); para = 1; next }
    /^  +-|^  [a-z][a-z0-9_-]* / && !/^    / {
        flush()
        line = $0; sub(/^ +/, "", line)
        term = line; rest = ""
        if (match(line, /   */)) { term = substr(line, 1, RSTART - 1); rest = substr(line, RSTART + RLENGTH) }
        # CLI11 leaves one space after a name that fills its column of 30.
        else if (length($0) > 30 && substr($0, 30, 1) == " ") { term = substr($0, 3, 27); rest = substr($0, 31) }
        name = term; arg = ""
        if (match(term, / /)) { name = substr(term, 1, RSTART - 1); arg = substr(term, RSTART + 1) }
        print ".TP"
        print "\\fB" esc(name) "\\fR" (arg != "" ? " \\fI" esc(arg) "\\fR" : "")
        desc = rest; para = 0; next
    }
    /^    / && desc != "" { line = $0; sub(/^ +/, "", line); desc = desc " " line; next }
    /^    / { line = $0; sub(/^ +/, "", line); desc = line; next }
    /^[A-Z][A-Za-z ]{0,30}:$/ { flush(); print ".PP"; print "\\fB" esc($0) "\\fR"; para = 0; next }
    {
        flush()
        line = $0; sub(/^ +/, "", line)
        if (para) { print ".PP"; para = 0 }
        print esc(line)
    }
    END { flush() }'
}

"$here/help-commands.sh" "$quenvar" >"$work/commands"
{
    # Each command's own usage line (CLI11's "Usage: quenvar render [OPTIONS] ...").
    echo "[SYNOPSIS]"
    while read -r command; do
        usage=$("$quenvar" "$command" --help | sed -n 's/^Usage: *//p' | head -n 1)
        [ -n "$usage" ] || usage="quenvar $command"
        echo "$usage" | awk '{ gsub(/-/, "\\-"); sub(/^quenvar /, ""); print ".B quenvar"; print $0; print ".br" }'
    done <"$work/commands"
    echo ".B quenvar"
    echo "\\-\\-help | \\-\\-version"
    echo "[COMMANDS]"
    echo "Each command takes \\fB\\-\\-help\\fR for its own options, as listed here."
    while read -r command; do
        echo ".SS \"quenvar $command\""
        "$quenvar" "$command" --help | to_roff
    done <"$work/commands"
    echo "[COPYRIGHT]"
    echo "Copyright 2027 The Quenvar authors. Quenvar is free software under the MIT licence."
    echo "[SEE ALSO]"
    echo "The LV2 plug-ins urn:quenvar:mono and urn:quenvar:stereo, in the bundle quenvar.lv2, run"
    echo "the same shaper in hosts; \\fBlv2ls\\fR(1) lists them."
} >"$work/commands.h2m"

# The version from the build, not --version's line, which also names libsndfile's.
help2man --no-info --section 1 --source "Quenvar $version" --version-string "$version" \
    --name "shape the transients of audio files" --include "$work/commands.h2m" \
    --output "$work/quenvar.1" "$quenvar"
mv "$work/quenvar.1" "$out"
