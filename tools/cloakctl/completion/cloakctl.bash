# bash completion for cloakctl: commands, options and file arguments.
#
# The words come from the cloakctl being completed, made from its option
# tables: "cloakctl --completion-words" lists the global options and the
# commands, "cloakctl COMMAND --completion-words" the command's options
# (the global options that may follow it among them) and its operands, a
# line each: "option WORD [VALUE]", "command NAME", "operands TEXT". A
# VALUE of FILE, NEW, CONFIG or MODULE is a file, USER[:GROUP] a user;
# operands of FILE... or CONFIG... are files.

# _cloakctl_words TEXT KIND: the rest of each line of TEXT that starts with KIND.
_cloakctl_words() {
    local kind rest
    while read -r kind rest; do
        [[ $kind == "$2" ]] && printf '%s\n' "$rest"
    done <<<"$1"
}

_cloakctl() {
    local ctl=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} i word command= words
    local global options value ended=
    COMPREPLY=()
    global=$("$ctl" --completion-words 2>/dev/null) || return 0

    # the command word: the first operand after the global options
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --) ;;
        -*) [[ $(_cloakctl_words "$global" option | awk -v o="$word" '$1 == o { print $2 }') ]] &&
                ((i++)) ;;
        *) command=$word; break ;;
        esac
    done
    if [[ -z $command ]]; then
        words=$global
    elif [[ $command == help ]]; then
        ((COMP_CWORD == i + 1)) &&
            mapfile -t COMPREPLY < <(compgen -W "$(_cloakctl_words "$global" command)" -- "$cur")
        return 0
    else
        words=$("$ctl" "$command" --completion-words 2>/dev/null) || return 0
    fi
    for ((i++; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && ended=1
    done

    # the value of the option before the word
    options=$(_cloakctl_words "$words" option)
    if ((COMP_CWORD > 1)) && [[ -z $ended ]]; then
        value=$(awk -v o="${COMP_WORDS[COMP_CWORD - 1]}" '$1 == o { print $2 }' <<<"$options")
        case $value in
        FILE|NEW|CONFIG|MODULE)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0 ;;
        USER*) mapfile -t COMPREPLY < <(compgen -u -- "$cur"); return 0 ;;
        "") ;;
        *) return 0 ;;
        esac
    fi

    if [[ $cur == -* && -z $ended ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(awk '!seen[$1]++ { print $1 }' <<<"$options")" \
            -- "$cur")
        # "--in-place=" takes its value in the same word
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_cloakctl_words "$global" command)" -- "$cur")
    elif [[ $(_cloakctl_words "$words" operands) =~ (FILE|CONFIG)\.\.\. ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}
complete -F _cloakctl cloakctl
