#!/usr/bin/env bash
# zv to-json and zv from-json: the jq round trip, both mappings, refusals
# with paths, and the exit statuses, messages and options of the other
# commands.
# Usage: zv_json_test.sh ZV WORKDIR
set -uo pipefail
zv=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
. "$here/zv_expect.sh"

command -v jq >/dev/null || { echo "jq is needed (apt-get install jq)"; exit 1; }

printf "<array><item key='db'><array><item key='port'><numeric>5432</numeric></item>\
<item key='host'><string encoding='en_EN:utf-8'>h &amp; co</string></item></array></item></array>" >cfg.xml
printf "<array><item key='a'><numeric>1</numeric></item><item key='a'><numeric>2</numeric></item>\
<item key='n'><numeric>nan</numeric></item>\
<item key='s' instance='4'><string encoding='fr:latin1'>\xe9</string></item></array>" >odd.xml
sed 's/\xe9/\xc3\xa9/' odd.xml >odd-utf8.xml
long=$(printf 'k%.0s' $(seq 60))
printf "<array><item key='%s'><array><item key='x'><string encoding='fr:latin1'>e</string></item>\
</array></item></array>" "$long" >deep.xml
printf '<array>\n<x/></array>' >bad.xml

expect "to-json, compact with a line end" 0 '{"db":{"port":5432,"host":"h & co"}}' "" -- \
  "$zv" to-json cfg.xml
expect "to-json from standard input, indented" 0 '{
 "db": {
  "port": 5432,
  "host": "h & co"
 }
}' "" -- sh -c "'$zv' to-json --indent 1 - <cfg.xml"
expect "jq reads it" 0 "5432" "" -- sh -c "'$zv' to-json cfg.xml | jq .db.port"
expect "jq's output comes back as the text form" 0 "6000" "" -- \
  sh -c "'$zv' to-json cfg.xml | jq '.db.port = 6000' | '$zv' from-json >edited.xml && '$zv' get edited.xml db/port"
expect "from-json indents as format does" 0 "$("$zv" format cfg.xml)" "" -- \
  sh -c "'$zv' to-json cfg.xml | '$zv' from-json"
expect "from-json --indent" 0 "$("$zv" format --indent 4 cfg.xml)" "" -- \
  sh -c "'$zv' to-json cfg.xml | '$zv' from-json --indent=4"
expect "exact shows what plain cannot" 0 \
  '{"$items":[["a",1],["a",2],["n",{"$number":"nan"}],["s",4,{"$string":{"$bytes":"e9"},"$label":"fr:latin1"}]]}' "" -- \
  "$zv" to-json --exact odd.xml
expect "and reads it back to the same tree" 0 "$("$zv" format odd-utf8.xml)" "" -- \
  sh -c "'$zv' to-json --exact odd-utf8.xml | '$zv' from-json --exact"
expect "but not bytes the text form cannot hold" 2 "" \
  "zv: <stdin>: the text of 's' holds byte 0xE9 at offset 0, which is not an XML character in UTF-8" -- \
  sh -c "'$zv' to-json --exact odd.xml | '$zv' from-json --exact"
expect "read plainly, a tag is an array like any" 0 "$(printf '<array>\n  <item key=%s instance=%s><numeric>5</numeric></item>\n</array>' "'\$number'" "'0'")" "" -- \
  sh -c "printf '{\"\$number\": 5}' | '$zv' from-json"

# What the output cannot show is trouble (2), as --checked refuses it; the
# message names the value by its path, quoted and cut as every path is.
expect "plain refuses a repeated key with its path" 2 "" \
  "zv: odd.xml: at 'a#1': repeated key \"a\" (the exact mapping shows repeated keys)" -- \
  "$zv" to-json odd.xml
expect "plain refuses a label, the long path cut" 2 "" \
  "zv: deep.xml: at '${long:0:48}...': string label \"fr:latin1\" is not the default (the exact mapping shows it)" -- \
  "$zv" to-json deep.xml
# from-json writes checked whatever the options: what it writes reads back,
# and a zero byte (which the text form cannot hold) is never cut off.
for options in "" --checked --exact; do
  expect "from-json $options refuses what is not XML" 2 "" \
    "zv: <stdin>: the text of 'k' holds byte 0x01 at offset 0, which is not an XML character in UTF-8" -- \
    sh -c "printf '{\"k\": \"\\\\u0001\"}' | '$zv' from-json $options"
  expect "from-json $options refuses U+0000" 2 "" \
    "zv: <stdin>: the text of 'k' holds byte 0x00 at offset 1, which is not an XML character in UTF-8" -- \
    sh -c "printf '{\"k\": \"a\\\\u0000b\"}' | '$zv' from-json $options"
done
expect "an element is named by its path" 2 "" \
  "zv: <stdin>: the text of 'a/~e#1' holds byte 0x01 at offset 0, which is not an XML character in UTF-8" -- \
  sh -c "printf '{\"a\": [1, \"\\\\u0001\"]}' | '$zv' from-json"
expect "from-json --indent 0 is compact" 0 "$("$zv" compact cfg.xml)" "" -- \
  sh -c "'$zv' to-json cfg.xml | '$zv' from-json --indent 0"

# Indented JSON is laid out as jq lays it out, at every depth and in the
# exact mapping's tags too.
tags='{"n":{"$number":"nan"},"s":{"$string":"x","$label":"fr:latin1"},'
tags+='"r":{"$items":[["k",1],["k",5,[1,{"$number":"inf"},{"$items":[]}]]]},"l":[],"e":{},"t":[true,null]}'
nested=$tags
for _ in $(seq 40); do nested="{\"a\":[$nested,{\"\$number\":\"-inf\"}]}"; done
printf '%s' "$nested" >nested.json
"$zv" from-json --exact nested.json >nested.xml || echo "nested.json does not read"
for file in nested.xml odd.xml; do
  for indent in 1 3 7; do
    expect "to-json --exact --indent $indent $file is jq's layout" 0 \
      "$("$zv" to-json --exact "$file" | jq --indent "$indent" .)" "" -- \
      "$zv" to-json --exact --indent "$indent" "$file"
  done
done

# Input that is not valid is trouble (2), reported as FILE:LINE:COLUMN as
# the XML readers' faults are; the limits and --checked apply to JSON too.
while IFS='|' read -r name input options message; do
  expect "from-json: $name" 2 "" "<stdin>:$message" -- \
    sh -c "printf '$input' | '$zv' from-json $options"
done <<'CASES'
not JSON|[1,\n  ]||2:3: error: expected a value, found ]
not JSON at the first byte|\377||1:1: error: expected a value, found \xFF
strict reading refuses bytes that are not UTF-8|["\377"]|--checked|1:3: error: byte 0xFF in a string is not UTF-8
--max-depth|[[[1]]]|--max-depth 2|1:3: error: nesting deeper than the limit of 2 objects and arrays
--max-text|{"abc": "defgh"}|--max-text 4|1:9: error: string longer than the limit of 4 bytes
--max-bytes|[1, 2, 3]|--max-bytes 4|1:5: error: input longer than the limit of 4 bytes
an exact tag of the wrong shape|{"$number": 5}|--exact|1:1: error: a $number tag is {"$number": "TEXT"}, TEXT a number
CASES
expect "to-json of a file that is not the text form" 2 "" \
  "bad.xml:2:1: error: unknown element <x>" -- "$zv" to-json bad.xml
expect "an unreadable file" 2 "" "zv: missing.json: No such file or directory" -- \
  "$zv" from-json missing.json

# The options of every command, parsed as theirs are.
expect "an unknown option" 2 "" "zv: unknown option '--plain'; try 'zv --help'" -- \
  "$zv" to-json --plain cfg.xml
expect "--exact takes no value" 2 "" "zv: --exact takes no value; try 'zv --help'" -- \
  "$zv" to-json --exact=yes cfg.xml
expect "--exact is the JSON commands' own" 2 "" "zv: unknown option '--exact'; try 'zv --help'" -- \
  "$zv" format --exact cfg.xml
expect "an indent out of range" 2 "" "zv: --indent takes 0 (compact) to 16, not '17'; try 'zv --help'" -- \
  "$zv" from-json --indent 17
expect "two files" 2 "" "zv: one FILE at most; try 'zv --help'" -- "$zv" to-json cfg.xml cfg.xml
expect "'--' ends the options" 0 "5432" "" -- sh -c "cp cfg.xml ./--exact && '$zv' to-json -- --exact | jq .db.port"
if [ -w /dev/full ]; then
  expect "output that cannot be written" 2 "" \
    "zv: standard output: No space left on device" -- sh -c "'$zv' to-json cfg.xml >/dev/full"
fi
for command in to-json from-json; do
  expect "$command --help" 0 "usage: zv $command [--exact] [--indent N] [--checked] [LIMITS] [FILE]" "" -- \
    sh -c "'$zv' $command --help | head -1"
done

# from-json writes as it reads: a fault late in a large file comes after
# output already written, which is cut short (it does not read back), and
# only the exit status and the message say so; small inputs fit in the
# first 64 KiB and nothing is written before the fault.
awk 'BEGIN { printf "["; for (i = 0; i < 20000; i++) printf "%s{\"k\":%d}", (i ? "," : ""), i }' >many.json
{ cat many.json; printf ']'; } >many-good.json
{ cat many.json; printf ',tru]'; } >many-bad.json
{ cat many.json; printf ',"a\\u0000b"]'; } >many-zero.json
expect "from-json streams a large file, which reads back as the same JSON" 0 \
  "$(jq -c . many-good.json)" "" -- sh -c "'$zv' from-json many-good.json | '$zv' to-json"
"$zv" from-json many-bad.json >cut.xml 2>cut.err
status=$?
check "a late fault: exit 2" [ "$status" -eq 2 ]
check "a late fault: said where" grep -q '^many-bad.json:1:[0-9]*: error: ' cut.err
check "a late fault: output written before it" [ -s cut.xml ]
check "a late fault: the output cut short does not read back" \
  sh -c "! '$zv' check cut.xml >/dev/null 2>&1"
"$zv" from-json many-zero.json >cut.xml 2>cut.err
status=$?
check "a late refusal: exit 2" [ "$status" -eq 2 ]
check "a late refusal: its path and why" grep -qxF \
  "zv: many-zero.json: the text of '~e#20000' holds byte 0x00 at offset 1, which is not an XML character in UTF-8" cut.err
check "a late refusal: the output cut short does not read back" \
  sh -c "! '$zv' check cut.xml >/dev/null 2>&1"
expect "a small input's fault: nothing written" 2 "" "<stdin>:1:8: error: expected a value, found t" -- \
  sh -c "printf '[1, 2, tru]' | '$zv' from-json"

finish "zv json"
