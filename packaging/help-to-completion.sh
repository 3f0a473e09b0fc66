#!/usr/bin/env bash
# Writes quenvar's bash completion from its own --help and each `quenvar COMMAND --help`:
# the commands, each command's options, and which of them take a value.
#   help-to-completion.sh QUENVAR OUT
set -euo pipefail
quenvar=$1 out=$2
here=$(dirname "$0")
export LC_ALL=C.UTF-8

# The names of an entry ("  -o,--out-dir DIR   ..."), and whether a value follows them.
options_of() {
    awk -v want="$1" '
    /^  +-/ && !/^      / {
        line = $0; sub(/^ +/, "", line)
        term = line
        if (match(line, /  /)) term = substr(line, 1, RSTART - 1)
        else if (length($0) > 30 && substr($0, 30, 1) == " ") term = substr($0, 3, 27)
        names = term; valued = 0
        if (match(term, / /)) { names = substr(term, 1, RSTART - 1); valued = 1 }
        n = split(names, each, ",")
        for (i = 1; i <= n; i++)
            if ((want == "all" || valued) && each[i] ~ /^--?[A-Za-z0-9]/) printf "%s ", each[i]
    }'
}

mapfile -t commands < <("$here/help-commands.sh" "$quenvar")
# The program's own options: --help, which gave this text, and those its usage lines give
# after "quenvar" alone.
top=$({ echo --help; "$quenvar" --help | grep -o 'quenvar --[a-z][a-z0-9-]*' | sed 's/^quenvar //'; } |
    sort -u | tr '\n' ' ')

work=$(mktemp)
trap 'rm -f "$work"' EXIT
{
    echo "# bash completion for quenvar, written at build time from its --help and each"
    echo "# command's --help, so that it offers what this build of quenvar takes."
    echo "_quenvar()"
    echo "{"
    echo '    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}'
    echo '    local command="" options="" values="" i'
    echo '    for ((i = 1; i < COMP_CWORD; i++)); do'
    echo '        # After "--" every word is a file name: readline completes those.'
    echo '        [ "${COMP_WORDS[i]}" = "--" ] && return'
    echo '        case ${COMP_WORDS[i]} in'
    echo "        $(IFS='|'; echo "${commands[*]}")) [ -z \"\$command\" ] && command=\${COMP_WORDS[i]} ;;"
    echo '        esac'
    echo '    done'
    echo '    case $command in'
    for command in "${commands[@]}"; do
        help=$("$quenvar" "$command" --help)
        echo "    $command)"
        echo "        options=\"$(options_of all <<<"$help" | sed 's/ $//')\""
        echo "        values=\"$(options_of valued <<<"$help" | sed 's/ $//')\" ;;"
    done
    echo '    *)'
    echo "        COMPREPLY=(\$(compgen -W \"${commands[*]} ${top% }\" -- \"\$cur\"))"
    echo '        return ;;'
    echo '    esac'
    echo '    # An option'"'"'s value, or a file: left to readline (complete -o default).'
    echo '    case " $values " in *" $prev "*) return ;; esac'
    echo '    if [[ $cur == -* ]]; then'
    echo '        COMPREPLY=($(compgen -W "$options" -- "$cur"))'
    echo '    fi'
    echo "}"
    echo "complete -o default -F _quenvar quenvar"
} >"$work"
bash -n "$work"
mv "$work" "$out"
