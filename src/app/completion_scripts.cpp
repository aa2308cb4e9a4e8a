/*
 * Holds the four completion scripts as raw string constants and hands one out by shell name. Each
 * script does the same four things. It collects the words typed up to the cursor and runs the
 * program it was invoked as, with the index of the cursor word first. It reads the "words" or
 * "files" first line, then either turns the candidate lines into the shell's own completion
 * entries or leaves file names to the shell.
 */
#include "app/completion.h"

// The scripts hold no command, flag or profile of their own: each hands the words before the
// cursor to `brelvix completion __complete` and shows what comes back, so they follow the
// command table of whichever brelvix is installed. The answer is one line "words" or "files",
// then one candidate a line, "value" or "value<TAB>description". Asked with --quote=powershell
// first, each line is "value<TAB>description<TAB>text", the text quoted for PowerShell
// (quotePowerShell), whose quoting rules the script would otherwise have to get right itself.

namespace brelvix::app {
namespace {

// The bash script leans on bash-completion's _init_completion when loaded, and otherwise rebuilds
// the words itself from COMP_LINE up to the cursor. A piece with no blank before it is glued to
// the word before. For example, COMP_WORDS "--output", "=", "x" become the one word "--output=x".
// Before the candidates go to COMPREPLY, the part of cur up to its last "=" or ":" is cut from
// each one, and each is escaped with printf %q. With cur "--profile=de", the candidate
// "--profile=dev" becomes "dev".
constexpr std::string_view kBash =
    R"BASH(# bash completion for brelvix                              -*- shell-script -*-
# Written by `brelvix completion bash`. Load it with: source <(brelvix completion bash)

_brelvix() {
    local cur words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        local prev split
        # "=" and ":" stay inside words, so "--output=x" reaches brelvix as one word.
        _init_completion -n =: || return
    else
        # Without bash-completion "=" and ":" split words ("--output=x" arrives as "--output",
        # "=", "x"): the pieces that no blank separates on the line are joined again.
        words=()
        local i piece rest line=${COMP_LINE:0:COMP_POINT}
        for ((i = 0; i <= COMP_CWORD; i++)); do
            piece=${COMP_WORDS[i]-}
            rest=${line#"${line%%[![:blank:]]*}"}
            if ((i > 0 && ${#rest} == ${#line})); then
                words[${#words[@]}-1]+=$piece
            else
                words+=("$piece")
            fi
            line=${rest#"$piece"}
        done
        cword=$((${#words[@]} - 1))
        cur=${words[cword]}
    fi

    local -a reply
    mapfile -t reply < <("${words[0]}" completion __complete "$cword" "${words[@]:1:cword}" 2>/dev/null)
    COMPREPLY=()
    case ${reply[0]-} in
    files)
        [[ $cur == -*=* ]] && cur=${cur#*=}
        if declare -F _filedir >/dev/null 2>&1; then
            _filedir
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
        ;;
    words) ;;
    *) return ;;
    esac

    local line
    for line in "${reply[@]:1}"; do
        COMPREPLY+=("${line%%$'\t'*}")
    done
    # Readline replaces only what follows the last "=" or ":" of the word (when they break
    # words, as they do by default), so that part of the word is not repeated.
    local breaks=${COMP_WORDBREAKS//[^=:]/}
    if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
        local prefix=${cur%"${cur##*["$breaks"]}"}
        COMPREPLY=("${COMPREPLY[@]#"$prefix"}")
    fi
    local i
    for i in "${!COMPREPLY[@]}"; do
        printf -v 'COMPREPLY[i]' '%q' "${COMPREPLY[i]}"
    done
}
complete -F _brelvix brelvix
)BASH";

// The zsh script passes CURRENT-1 as the index and words 2 to CURRENT as the words. It skips blank
// reply lines and lists each candidate as "value  -- description" through compadd -d, while the
// plain value is what gets inserted. The funcstack test lets the same text work both ways:
// autoloaded from $fpath as _brelvix it completes at once, and when sourced it only registers
// itself with compdef.
constexpr std::string_view kZsh = R"ZSH(#compdef brelvix
# zsh completion for brelvix. Written by `brelvix completion zsh`. Put it in a directory of
# $fpath as _brelvix, or load it with: source <(brelvix completion zsh)

_brelvix() {
    local -a reply values shown
    local line
    reply=("${(@f)$("${words[1]}" completion __complete $((CURRENT - 1)) "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    case ${reply[1]} in
    files)
        # For "--output=x" only the part after "=" is a file name.
        [[ $PREFIX == -*=* ]] && compset -P '*='
        _files
        return
        ;;
    words) ;;
    *) return 1 ;;
    esac

    for line in "${(@)reply[2,-1]}"; do
        [[ -n $line ]] || continue
        values+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            shown+=("${line%%$'\t'*}  -- ${line#*$'\t'}")
        else
            shown+=("$line")
        fi
    done
    (( ${#values} )) || return 1
    compadd -l -d shown -a values
}

if [[ ${funcstack[1]} == _brelvix ]]; then
    _brelvix "$@"
else
    compdef _brelvix brelvix
fi
)ZSH";

// The fish script passes the count of tokens before the cursor, the program name included, as the
// index, then appends the current token. Candidate lines go out unchanged, and fish reads a tab in
// a line as the start of its description. The -f in the complete call turns off fish's own file
// completion, so for "files" the function lists paths itself with __fish_complete_path and keeps
// any "--name=" prefix in front of each path.
constexpr std::string_view kFish =
    R"FISH(# fish completion for brelvix. Written by `brelvix completion fish`. Put it in
# ~/.config/fish/completions/brelvix.fish, or load it with: brelvix completion fish | source

function __brelvix_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l reply ($tokens[1] completion __complete (count $tokens) $tokens[2..] $current 2>/dev/null)
    or return
    switch "$reply[1]"
        case files
            # For "--output=x" only the part after "=" is a file name.
            set -l prefix ''
            if string match -qr -- '^-[^=]*=' $current
                set prefix (string match -r -- '^-[^=]*=' $current)
                set current (string replace -r -- '^-[^=]*=' '' $current)
            end
            for path in (__fish_complete_path $current)
                echo $prefix$path
            end
        case words
            printf '%s\n' $reply[2..]
    end
end

# -k keeps the order brelvix gives: the help's order of commands and flags.
complete -c brelvix -f -k -a '(__brelvix_complete)'
)FISH";

// The PowerShell script treats elements that end before the cursor as finished words. One that
// ends exactly at the cursor counts only when $wordToComplete is empty; otherwise that word is the
// one being completed. The words are passed as their source text. Each reply line is split into at
// most three fields, and a missing description or text falls back to the value before a
// CompletionResult is built from them.
constexpr std::string_view kPowerShell =
    R"PS(# PowerShell completion for brelvix. Written by `brelvix completion powershell`.
# Load it from your profile with:
#   brelvix completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName 'brelvix', 'brelvix.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $elements = @($commandAst.CommandElements |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition -or
            ($_.Extent.EndOffset -eq $cursorPosition -and $wordToComplete -eq '') })
    $arguments = @($elements | Select-Object -Skip 1 | ForEach-Object { $_.Extent.Text })
    $arguments += $wordToComplete
    # The count goes first: Windows PowerShell drops an empty last argument on the way.
    $program = $commandAst.GetCommandName()
    # Each candidate comes with the text to insert, already quoted for PowerShell by brelvix.
    $reply = @(& $program completion __complete '--quote=powershell' $arguments.Count @arguments 2>$null)
    # Files: nothing is returned, and PowerShell completes the path itself.
    if ($reply.Count -eq 0 -or $reply[0] -ne 'words') { return }

    foreach ($line in ($reply | Select-Object -Skip 1)) {
        $value, $description, $text = $line -split "`t", 3
        if (-not $description) { $description = $value }
        if (-not $text) { $text = $value }
        [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $description)
    }
}
)PS";

}  // namespace

// The comparison is exact and case-sensitive, so names such as "Bash" or "pwsh" get nullopt.
std::optional<std::string_view> completionScript(std::string_view shell) {
  if (shell == "bash") return kBash;
  if (shell == "zsh") return kZsh;
  if (shell == "fish") return kFish;
  if (shell == "powershell") return kPowerShell;
  return std::nullopt;
}

}  // namespace brelvix::app
