#!/usr/bin/env bash
# zv's three descriptions agree: every option and command of `zv --help` and
# `zv COMMAND --help` is in the manual page and in the README's zv section,
# every option of the manual page is in --help, and the exit statuses read
# the same in all three.
# Usage: zv_manual_test.sh ZV MANUAL README
set -uo pipefail
zv=$1
manual=$2
readme=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) && cd "$work" || exit 1
trap 'rm -rf "$work"' EXIT
. "$here/zv_expect.sh"

commands="check format compact get merge diff set del to-json from-json"
{ "$zv" --help; for command in $commands; do "$zv" "$command" --help; done; } >help.txt
sed 's/\\-/-/g; s/\\f[BIRP]//g' "$manual" >manual.txt
awk '/^## The `zv` tool/ { on = 1; next } on && /^## / { on = 0 } on' "$readme" >readme.txt
options() { grep -o -- '--[a-z][a-z-]*' "$1" | sort -u; }

check "--help lists options" [ "$(options help.txt | wc -l)" -ge 14 ]
for option in $(options help.txt); do
  check "$option of --help in zv.1" grep -q -- "$option" manual.txt
  check "$option of --help in the README" grep -q -- "$option" readme.txt
done
for option in $(options manual.txt); do
  check "$option of zv.1 in --help" grep -q -- "$option" help.txt
done
for command in $commands; do
  check "zv $command in zv.1" grep -q "^\.B zv $command" manual.txt
  check "zv $command in the README" grep -q "zv $command" readme.txt
done

# The exit statuses: each one's words, as --help says them, in the other two.
words() { tr -s ' \n' ' ' | tr 'A-Z' 'a-z' | sed 's/^ *//; s/[ .]*$//'; }
for status in 0 1 2; do
  said=$(awk -v s="$status" '/^exit status:/ { on = 1; next } !/^ / { on = 0 }
    on && $1 == s { line = $0; sub(/^ *[0-9] */, "", line); print line; more = 1; next }
    on && more && /^     / { print; next } { more = 0 }' help.txt | words)
  in_manual=$(awk -v s="$status" '/^\.SH EXIT STATUS/ { on = 1 } on && /^\.SH FILES/ { on = 0 }
    on && $0 == ".B " s { take = 1; next } on && take && /^\./ { take = 0 } take' manual.txt | words)
  in_readme=$(grep "^| $status |" readme.txt | sed "s/^| $status | //; s/ |$//" | words)
  check "exit status $status: --help [$said], zv.1 [$in_manual]" [ -n "$said" ] && [ "$said" = "$in_manual" ]
  check "exit status $status: --help [$said], README [$in_readme]" [ "$said" = "$in_readme" ]
done

if command -v groff >/dev/null; then
  check "zv.1 formats without warnings" [ -z "$(groff -man -ww -z "$manual" 2>&1)" ]
else
  echo "SKIPPED zv.1 formats without warnings: no groff"
fi
finish "zv manual"
