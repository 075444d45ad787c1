# Bash completion for vextral-sim, gdl90-inspect, vextral-flash and vextral-screenshot. The options
# and what each takes are read from the program's own --help, so completion follows the program:
# file names after an option whose value is a FILE, folders after a DIR, for an option whose text
# opens with a list ("Scripted flight: turn, level, ...") the words of that list, and nothing for
# numbers, ports and addresses.

_vextral_option_value() {
    local help=$1 option=$2 rest meta
    # The option's line, e.g. "  --scenario <NAME>   Scripted flight: turn, level, ..." or
    # "  --image FILE     the Intel HEX image ...", and its value's name.
    # (Option lines are indented by two to four spaces; deeper lines continue a text.)
    rest=$(grep -m1 -E -- "^ {2,4}(-[A-Za-z], )?${option}([ =]|$)" <<<"$help") || return 1
    rest=${rest#*"$option"}
    rest=${rest#[ =]}
    meta=${rest%%[ ]*}
    meta=${meta//[<>\[\]]/}
    case $meta in
        "") return 1 ;;
        *DIR*) _filedir -d ;;
        *FILE*) _filedir ;;
        *NAME*)
            local text=${rest#*"$meta"} words
            text=${text#"${text%%[! ]*}"}
            if [[ $text == *:* ]]; then
                words=${text#*:}
                words=${words%%.*}
                words=${words//,/ }
                COMPREPLY=($(compgen -W "$words" -- "$cur"))
            fi
            ;;
    esac
    return 0
}

_vextral_tool() {
    local cur prev words cword split
    _init_completion -s || return
    local help
    # Each option's text joined onto its line: continuation lines start with spaces and no dash.
    help=$("$1" --help 2>/dev/null | sed -E ':a;N;$!ba;s/\n +([^ -])/ \1/g') || return
    if [[ $prev == -* ]] && _vextral_option_value "$help" "$prev"; then
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_parse_help - <<<"$help" | sort -u)" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}

complete -F _vextral_tool vextral-sim gdl90-inspect vextral-flash vextral-screenshot
