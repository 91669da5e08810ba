#!/usr/bin/env bash
# The bash completion of projectorctl and picture-tool, loaded from DIR as bash-completion
# loads it, completing command lines in a folder of pictures and a dosdevices folder of the
# test's own.
#   completion_test.sh DIR
set -uo pipefail
dir=$1
work=$(mktemp -d /tmp/corvane-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || { echo "FAIL bash-completion is not installed"; exit 1; }
source "$dir/projectorctl" && source "$dir/picture-tool" || { echo "FAIL loading $dir"; exit 1; }

# COM2 a link to a device that exists, COM5 a link to one that is gone.
export CORVANE_DOSDEVICES=$work/dosdevices
mkdir -p "$CORVANE_DOSDEVICES" "$work/pictures/slides"
ln -s /dev/null "$CORVANE_DOSDEVICES/com2"
ln -s "$work/gone" "$CORVANE_DOSDEVICES/com5"
touch "$work/pictures/"{title.jpg,logo.BMP,scan.jpeg,notes.txt}
cd "$work/pictures" || exit 1

failures=0
# check WANT WORD... : completes the last word of the command line; WANT is the sorted
# candidates joined by blanks.
check() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed 's/.*-F \([^ ]*\).*/\1/')
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd' ')
  if [ "$got" = "$want" ]; then echo "ok   $*"; else
    echo "FAIL '$*': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

check "--port"                     projectorctl --po
check "--port --probe"             projectorctl --json --p
check "2"                          projectorctl --port ""
check "PWR PWR?"                   projectorctl --port 2 P
check "status"                     projectorctl --port 2 --json st
check '" OFF" " ON"'               projectorctl --port 2 MUTE ""
check '" F1" " F2"'                projectorctl --port 2 SOURCE '" F'
check '" DEC" " INC"'              projectorctl --port 2 VKEYSTONE ""
check ""                           projectorctl --port 2 PWR? ""
check "logo.BMP scan.jpeg slides title.jpg"  projectorctl --port 2 send ""
check "100 200 300"                projectorctl --port 2 send title.jpg --zoom ""
check "--port --zoom"              projectorctl --port 2 send title.jpg --
check "--help --version card fit info stream"  picture-tool ""
check "logo.BMP scan.jpeg slides title.jpg"  picture-tool info ""
check "logo.BMP slides"            picture-tool card ""
check "--output --zoom -o"         picture-tool stream title.jpg ""
check "100 200 300"                picture-tool stream title.jpg --zoom ""

# Without a folder of its own, the serial ports /dev/ttyS<N-1> that exist count too.
unset CORVANE_DOSDEVICES
HOME=$work/home
want=$(for n in 1 2 3 4 5 6 7 8 9; do [ -e /dev/ttyS$((n - 1)) ] && echo $n; done | paste -sd' ')
check "$want"                      projectorctl --port ""

echo "$failures failed"
[ "$failures" -eq 0 ]
