# bash completion for tessaro-http                         -*- shell-script -*-
#
# The commands are read from the program's own --help, so the list is always that of the
# tessaro-http being completed.

_tessaro_http_commands()
{
    "$1" --help 2>/dev/null | sed -n '/^Commands:/,$ s/^  \([a-z][-a-z]*\).*/\1/p'
}

_tessaro_http()
{
    local cur prev words cword
    _init_completion || return

    # The command word comes after the option and its value, when given.
    local at=1
    [[ ${words[1]-} == --max-time ]] && at=3

    if [[ $prev == --max-time ]]; then
        return  # a number of seconds
    fi
    if ((cword < at)); then
        return
    fi
    if ((cword == at)); then
        if [[ $cur == -* ]]; then
            if ((at == 1)); then
                COMPREPLY=($(compgen -W '--max-time --help -' -- "$cur"))
            else
                COMPREPLY=($(compgen -W '-' -- "$cur"))
            fi
        else
            COMPREPLY=($(compgen -W '$(_tessaro_http_commands "$1")' -- "$cur"))
        fi
        return
    fi

    # Arguments: only the download's SAVEPATH names a file; the rest are URLs, hosts,
    # names and numbers.
    if [[ ${words[at]} == download ]] && ((cword == at + 2)); then
        _filedir
    fi
} &&
    complete -F _tessaro_http tessaro-http

# ex: filetype=sh
