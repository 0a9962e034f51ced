#!/usr/bin/env bash
# The include rule of value/'s part folders (.ci/check-layers): the tree as it
# is keeps it, and each kind of breach planted in a copy is refused by name.
# usage: layers_test.sh CHECKER VALUE_DIR SCRATCH_DIR
set -uo pipefail
checker=$1 value=$2 scratch=$3
failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

out=$("$checker" "$value" 2>&1) || fail "the tree breaks its own rule: $out"
[[ $out =~ ([1-9][0-9]*)\ files ]] || fail "the tree's check looked at no file: $out"

# breach: a name for it, the file to change (under value/), the line to add,
# and what the refusal must say.
while IFS='|' read -r what file line expected; do
  rm -rf "$scratch" && mkdir -p "$scratch" && cp -R "$value" "$scratch/value"
  echo "$line" >>"$scratch/value/$file"
  if out=$("$checker" "$scratch/value" 2>&1); then
    fail "$what: accepted"
  elif [[ $out != *"$expected"* ]]; then
    fail "$what: refused without saying '$expected': $out"
  fi
done <<'CASES'
an upper part under a lower one|tree/value_making.h|#include "xml/xml_syntax.h"|tree may not include "xml/xml_syntax.h"
a vocabulary under the input|io/input_window.h|#include "json/json_mapping.h"|io may not include "json/json_mapping.h"
one vocabulary under the other|json/json_writer.h|#include "xml/xml_writer.h"|json may not include "xml/xml_writer.h"
operations over a vocabulary|operations/merge.cpp|#include "xml/xml_reader.h"|operations may not include "xml/xml_reader.h"
an include naming no part|io/output_sinks.cpp|#include "value_making.h"|"value_making.h" names no part
CASES

# A file beside the public face, and a folder outside the table.
rm -rf "$scratch" && mkdir -p "$scratch" && cp -R "$value" "$scratch/value"
touch "$scratch/value/stray.cpp" && mkdir "$scratch/value/extras"
out=$("$checker" "$scratch/value" 2>&1) && fail "a stray file and folder: accepted"
[[ $out == *"value/stray.cpp belongs in a part's folder"* ]] || fail "stray file not named: $out"
[[ $out == *"value/extras/ is no part of the table"* ]] || fail "stray folder not named: $out"

# No file at all is a failure, not a pass.
rm -rf "$scratch" && mkdir -p "$scratch/empty"
"$checker" "$scratch/empty" >/dev/null 2>&1 && fail "an empty folder: accepted"

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "layers: the rule holds and every planted breach is refused"
exit $((failures != 0))
