#!/usr/bin/env bash
# The zv command-line tool: every command and exit status on small files.
# Usage: zv_tool_test.sh ZV WORKDIR
set -uo pipefail
zv=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
. "$here/zv_expect.sh"

printf "<array><item key='port'><numeric>80</numeric></item><item key='db'><array>\
<item key='host'><string encoding='en_EN:utf-8'>h &amp; co</string></item></array></item></array>" >good.xml
printf '<array>\n<x/></array>' >bad.xml
printf "<array><item key='k'><string encoding='l'>\xff</string></item></array>" >bytes.xml
indented="<array>
  <item key='port' instance='0'><numeric>80</numeric></item>
  <item key='db' instance='0'>
    <array>
      <item key='host' instance='0'><string encoding=\"en_EN:utf-8\">h &amp; co</string></item>
    </array>
  </item>
</array>
"
compact="<array><item key='port' instance='0'><numeric>80</numeric></item><item key='db' instance='0'><array><item key='host' instance='0'><string encoding=\"en_EN:utf-8\">h &amp; co</string></item></array></item></array>"

expect "check valid" 0 "" "" -- "$zv" check good.xml
expect "check invalid" 1 "" "bad.xml:2:1: error: unknown element <x>" -- "$zv" check bad.xml
expect "check several" 1 "" "bad.xml:2:1: error: unknown element <x>" -- "$zv" check good.xml bad.xml good.xml
expect "check stdin" 1 "" "<stdin>:2:1: error: unknown element <x>" -- sh -c "\"$zv\" check - <bad.xml"
expect "check missing" 2 "" "zv: missing.xml: No such file or directory" -- "$zv" check missing.xml
# Names in messages: on one line, and cut with ... past 250 characters.
long=$(printf 'a/%.0s' $(seq 150))x.xml
expect "a long file name is cut" 2 "" "zv: ${long:0:250}...: No such file or directory" -- "$zv" check "$long"
expect "a file name on one line" 2 "" 'zv: a\nb.xml: No such file or directory' -- "$zv" check $'a\nb.xml'
expect "an unknown option on one line" 2 "" "zv: unknown option '--x\\ny'; try 'zv --help'" -- "$zv" check $'--x\ny'
expect "an unknown command on one line" 2 "" "zv: unknown command 'x\\ny'; try 'zv --help'" -- "$zv" $'x\ny'
mkdir -p adir
expect "check directory" 2 "" "zv: adir: Is a directory" -- "$zv" check adir
expect "check without FILE reads stdin" 1 "" "<stdin>:2:1: error: unknown element <x>" -- sh -c "\"$zv\" check <bad.xml"
expect "check without FILE, valid" 0 "" "" -- sh -c "\"$zv\" check <good.xml"
expect "check verbose" 1 "good.xml: ok
<stdin>: ok" "bad.xml:2:1: error: unknown element <x>" -- sh -c "\"$zv\" check --verbose good.xml bad.xml - <good.xml"
expect "check verbose takes no value" 2 "" "zv: --verbose takes no value; try 'zv --help'" -- "$zv" check --verbose=yes good.xml
expect "check has no --indent" 2 "" "zv: unknown option '--indent'; try 'zv --help'" -- "$zv" check --indent=2 good.xml
cp good.xml ./--odd.xml
expect "-- ends the options" 0 "./--odd.xml: ok
--odd.xml: ok" "" -- "$zv" check --verbose ./--odd.xml -- --odd.xml

# $(...) drops the last LF, so the expected texts are compared the same way.
expect "format" 0 "${indented%$'\n'}" "" -- "$zv" format good.xml
expect "format stdin" 0 "${indented%$'\n'}" "" -- sh -c "\"$zv\" format <good.xml"
expect "format indent 1" 0 "$(printf '%s' "$indented" | sed 's/^\(  *\)/\1/' | awk '{ match($0, /^ */); printf "%*s%s\n", RLENGTH / 2, "", substr($0, RLENGTH + 1) }')" "" \
  -- "$zv" format --indent 1 good.xml
expect "format --indent=N" 0 "$(printf '%s' "$indented" | sed 's/^\( *\)/\1\1/')" "" -- "$zv" format --indent=4 good.xml
expect "format --indent= empty" 2 "" "zv: --indent takes 0 (compact) to 16, not ''; try 'zv --help'" -- "$zv" format --indent= good.xml
expect "format --indent without N" 2 "" "zv: --indent needs a number; try 'zv --help'" -- "$zv" format good.xml --indent
expect "format --checked=1" 2 "" "zv: --checked takes no value; try 'zv --help'" -- "$zv" format --checked=1 good.xml
expect "format bad indent" 2 "" "zv: --indent takes 0 (compact) to 16, not '17'; try 'zv --help'" -- "$zv" format --indent 17 good.xml
expect "format checked reads strictly" 2 "" \
  "bytes.xml:1:43: error: byte 0xFF is not part of an XML character in UTF-8" \
  -- "$zv" format --checked bytes.xml
expect "format invalid" 2 "" "bad.xml:2:1: error: unknown element <x>" -- "$zv" format bad.xml
expect "compact" 0 "$compact" "" -- "$zv" compact good.xml
expect "compact checked" 0 "$compact" "" -- "$zv" compact --checked good.xml
expect "compact unchecked writes any byte" 0 "$(printf "<array><item key='k' instance='0'><string encoding=\"l\">\xff</string></item></array>")" "" \
  -- "$zv" compact bytes.xml
expect "compact two files" 2 "" "zv: one FILE at most; try 'zv --help'" -- "$zv" compact good.xml good.xml
expect "get number" 0 "80" "" -- "$zv" get good.xml port
expect "get nested string" 0 "h & co" "" -- "$zv" get good.xml db host
expect "get array" 0 "<array><item key='host' instance='0'><string encoding=\"en_EN:utf-8\">h &amp; co</string></item></array>" "" \
  -- "$zv" get good.xml db
expect "get from stdin" 0 "80" "" -- sh -c "\"$zv\" get - port <good.xml"
expect "get missing" 1 "" "zv: good.xml: no key 'db/port'" -- "$zv" get good.xml db port
expect "get below a leaf" 1 "" "zv: good.xml: no key 'port/x' (what holds it is not an array)" -- "$zv" get good.xml port x
expect "get without key" 2 "" "zv: get needs FILE and a PATH (or KEYs); try 'zv --help'" -- "$zv" get good.xml
expect "get a path" 0 "h & co" "" -- "$zv" get good.xml db/host
expect "get by position" 0 "h & co" "" -- "$zv" get good.xml '#1/#0'
expect "get a path, missing" 1 "" "zv: good.xml: no key 'db/port'" -- "$zv" get good.xml db/port
expect "get a path below a leaf" 1 "" "zv: good.xml: no key 'port/x' (what holds it is not an array)" \
  -- "$zv" get good.xml port/x
expect "get a malformed path" 2 "" "zv: malformed path 'db//host'; try 'zv --help'" -- "$zv" get good.xml db//host
expect "get --where" 0 "1:92" "" -- "$zv" get --where good.xml db/host
expect "get --where of an array" 0 "1:68" "" -- "$zv" get --where good.xml db
printf "<array><item key='a/b'><numeric>1</numeric></item><item key='a/b'><numeric>2</numeric></item>\
<item key=''><array><item key='~'><numeric>3</numeric></item></array></item></array>" >keys.xml
expect "get an escaped key" 0 "1" "" -- "$zv" get keys.xml 'a~1b'
expect "get the second of a key" 0 "2" "" -- "$zv" get keys.xml 'a~1b#1'
expect "get the empty key" 0 "3" "" -- "$zv" get keys.xml '~e/~0'
expect "get keys as they stand" 0 "3" "" -- "$zv" get keys.xml '' '~'
expect "get the root" 0 "$("$zv" compact keys.xml)" "" -- "$zv" get keys.xml ''
expect "get array from stdin" 0 "<array><item key='host' instance='0'><string encoding=\"en_EN:utf-8\">h &amp; co</string></item></array>" "" \
  -- sh -c "\"$zv\" get - db <good.xml"
expect "get missing from stdin" 1 "" "zv: <stdin>: no key 'nope'" -- sh -c "\"$zv\" get - nope <good.xml"
# get stops reading at what it found: a fault after it goes unseen, one before it does not.
printf "<array><item key='a'><numeric>1</numeric></item><item key='b'><x/></item></array>" >after.xml
expect "get stops at the value" 0 "1" "" -- "$zv" get after.xml a
expect "get reads up to the value" 2 "" "after.xml:1:63: error: unknown element <x>" -- "$zv" get after.xml b
expect "get checked" 2 "" "bytes.xml:1:43: error: byte 0xFF is not part of an XML character in UTF-8" \
  -- "$zv" get --checked bytes.xml k
expect "get lenient" 0 "$(printf '\xff')" "" -- "$zv" get bytes.xml k

# check reads strictly unless --lenient; limits for every command.
expect "check strict" 1 "" "bytes.xml:1:43: error: byte 0xFF is not part of an XML character in UTF-8" \
  -- "$zv" check bytes.xml
expect "check --checked is the default" 1 "" "bytes.xml:1:43: error: byte 0xFF is not part of an XML character in UTF-8" \
  -- "$zv" check --checked bytes.xml
expect "check --lenient" 0 "" "" -- "$zv" check --lenient bytes.xml
expect "check --lenient --checked" 2 "" "zv: --lenient and --checked exclude each other; try 'zv --help'" \
  -- "$zv" check --lenient --checked bytes.xml
expect "check --max-depth" 1 "" "good.xml:1:68: error: nesting deeper than the limit of 1 arrays" \
  -- "$zv" check --max-depth 1 good.xml
expect "check --max-depth enough" 0 "" "" -- "$zv" check --max-depth=2 good.xml
expect "check --max-bytes" 1 "" "good.xml:1:11: error: input longer than the limit of 10 bytes" \
  -- "$zv" check --max-bytes 10 good.xml
expect "compact --max-bytes" 2 "" "good.xml:1:11: error: input longer than the limit of 10 bytes" \
  -- "$zv" compact --max-bytes=10 good.xml
expect "get --max-depth" 2 "" "good.xml:1:68: error: nesting deeper than the limit of 1 arrays" \
  -- "$zv" get --max-depth 1 good.xml db host
expect "--max-depth 0" 2 "" "zv: --max-depth takes a whole number from 1, not '0'; try 'zv --help'" \
  -- "$zv" check --max-depth 0 good.xml
expect "--max-bytes not a number" 2 "" "zv: --max-bytes takes a whole number from 1, not '1k'; try 'zv --help'" \
  -- "$zv" format --max-bytes 1k good.xml
expect "--max-bytes without N" 2 "" "zv: --max-bytes needs a number; try 'zv --help'" -- "$zv" check good.xml --max-bytes
printf '\xff\xfe<\x00n\x00u\x00m\x00e\x00r\x00i\x00c\x00>\x007\x00<\x00/\x00n\x00u\x00m\x00e\x00r\x00i\x00c\x00>\x00' >wide.xml
expect "UTF-16" 0 "<numeric>7</numeric>" "" -- "$zv" compact wide.xml

# merge, diff, set, del
printf "<array><item key='db'><array><item key='port'><numeric>5</numeric></item></array></item>\
<item key='port' instance='-2147483648'><array/></item><item key='new'><numeric>1</numeric></item></array>" >over.xml
printf "<array><item key='new'><numeric>2</numeric></item></array>" >over2.xml
expect "merge" 0 "<array><item key='db' instance='0'><array><item key='host' instance='0'><string encoding=\"en_EN:utf-8\">h &amp; co</string></item><item key='port' instance='0'><numeric>5</numeric></item></array></item><item key='new' instance='0'><numeric>2</numeric></item></array>" "" \
  -- "$zv" merge good.xml over.xml over2.xml
expect "merge a file that does not read" 2 "" "bad.xml:2:1: error: unknown element <x>" -- "$zv" merge good.xml bad.xml
expect "merge needs an overlay" 2 "" "zv: merge needs BASE and at least one OVERLAY; try 'zv --help'" -- "$zv" merge good.xml
expect "diff equal" 0 "" "" -- "$zv" diff good.xml good.xml
expect "diff" 1 "~ port: <numeric>80</numeric> -> <array/>
- db/host: <string encoding=\"en_EN:utf-8\">h &amp; co</string>
+ db/port: <numeric>5</numeric>
^ (root): items in another order
+ new: <numeric>1</numeric>" "" -- "$zv" diff good.xml over.xml
expect "diff a file that does not read" 2 "" "bad.xml:2:1: error: unknown element <x>" -- "$zv" diff good.xml bad.xml
expect "diff needs two files" 2 "" "zv: diff needs two FILEs; try 'zv --help'" -- "$zv" diff good.xml
cp good.xml edit.xml
expect "set a value" 0 "" "" -- "$zv" set edit.xml port '<numeric>81</numeric>'
expect "set adds a key" 0 "" "" -- "$zv" set edit.xml db/port --number 5432
expect "set a string" 0 "" "" -- "$zv" set --text 'a <b>' edit.xml db/name
expect "set: what it wrote, in the file's quotes" 0 "<array><item key='port'><numeric>81</numeric></item><item key='db'><array><item key='host'><string encoding='en_EN:utf-8'>h &amp; co</string></item><item key='port'><numeric>5432</numeric></item><item key='name'><string encoding='en_EN:utf-8'>a &lt;b&gt;</string></item></array></item></array>" "" \
  -- cat edit.xml
expect "del" 0 "" "" -- "$zv" del edit.xml db/host
expect "del missing" 1 "" "zv: edit.xml: no key 'db/host'" -- "$zv" del edit.xml db/host
"$zv" format good.xml >indented.xml
expect "set keeps the indented layout" 0 "" "" -- "$zv" set indented.xml port '<numeric>1</numeric>'
expect "set: indented" 0 "$("$zv" format indented.xml)" "" -- cat indented.xml
cp edit.xml before.xml
for bad in "nope/x|<numeric>1</numeric>|1|zv: edit.xml: no array to hold 'nope/x'" \
           "port/x|<numeric>1</numeric>|1|zv: edit.xml: no array to hold 'port/x'" \
           "db//x|<numeric>1</numeric>|2|zv: malformed path 'db//x'; try 'zv --help'" \
           "port|<numeric>1|2|zv: '<numeric>1' is not a value in the text form: 1:11: unclosed <numeric> at the end of the input (a value is one element: <numeric>, <string> or <array>)" \
           "port|81|2|zv: '81' is not a value in the text form: 1:1: text before the root value (for a number, give --number VALUE)" \
           "#9|<numeric>1</numeric>|1|zv: edit.xml: no array to hold '#9'"; do
  IFS='|' read -r path value status message <<<"$bad"
  expect "set refuses $path $value" "$status" "" "$message" -- "$zv" set edit.xml "$path" "$value"
done
expect "set --number refuses" 2 "" "zv: 'x1' is not a number: -?[0-9]+(.[0-9]+)?([eE][+-]?[0-9]+)?, nan, -nan, inf or -inf" \
  -- "$zv" set edit.xml port --number x1
expect "set refuses a file that does not read" 2 "" "bad.xml:2:1: error: unknown element <x>" \
  -- "$zv" set bad.xml a '<numeric>1</numeric>'
checks=$((checks + 1))
if ! cmp -s edit.xml before.xml || ls edit.xml.zv-* >/dev/null 2>&1; then
  echo "FAILED refused edits left edit.xml as it was, and no temporary file"; failures=$((failures + 1))
fi
# A directory where no lock can be made: refused as any write is, the file as it was.
if [ "$(id -u)" != 0 ]; then
  mkdir -p locked && cp good.xml locked/cfg.xml && chmod a-w locked
  expect "set in a read-only directory" 2 "" \
    "zv: locked/cfg.xml: not changed: cannot create the lock locked/cfg.xml.lock: Permission denied" \
    -- "$zv" set locked/cfg.xml port '<numeric>1</numeric>'
  check "locked/cfg.xml as it was" cmp -s locked/cfg.xml good.xml
  chmod u+w locked
else
  echo "SKIPPED set in a read-only directory: root writes there (zv_edit_test.sh refuses writes as root)"
fi

# Every command uses the exit statuses the same way, and names the file at fault.
printf '<numeric>5</numeric>' >num.xml
expect "merge blames a base that is not an array" 2 "" "zv: num.xml: the root is not an array" \
  -- "$zv" merge num.xml good.xml
expect "merge blames an overlay that is not an array" 2 "" "zv: num.xml: the root is not an array" \
  -- "$zv" merge good.xml num.xml
expect "diff names the file that does not read" 2 "" "bad.xml:2:1: error: unknown element <x>" \
  -- "$zv" diff bad.xml good.xml
expect "set the root" 2 "" "zv: the root cannot be replaced (PATH '' names it); try 'zv --help'" \
  -- "$zv" set edit.xml '' --number 1
expect "del the root" 2 "" "zv: the root cannot be removed (PATH '' names it); try 'zv --help'" \
  -- "$zv" del edit.xml ''
expect "--number takes -5 as it stands" 0 "" "" -- "$zv" set edit.xml port --number -5
expect "--number -5: read back" 0 "-5" "" -- "$zv" get edit.xml port
expect "--text= takes -x as it stands" 0 "" "" -- "$zv" set --text=-x edit.xml db/name
expect "--text -x: read back" 0 "-x" "" -- "$zv" get edit.xml db/name
expect "--number and --text" 2 "" "zv: one of --number and --text, once; try 'zv --help'" \
  -- "$zv" set edit.xml port --number 1 --text 1
expect "--number and VALUE" 2 "" "zv: set needs FILE and PATH before --number or --text; try 'zv --help'" \
  -- "$zv" set edit.xml port 5 --number 5
expect "--number without N" 2 "" "zv: --number needs a number; try 'zv --help'" -- "$zv" set edit.xml port --number
expect "del has no --number" 2 "" "zv: unknown option '--number'; try 'zv --help'" -- "$zv" del edit.xml port --number 1
expect "--max-text" 2 "" "good.xml:1:19: error: key longer than the limit of 3 bytes" \
  -- "$zv" compact --max-text 3 good.xml
expect "check --max-text" 1 "" "good.xml:1:110: error: label longer than the limit of 10 bytes" \
  -- "$zv" check --max-text=10 good.xml
expect "--max-text enough" 0 "" "" -- "$zv" check --max-text 11 good.xml
expect "--max-text 0" 2 "" "zv: --max-text takes a whole number from 1, not '0'; try 'zv --help'" \
  -- "$zv" get --max-text 0 good.xml port

# Messages show keys as a path that can be given back, and cut what is long.
expect "get keys shown as a path" 1 "" "zv: keys.xml: no key 'a~1b/x' (what holds it is not an array)" \
  -- "$zv" get keys.xml 'a/b' x
expect "get the empty key shown as ~e" 1 "" "zv: keys.xml: no key '~e/x'" -- "$zv" get keys.xml '' x
printf -v long '%*s' 120000 ''
long=${long// /k}
expect "a long path is cut" 1 "" "zv: good.xml: no key '${long:0:48}...'" -- "$zv" get good.xml "$long"
expect "a key with a line end, on one line" 1 "" "zv: good.xml: no key 'a\\nb'" -- "$zv" get good.xml $'a\nb'

# diff: exit 1 whenever the files differ, however few the differences, one
# line for each whatever keys and values hold.
diffcase() {  # FILE ITEMS: an array of the items
  printf "<array>%s</array>" "$2" >"$1"
}
a1="<item key='a'><numeric>1</numeric></item>"
diffcase d-a1.xml "$a1"
diffcase d-a2.xml "<item key='a'><numeric>2</numeric></item>"
diffcase d-a1b.xml "$a1<item key='b'><numeric>3</numeric></item>"
diffcase d-lf.xml "$a1<item key='l&#10;f'><string encoding='x'>p
q\\</string></item>"
while IFS='|' read -r name a b status out; do
  expect "diff: $name" "$status" "$(printf '%b' "$out")" "" -- "$zv" diff "$a" "$b"
done <<'CASES'
equal|d-a1.xml|d-a1.xml|0|
one change|d-a1.xml|d-a2.xml|1|~ a: <numeric>1</numeric> -> <numeric>2</numeric>
one added|d-a1.xml|d-a1b.xml|1|+ b: <numeric>3</numeric>
one removed|d-a1b.xml|d-a1.xml|1|- b: <numeric>3</numeric>
a line end and a backslash|d-a1.xml|d-lf.xml|1|+ l\\nf: <string encoding="x">p\\nq\\\\</string>
CASES

# Output that fails is trouble, never success: a full device.
printf '{"a": [1, "b"]}' >good.json
if [ -w /dev/full ]; then
  for run in "--help" "--version" "check --help" "check --verbose good.xml" "format good.xml" \
             "compact good.xml" "get good.xml port" "get --where good.xml db" "get good.xml db" \
             "merge good.xml over.xml" "diff good.xml over.xml" "to-json good.xml" \
             "to-json --indent 2 good.xml" "from-json good.json"; do
    expect "zv $run to a full device" 2 "" "zv: standard output: No space left on device" \
      -- sh -c "\"$zv\" $run >/dev/full"
  done
else
  echo "SKIPPED output to a full device: no /dev/full"
fi

# get - reads the input as it arrives and answers once it has the value,
# while the stream has not ended yet.
mkfifo stream.fifo
for found in "a|1" "b|<array><item key='c' instance='0'><numeric>2</numeric></item></array>" "b/#0|2"; do
  key=${found%%|*}
  "$zv" get - "$key" <stream.fifo >stream.out 2>&1 &
  reader=$!
  exec 3>stream.fifo
  printf "<array><item key='a'><numeric>1</numeric></item><item key='b'><array><item key='c'><numeric>2</numeric></item></array></item>" >&3
  for _ in $(seq 100); do kill -0 $reader 2>/dev/null || break; sleep 0.1; done
  answered=yes
  kill -0 $reader 2>/dev/null && answered="no (still reading after 10 s)"
  exec 3>&-
  wait $reader
  status=$?
  got="answered $answered, status $status, $(cat stream.out)"
  check "get - $key answers before the stream ends: $got" [ "$got" = "answered yes, status 0, ${found#*|}" ]
done

expect "version" 0 "zv $3" "" -- "$zv" --version
expect "unknown command" 2 "" "zv: unknown command 'frobnicate'; try 'zv --help'" -- "$zv" frobnicate
expect "no command" 2 "" "zv: no command; try 'zv --help'" -- "$zv"
for command in check format compact get merge diff set del to-json from-json; do
  "$zv" "$command" --help >help.txt 2>&1 && grep -q "^usage: zv $command" help.txt \
    || { echo "FAILED $command --help"; failures=$((failures + 1)); }
  checks=$((checks + 1))
done
"$zv" --help | grep -q '^usage: zv COMMAND' || { echo "FAILED --help"; failures=$((failures + 1)); }

# format, then check what it wrote: a round trip.
expect "format then check" 0 "" "" -- sh -c "\"$zv\" format good.xml | \"$zv\" check -"

# Deep documents: a chain of 10^6 arrays compacts to itself; 10^3 levels
# indent further at each level.
chain() {  # depth
  local open close
  open=$(printf "<array><item key='d' instance='0'>%.0s" $(seq "$1"))
  close=$(printf "</item></array>%.0s" $(seq "$1"))
  printf '%s<numeric>7</numeric>%s' "$open" "$close"
}
chain 1000000 >deep.xml
"$zv" compact deep.xml >deep.out 2>deep.err
status=$?
checks=$((checks + 1))
if [ $status -ne 0 ] || ! cmp -s <(cat deep.xml; printf '\n') deep.out; then
  echo "FAILED compact of a chain 10^6 deep (status $status)"; failures=$((failures + 1))
fi
chain 1000 >thousand.xml
"$zv" format thousand.xml >thousand.out
checks=$((checks + 1))
lines=$(grep -c . thousand.out)  # 1000 arrays and 999 items of two lines, and the innermost
# Past 32 levels the indent stops growing: 64 spaces at most.
if [ "$lines" -ne 3999 ] || ! grep -q "^ \{64\}<item key='d' instance='0'><numeric>7</numeric></item>$" thousand.out \
   || ! grep -q "^ \{62\}<item key='d' instance='0'>$" thousand.out \
   || grep -q "^ \{65\}" thousand.out; then
  echo "FAILED format of a chain 10^3 deep"; failures=$((failures + 1))
fi
# Indented output stays a constant factor of the compact one at any depth.
chain 20000 >twenty.xml
"$zv" format twenty.xml >twenty.out
checks=$((checks + 1))
if [ "$(wc -c <twenty.out)" -gt $((8 * $(wc -c <twenty.xml))) ]; then
  echo "FAILED format of a chain 2*10^4 deep is $(wc -c <twenty.out) bytes"; failures=$((failures + 1))
fi

# Output to a closed pipe ends at once and quietly, with status 2 (as the
# table says), whether SIGPIPE was ignored or not when zv started.
for sigpipe in default ignore; do
  if [ $sigpipe = ignore ]; then trap '' PIPE; fi
  ( "$zv" format deep.xml 2>pipe.err; echo $? >pipe.status ) | head -c 10 >/dev/null
  trap - PIPE
  status=$(cat pipe.status)
  checks=$((checks + 1))
  if [ "$status" != 2 ] || [ -s pipe.err ]; then
    echo "FAILED closed pipe ($sigpipe SIGPIPE): status $status, stderr $(head -c 200 pipe.err)"
    failures=$((failures + 1))
  fi
done

# JSON files, told by their first byte that is not blank (or --json,
# --xml): every command reads them, and writes JSON back as JSON.
printf '  {"db": {"port": 5432, "host": "h & co"}, "tags": ["a", "b"]}\n' >cfg.json
printf '{"db": {"port": 6000}, "new": true}' >over.json
while IFS='|' read -r name status out err args; do
  eval "set -- $args"
  printf -v out '%b' "$out"
  expect "JSON: $name" "$status" "$out" "$err" -- "$zv" "$@"
done <<'CASES'
check|0|||check cfg.json
check, a fault|1||good.xml:1:1: error: expected a value, found <|check --json good.xml
get a leaf|0|5432||get cfg.json db/port
get a string|0|h & co||get cfg.json db host
get an array, as JSON|0|{"port":5432,"host":"h & co"}||get cfg.json db
get --where|0|1:19||get --where cfg.json db/port
get, nothing there|1||zv: cfg.json: no key 'db/user'|get cfg.json db/user
compact|0|{"db":{"port":5432,"host":"h & co"},"tags":["a","b"]}||compact cfg.json
format|0|{\n "db": {\n  "port": 5432,\n  "host": "h & co"\n },\n "tags": [\n  "a",\n  "b"\n ]\n}||format --indent 1 cfg.json
--xml refuses JSON|2||cfg.json:1:3: error: text before the root value|compact --xml cfg.json
--json and --xml|2||zv: --json and --xml exclude each other; try 'zv --help'|check --json --xml cfg.json
merge, as JSON|0|{"db":{"port":6000,"host":"h & co"},"tags":["a","b"],"new":true}||merge cfg.json over.json
diff, in JSON|1|~ db/port: 5432 -> 6000\n- db/host: "h & co"\n- tags: ["a","b"]\n+ new: true||diff cfg.json over.json
a key in a JSON array|2||zv: cfg.json: not changed: a JSON array holds no keys|set cfg.json tags/x --number 1
CASES
# set and del splice JSON as they splice the text form: every other byte stays.
printf '{\n  "db": {\n    "port": 5432,\n    "host": "h & co"\n  },\n  "tags": ["a", "b"],\n  "none": {}\n}\n' >edit.json
while IFS='|' read -r name args after; do
  eval "set -- $args"
  printf -v after '%b' "$after"
  expect "JSON: $name" 0 "" "" -- "$zv" "$@"
  expect "JSON: $name: the file" 0 "$after" "" -- cat edit.json
done <<'CASES'
set a value|set edit.json db/port --number 6000|{\n  "db": {\n    "port": 6000,\n    "host": "h & co"\n  },\n  "tags": ["a", "b"],\n  "none": {}\n}
set an object|set edit.json db/host '<array><item key="n"><string encoding="en_EN:utf-8">x</string></item></array>'|{\n  "db": {\n    "port": 6000,\n    "host": {\n      "n": "x"\n    }\n  },\n  "tags": ["a", "b"],\n  "none": {}\n}
add a key|set edit.json db/user --text 'ada "a"'|{\n  "db": {\n    "port": 6000,\n    "host": {\n      "n": "x"\n    },\n    "user": "ada \\"a\\""\n  },\n  "tags": ["a", "b"],\n  "none": {}\n}
add to an empty object|set edit.json none/k --number 1|{\n  "db": {\n    "port": 6000,\n    "host": {\n      "n": "x"\n    },\n    "user": "ada \\"a\\""\n  },\n  "tags": ["a", "b"],\n  "none": {\n    "k": 1\n  }\n}
delete an element|del edit.json tags/#0|{\n  "db": {\n    "port": 6000,\n    "host": {\n      "n": "x"\n    },\n    "user": "ada \\"a\\""\n  },\n  "tags": ["b"],\n  "none": {\n    "k": 1\n  }\n}
delete a member and its line|del edit.json db|{\n  "tags": ["b"],\n  "none": {\n    "k": 1\n  }\n}
delete the last member|del edit.json none|{\n  "tags": ["b"]\n}
CASES
printf '{"a": 1, "b": {"c": 2}}' >compact.json
expect "JSON: compact: delete" 0 "" "" -- "$zv" del compact.json a
expect "JSON: compact: add" 0 "" "" -- "$zv" set compact.json b/d --number 3
expect "JSON: compact: the file" 0 '{"b": {"c": 2, "d": 3}}' "" -- cat compact.json
expect "JSON: get from standard input" 0 "b" "" -- sh -c "'$zv' get - tags/#1 <cfg.json"
expect "JSON: check from standard input" 1 "" "<stdin>:1:12: error: expected a value, found end of input" \
  -- sh -c "printf '  {\"a\": [1,' | '$zv' check"

finish "zv tool"
