#!/usr/bin/env bash
# The manual page and the bash completion the build wrote from quenvar's help: each
# command has its section and completes, each option that `quenvar COMMAND --help`
# lists is in that section and completes after the command, the page renders without
# warnings, and an option's value is left to file completion.
#   manual-and-completion.sh QUENVAR MANUAL COMPLETION
set -uo pipefail
quenvar=$1 manual=$2 completion=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export LC_ALL=C.UTF-8

# What bash completes for the words given, the last one being completed.
complete_words() {
    bash --norc --noprofile -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quenvar; echo "${COMPREPLY[*]}"' \
        _ "$completion" "$@"
}
# The manual page as a reader sees it, with plain hyphens.
page=$(MANWIDTH=200 man -l "$manual" 2>/dev/null | col -b)
[ -n "$page" ] || page=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$manual")

top=$(complete_words quenvar "")
for command in render analyze params demo; do
    [[ " $top " == *" $command "* ]] || fail "'quenvar <TAB>' does not offer $command: $top"
    section=$(awk -v head="quenvar $command" '$0 ~ "^   " head "$" { on = 1; next } /^   quenvar |^[A-Z]/ { on = 0 } on' <<<"$page")
    [ -n "$section" ] || { fail "the manual page has no section for quenvar $command"; continue; }
    offered=$(complete_words quenvar "$command" --)
    for option in $("$quenvar" "$command" --help | grep -E '^ +-' | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u); do
        grep -qF -- "$option" <<<"$section" || fail "the section of quenvar $command lacks $option"
        [[ " $offered " == *" $option "* ]] || fail "'quenvar $command --<TAB>' does not offer $option"
    done
done
[[ " $top " == *" --version "* ]] || fail "'quenvar <TAB>' does not offer --version"

attack=$(complete_words quenvar render in.wav --att)
[ "$attack" = "--attack --attack-shape" ] || fail "'quenvar render in.wav --att<TAB>' gives '$attack'"
value=$(complete_words quenvar render --master-gain -)
[ -z "$value" ] || fail "the value of --master-gain completes as options: $value"
after=$(complete_words quenvar render -- --)
[ -z "$after" ] || fail "after -- the words are files, yet it offers: $after"

if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns about the page: $warnings"
fi
[ $failures -eq 0 ] && echo "manual page and completion: every command and option"
exit $((failures > 0))
