#!/usr/bin/env bash
# Prints quenvar's commands, one a line, as its --help lists them: the first word after
# "quenvar" in each line of its usage block, or the entries of a "Subcommands:" list.
#   help-commands.sh QUENVAR
set -euo pipefail
"$1" --help | awk '
    function add(name) { if (!(name in seen)) { seen[name] = 1; print name } }
    /^[ \t]*$/ { usage = 0; list = 0; next }
    /^[Uu]sage:/ { usage = 1; sub(/^[Uu]sage:/, "") }
    /^[Ss]ubcommands:/ { list = 1; next }
    list && match($0, /^  +[a-z][a-z0-9-]*/) { name = substr($0, RSTART, RLENGTH); sub(/^ +/, "", name); add(name) }
    usage && match($0, /^ *[^ ]*quenvar [a-z][a-z0-9-]*/) { name = substr($0, RSTART, RLENGTH); sub(/.* /, "", name); add(name) }'
