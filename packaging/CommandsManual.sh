#!/bin/sh
# Writes the section COMMANDS of quarnctl's manual for help2man (--include): each
# command's own --help, and that of "card set", without the footer they all repeat.
#
#   CommandsManual.sh QUARNCTL OUT
set -eu
prog=$1
out=$2
commands=$("$prog" --help | sed -n '/^Subcommands:/,/^$/p' | awk '/^  [a-z]/ {print $1}')
{
  echo "[COMMANDS]"
  for command in $commands "card 0 set"; do
    printf '.SS "%s"\n.nf\n' "$(echo "$command" | sed 's/ 0 / /')"
    # Roff: a backslash is written \e, and a line may not start with a dot or quote.
    "$prog" $command --help | sed -e '/^Global options/,$d' -e "s|^Usage: .*quarnctl |Usage: quarnctl |" \
      -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    printf '.fi\n'
  done
} >"$out"
