#!/usr/bin/env bash
# quarnctl's bash completion against quarnctl itself: every command its --help lists, and
# every option of each command's --help, is offered where it belongs, and nothing that is
# not there; then the values of the options and places that take a choice.
#
#   CompletionTest.sh COMPLETION_FILE QUARNCTL
set -u
source "$1"
prog=$2
failed=0

# What the completion offers for a command line; the last word is the one completed.
offered() {
  COMP_WORDS=(quarnctl "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quarnctl
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' '
}
expect() { # what, words...
  local want=$1; shift
  local got
  got=$(offered "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: quarnctl $* <TAB>: offered '$got', expected '$want'" >&2
    failed=1
  fi
}
sorted() { printf '%s\n' "$@" | sort -u | tr '\n' ' '; }
# The long options of a --help text (the first column of its Options section).
options_of() { "$prog" "$@" --help | sed -n '/^Options:/,/^$/p' | grep -o '^  [-a-z,]*' | tr ',' '\n' | grep -- '^ *--' | tr -d ' '; }

commands=$("$prog" --help | sed -n '/^Subcommands:/,/^$/p' | awk '/^  [a-z]/ {print $1}')
global=$(options_of)
expect "$(sorted $commands)" ""
expect "$(sorted $global)" -

# Every command: its own options and the global ones (which may follow the command).
for command in $commands; do
  own=$(options_of $command | grep -vx -- --help)
  expect "$(sorted $own $global)" --json "$command" -
done

# Values of options that take a choice, and of card set.
types=$("$prog" upload --help | grep -o -- '--type TEXT:{[^}]*}' | sed 's/.*{//; s/}//' | tr ',' ' ')
[ -n "$types" ] || { echo "FAIL: no value types in 'upload --help'" >&2; failed=1; }
whats=$("$prog" card 0 set --help | sed -n 's/^  WHAT TEXT REQUIRED *//p' | sed 's/ or /, /' | tr -d ',')
settings=$("$prog" card 0 set --help | grep -o 'NAME: [^)]*' | sed 's/NAME: //' | tr -d ',')
expect "$(sorted $types)" upload 0 0x1000 0 --type ""
expect "$(sorted $types)" --adapter veth0 download --type ""
expect "$(sorted $whats)" card 0 set ""
expect "$(sorted $settings)" card 0 set setting ""
expect "set " card 0 ""
expect "analog counters digital pwm " test 0 --only ""
expect "lo " --adapter l
expect "--adapter " --adapter lo --json errors --clear --ad

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "ok: the completion offers quarnctl's commands, options and choices"
