# bash completion for cloakctl: commands, options and file arguments.
#
# The commands and options come from cloakctl's own help (cloakctl --help,
# cloakctl COMMAND --help), so that they are always those of the cloakctl
# being completed: the "commands:" section names the commands; the
# "options:" section names each option and, after it, its value: FILE, NEW,
# CONFIG and MODULE are files, USER[:GROUP] a user; a usage line ending in
# FILE... or CONFIG... takes files as operands.

# _cloakctl_help_options TEXT: "OPTION VALUE" per line from an options
# section (VALUE "-" for a flag).
_cloakctl_help_options() {
    local line word value in_options=
    while IFS= read -r line; do
        case $line in
        options:) in_options=1; continue ;;
        "") in_options= ; continue ;;
        esac
        [[ -n $in_options && $line == "  -"* ]] || continue
        line=${line#  }
        line=${line%%  *}
        for word in ${line//,/ }; do
            case $word in
            --) ;;
            -?|--?*) value=${line##* }; [[ $value == -* ]] && value=-
                     printf '%s %s\n' "$word" "$value" ;;
            esac
        done
    done <<<"$1"
}

# _cloakctl_help_commands TEXT: the names in the "commands:" section.
_cloakctl_help_commands() {
    local line in_commands=
    while IFS= read -r line; do
        case $line in
        commands:) in_commands=1; continue ;;
        "") [[ -n $in_commands ]] && in_commands=2; continue ;;
        [!\ ]*) in_commands= ;;
        esac
        [[ -n $in_commands && $line =~ ^\ \ ([a-z]+) ]] && printf '%s\n' "${BASH_REMATCH[1]}"
    done <<<"$1"
}

_cloakctl() {
    local ctl=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} i word command= help
    local global options value ended=
    COMPREPLY=()
    global=$("$ctl" --help 2>/dev/null) || return 0

    # the command word: the first operand after the global options
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -c|--config|-m|--module) ((i++)) ;;
        --) ;;
        -*) ;;
        *) command=$word; break ;;
        esac
    done
    if [[ -z $command ]]; then
        help=$global
    elif [[ $command == help ]]; then
        ((COMP_CWORD == i + 1)) &&
            mapfile -t COMPREPLY < <(compgen -W "$(_cloakctl_help_commands "$global")" -- "$cur")
        return 0
    else
        help=$("$ctl" "$command" --help 2>/dev/null) || return 0
    fi
    for ((i++; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && ended=1
    done

    # the value of the option before the word
    options=$(_cloakctl_help_options "$help")
    if ((COMP_CWORD > 1)) && [[ -z $ended ]]; then
        value=$(awk -v o="${COMP_WORDS[COMP_CWORD - 1]}" '$1 == o { print $2 }' <<<"$options")
        case $value in
        FILE|NEW|CONFIG|MODULE)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0 ;;
        USER*) mapfile -t COMPREPLY < <(compgen -u -- "$cur"); return 0 ;;
        -|"") ;;
        *) return 0 ;;
        esac
    fi

    if [[ $cur == -* && -z $ended ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(printf '%s\n--help\n' "$options" |
            awk 'NF && !seen[$1]++ { print $1 }')" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_cloakctl_help_commands "$global")" -- "$cur")
    elif [[ $(head -n 2 <<<"$help") =~ (FILE|CONFIG)\.\.\. ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}
complete -F _cloakctl cloakctl
