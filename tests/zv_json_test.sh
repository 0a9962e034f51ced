#!/usr/bin/env bash
# zv to-json and zv from-json: the jq round trip, both mappings, refusals
# with paths, and the exit statuses of the other commands.
# Usage: zv_json_test.sh ZV WORKDIR
set -uo pipefail
zv=$1
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
checks=0

# expect NAME STATUS STDOUT STDERR -- COMMAND...: runs it and compares.
expect() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  local got_out got_err got_status
  got_out=$("$@" 2>stderr.txt; echo "status=$?")
  got_status=${got_out##*status=}
  got_out=${got_out%status=*}
  got_out=${got_out%$'\n'}
  got_err=$(cat stderr.txt)
  checks=$((checks + 1))
  if [ "$got_status" != "$status" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ]; then
    failures=$((failures + 1))
    printf 'FAILED %s\n  status %s (wanted %s)\n  stdout [%s]\n  wanted [%s]\n  stderr [%s]\n  wanted [%s]\n' \
      "$name" "$got_status" "$status" "$got_out" "$out" "$got_err" "$err"
  fi
}

command -v jq >/dev/null || { echo "jq is needed (apt-get install jq)"; exit 1; }

printf "<array><item key='db'><array><item key='port'><numeric>5432</numeric></item>\
<item key='host'><string encoding='en_EN:utf-8'>h &amp; co</string></item></array></item></array>" >cfg.xml
printf "<array><item key='a'><numeric>1</numeric></item><item key='a'><numeric>2</numeric></item>\
<item key='n'><numeric>nan</numeric></item>\
<item key='s' instance='4'><string encoding='fr:latin1'>\xe9</string></item></array>" >odd.xml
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
expect "plain refuses a repeated key with its path" 1 "" \
  "zv: odd.xml: at 'a#1': repeated key \"a\" (the exact mapping shows repeated keys)" -- \
  "$zv" to-json odd.xml
expect "exact shows it" 0 \
  '{"$items":[["a",1],["a",2],["n",{"$number":"nan"}],["s",4,{"$string":{"$bytes":"e9"},"$label":"fr:latin1"}]]}' "" -- \
  "$zv" to-json --exact odd.xml
expect "and reads it back to the same tree" 0 "$("$zv" format odd.xml)" "" -- \
  sh -c "'$zv' to-json --exact odd.xml | '$zv' from-json --exact"
expect "JSON that is not JSON" 1 "" "<stdin>:2:3: error: expected a value, found ]" -- \
  sh -c "printf '[1,\n  ]' | '$zv' from-json"
expect "strict reading refuses bytes that are not UTF-8" 1 "" \
  "<stdin>:1:3: error: byte 0xFF in a string is not UTF-8" -- \
  sh -c "printf '[\"\377\"]' | '$zv' from-json --checked"
expect "a read limit" 1 "" "<stdin>:1:3: error: nesting deeper than the limit of 2 objects and arrays" -- \
  sh -c "printf '[[[1]]]' | '$zv' from-json --max-depth 2"
expect "to-json of a file that is not the text form" 1 "" \
  "bad.xml:2:1: error: unknown element <x>" -- "$zv" to-json bad.xml
expect "an unreadable file" 2 "" "zv: missing.json: No such file or directory" -- \
  "$zv" from-json missing.json
expect "an unknown option" 2 "" "zv: unknown option '--plain'; try 'zv --help'" -- \
  "$zv" to-json --plain cfg.xml
expect "an indent out of range" 2 "" "zv: --indent takes 1 to 16, not '0'; try 'zv --help'" -- \
  "$zv" from-json --indent 0
expect "two files" 2 "" "zv: one FILE at most; try 'zv --help'" -- "$zv" to-json cfg.xml cfg.xml
if [ -w /dev/full ]; then
  expect "output that cannot be written" 1 "" \
    "zv: writing the output failed: No space left on device" -- sh -c "'$zv' to-json cfg.xml >/dev/full"
fi
expect "help" 0 "$("$zv" to-json --help | head -1)" "" -- sh -c "'$zv' to-json --help | head -1"

echo "$checks checks, $failures failed"
[ "$checks" -gt 0 ] && [ "$failures" -eq 0 ]
