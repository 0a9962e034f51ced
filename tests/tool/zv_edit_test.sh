#!/usr/bin/env bash
# zv set and zv del: what an edit keeps of the file, what it refuses (the
# file then byte for byte as it was, nothing left beside it), its lock, its
# syncs, and concurrent editors.
# Usage: zv_edit_test.sh ZV WORKDIR SYSCALL_SHIM
set -uo pipefail
zv=$1
work=$2
shim=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
work=$(pwd -P)
. "$here/zv_expect.sh"

# The shim preloaded into a sanitized zv comes before the sanitizer's runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
seamed() {  # VARIABLE=VALUE... -- COMMAND...: COMMAND with the syscall shim
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  env LD_PRELOAD="$shim" "${settings[@]}" "$@"
}

# only DIR FILE: DIR holds FILE and nothing else (no lock, no temporary file).
only() {
  [ "$(ls -A "$1")" = "$2" ]
}

# The layout an edit keeps: each file is written in one layout, edited
# (port 80 -> 81), and must be the same file with 81.
doc() {  # DECLARATION INDENT PORT NAME: the text, in UTF-8
  local declaration=$1 pad=$2
  local port="<item key='port' instance='0'><numeric>$3</numeric></item>"
  local name="<item key='name' instance='0'><string encoding=\"en_EN:utf-8\">$4</string></item>"
  if [ -n "$declaration" ]; then printf '%s\n' "$declaration"; fi
  if [ "$pad" = 0 ]; then
    printf '<array>%s%s</array>' "$port" "$name"
  else
    printf -v pad '%*s' "$pad" ''
    printf '<array>\n%s%s\n%s%s\n</array>\n' "$pad" "$port" "$pad" "$name"
  fi
}
encode() {  # ENCODING MARK CRLF: standard input in that form
  if [ -n "$2" ]; then printf '%b' "$2"; fi
  if [ "$3" = crlf ]; then sed 's/$/\r/'; else cat; fi | iconv -f UTF-8 -t "$1"
}
while IFS='|' read -r name encoding mark crlf declaration indent text; do
  doc "$declaration" "$indent" 80 "$text" | encode "$encoding" "$mark" "$crlf" >layout.xml
  doc "$declaration" "$indent" 81 "$text" | encode "$encoding" "$mark" "$crlf" >layout.expected
  expect "layout kept: $name: set" 0 "" "" -- "$zv" set layout.xml port --number 81
  check "layout kept: $name: the file" cmp layout.xml layout.expected
  expect "layout kept: $name: get" 0 "$text" "" -- "$zv" get layout.xml name
done <<'CASES'
declaration first, indent 4|UTF-8||lf|<?xml version="1.0"?>|4|café
no declaration, indent 3|UTF-8||lf||3|café
compact, no final line end|UTF-8||lf||0|café
compact after a declaration|UTF-8||lf|<?xml version='1.0' encoding='UTF-8' standalone='yes'?>|0|café
byte order mark|UTF-8|\xef\xbb\xbf|lf|<?xml version="1.0"?>|2|café
CR LF line ends|UTF-8||crlf|<?xml version="1.0"?>|2|café
UTF-16LE|UTF-16LE|\xff\xfe|lf|<?xml version="1.0" encoding="UTF-16"?>|2|café €
UTF-16BE, CR LF|UTF-16BE|\xfe\xff|crlf|<?xml version="1.0" encoding="UTF-16"?>|2|café 𝄞
ISO-8859-1|ISO-8859-1||lf|<?xml version="1.0" encoding="ISO-8859-1"?>|2|café
US-ASCII|US-ASCII||lf|<?xml version="1.0" encoding="US-ASCII"?>|2|cafe
CASES

# The splice, proved over a table of layouts and a table of edits. Every
# layout holds the same tree; each edit must leave every byte outside what
# it changes as it was (what differs between before and after lies within
# the value or item edited, or is nothing for an item added), read back as
# the tree edited, and leave `diff` only the changed lines to show.
# A layout: NAME|ENCODING|MARK|LINE END|INDENT|QUOTE|COMMENTS|DECLARATION|REFERENCES.
layout() {  # TEMPLATE: the template's text laid out as the layout says
  local t=$1 q=$quote step='' nl=$'\n' c='' c0='' ce='' level
  case $indent in
    none) nl='' ;;
    spaces) step='  ' ;;
    tabs) step=$'\t' ;;
  esac
  if [ "$comments" = y ]; then
    c='<!-- c --><?pi x?>'; c0="<!-- head --><?pi y?>$nl"; ce="$nl<!-- tail -->"
  fi
  for level in 3 2 1 0; do
    local pad=''
    for ((k = 0; k < level; k++)); do pad+=$step; done
    t=${t//\{$level\}/$nl$pad}
  done
  t=${t//\{Q\}/$q}
  t=${t//\{C\}/$c}
  if [ "$references" = y ]; then
    local e='caf&#233;' a='h &#38; co' k="key=${q}&#112;ort${q}"  # quoted: '&' as it stands
    t=${t//café/"$e"}
    t=${t//h &amp; co/"$a"}
    t=${t//key=${q}port${q}/"$k"}
  fi
  t=${t//\{C0\}/$c0}
  t=${t//\{E\}/$ce}
  printf '%s' "$t"
}
lined() {  # standard input with the layout's line ends, in its encoding, after its mark
  if [ -n "$mark" ]; then printf '%b' "$mark"; fi
  case $ends in
    crlf) sed 's/$/\r/' ;;
    cr) tr '\n' '\r' ;;
    *) cat ;;
  esac | iconv -f UTF-8 -t "$encoding"
}
document="{C0}<array>{1}{C}<item key={Q}port{Q}>{C}<numeric>80</numeric>{C}</item>\
{1}<item key={Q}name{Q}><string encoding={Q}en_EN:utf-8{Q}>café</string></item>{1}{C}\
<item key={Q}db{Q}><array>{2}<item key={Q}host{Q}><string encoding={Q}en_EN:utf-8{Q}>h &amp; co</string></item>\
{2}<item key={Q}opts{Q}><array>{3}<item key={Q}deep{Q}><numeric>1</numeric></item>{2}</array></item>{1}</array></item>\
{1}<item key={Q}empty{Q}><array/></item>{1}<item key={Q}one{Q}><array>{2}<item key={Q}only{Q}><numeric>7</numeric>\
</item>{1}</array></item>{0}</array>{E}"
port="<item key='port' instance='0'><numeric>80</numeric></item>"
name="<item key='name' instance='0'><string encoding=\"en_EN:utf-8\">café</string></item>"
host="<item key='host' instance='0'><string encoding=\"en_EN:utf-8\">h &amp; co</string></item>"
deep="<item key='deep' instance='0'><numeric>1</numeric></item>"
db="<item key='db' instance='0'><array>$host<item key='opts' instance='0'><array>$deep</array></item></array></item>"
empty="<item key='empty' instance='0'><array/></item>"
one="<item key='one' instance='0'><array><item key='only' instance='0'><numeric>7</numeric></item></array></item>"
tree="<array>$port$name$db$empty$one</array>"
portArray="<item key='port' instance='0'><array><item key='a' instance='0'><numeric>1</numeric></item></array></item>"
dbLeaf="<item key='db' instance='0'><numeric>0</numeric></item>"
oneEmpty="<item key='one' instance='0'><array/></item>"
emptyFilled="<item key='empty' instance='0'><array><item key='new' instance='0'><numeric>3</numeric></item></array></item>"
newItem="<item key='new' instance='0'><string encoding=\"en_EN:utf-8\">ü</string></item>"
deepMore="$deep<item key='more' instance='0'><numeric>5</numeric></item>"
# An edit: NAME|ARGS|WHAT IT CHANGES (a piece of the template; - for nothing)|THE TREE AFTER.
edits=$(cat <<CASES
a leaf by a leaf|set F port --number 81|<numeric>80</numeric>|${tree/<numeric>80</<numeric>81<}
a leaf by an array|set F port '<array><item key="a"><numeric>1</numeric></item></array>'|<numeric>80</numeric>|${tree/$port/$portArray}
an array by a leaf|set F db --number 0|<array>{2}<item key={Q}host{Q}><string encoding={Q}en_EN:utf-8{Q}>h &amp; co</string></item>{2}<item key={Q}opts{Q}><array>{3}<item key={Q}deep{Q}><numeric>1</numeric></item>{2}</array></item>{1}</array>|${tree/$db/$dbLeaf}
delete the first item|del F port|<item key={Q}port{Q}>{C}<numeric>80</numeric>{C}</item>|${tree/$port/}
delete an item in the middle|del F db|<item key={Q}db{Q}><array>{2}<item key={Q}host{Q}><string encoding={Q}en_EN:utf-8{Q}>h &amp; co</string></item>{2}<item key={Q}opts{Q}><array>{3}<item key={Q}deep{Q}><numeric>1</numeric></item>{2}</array></item>{1}</array></item>|${tree/$db/}
delete the last item|del F one|<item key={Q}one{Q}><array>{2}<item key={Q}only{Q}><numeric>7</numeric></item>{1}</array></item>|${tree/$one/}
delete the only item|del F one/only|<item key={Q}only{Q}><numeric>7</numeric></item>|${tree/$one/$oneEmpty}
add to an empty array|set F empty/new --number 3|<array/>|${tree/$empty/$emptyFilled}
add to a full array|set F new --text ü|-|${tree%</array>}$newItem</array>
replace three deep|set F db/opts/deep --number 2|<numeric>1</numeric>|${tree/<numeric>1</<numeric>2<}
add three deep|set F db/opts/more --number 5|-|${tree/$deep/$deepMore}
CASES
)
# Bytes before and after: the lengths of their common start and end.
common() {  # BEFORE AFTER UNIT: "PREFIX SUFFIX BEFORE'S SIZE AFTER'S", in whole units
  od -An -v -tu1 "$1" | tr -s ' \n' '\n\n' | grep . >before.bytes
  od -An -v -tu1 "$2" | tr -s ' \n' '\n\n' | grep . >after.bytes
  awk -v u="$3" 'NR == FNR { a[++n] = $0; next } { b[++m] = $0 }
    END {
      p = 0; while (p < n && p < m && a[p + 1] == b[p + 1]) p++
      p -= p % u
      s = 0; while (s < n - p && s < m - p && a[n - s] == b[m - s]) s++
      s -= s % u
      print p, s, n, m
    }' before.bytes after.bytes
}
piece() {  # FILE FROM TO: those bytes, in UTF-8, without blanks
  tail -c +$(($2 + 1)) "$1" | head -c $(($3 - $2)) | iconv -f "$encoding" -t UTF-8 | tr -d ' \t\r\n'
}
lines_of() {  # TEXT: the lines it spans, 1 at least (a change within a line)
  local n
  n=$(printf '%s' "$1" | tr '\r' '\n' | grep -c '')
  echo $((n > 0 ? n : 1))
}
while IFS='|' read -r lname encoding mark ends indent quote comments declaration references; do
  while IFS='|' read -r ename eargs target after; do
    name="splice: $lname: $ename"
    { if [ -n "$declaration" ]; then printf '%s\n' "$declaration"; fi; layout "$document"; } | lined >splice.xml
    cp splice.xml splice.before
    eval "set -- ${eargs/ F / splice.xml }"
    expect "$name" 0 "" "" -- "$zv" "$@"
    expect "$name: the tree" 0 "$after" "" -- "$zv" compact splice.xml
    unit=1
    if [ "$encoding" = UTF-16LE ] || [ "$encoding" = UTF-16BE ]; then unit=2; fi
    read -r p s n m < <(common splice.before splice.xml $unit)
    changed=$(piece splice.before "$p" $((n - s)))
    wanted=$(layout "${target#-}" | tr -d ' \t\r\n')
    # What differs may be shifted along bytes that repeat (an item's end and
    # the next one's start): it lies within what is edited, turned about.
    check "$name: [$changed] is within what it edits" \
      eval '[ ${#changed} -le ${#wanted} ] && [[ "$wanted$wanted" == *"$changed"* ]]'
    # Lines as a reader of the text sees them (UTF-16 in UTF-8 too).
    diff <(iconv -f "$encoding" -t UTF-8 splice.before) <(iconv -f "$encoding" -t UTF-8 splice.xml) >splice.diff
    removed=$(grep -c '^<' splice.diff)
    added=$(grep -c '^>' splice.diff)
    old=$(tail -c +$((p + 1)) splice.before | head -c $((n - s - p)) | iconv -f "$encoding" -t UTF-8)
    new=$(tail -c +$((p + 1)) splice.xml | head -c $((m - s - p)) | iconv -f "$encoding" -t UTF-8)
    check "$name: diff shows only the changed lines ($removed, $added)" \
      test "$removed" -le "$(lines_of "$old")" -a "$added" -le "$(lines_of "$new")"
  done <<<"$edits"
done <<'LAYOUTS'
compact|UTF-8||lf|none|'|n||n
two spaces, a declaration|UTF-8||lf|spaces|'|n|<?xml version="1.0"?>|n
tabs, double quotes|UTF-8||lf|tabs|"|n||n
CR LF|UTF-8||crlf|spaces|'|n|<?xml version='1.0' standalone='yes'?>|n
CR only|UTF-8||cr|spaces|"|n||n
lines without indentation|UTF-8||lf|lines|'|n||n
comments and instructions everywhere|UTF-8||lf|spaces|'|y|<?xml version="1.0"?>|n
comments, compact|UTF-8||lf|none|"|y||n
references|UTF-8||lf|spaces|'|n||y
byte order mark|UTF-8|\xef\xbb\xbf|lf|spaces|"|n|<?xml version="1.0"?>|n
UTF-16LE|UTF-16LE|\xff\xfe|lf|spaces|'|y|<?xml version="1.0" encoding="UTF-16"?>|n
UTF-16BE, CR LF, tabs|UTF-16BE|\xfe\xff|crlf|tabs|"|n|<?xml version="1.0" encoding="UTF-16"?>|n
ISO-8859-1|ISO-8859-1||lf|spaces|'|n|<?xml version="1.0" encoding="ISO-8859-1"?>|n
ISO-8859-1, references|ISO-8859-1||lf|tabs|"|y|<?xml version="1.0" encoding="ISO-8859-1"?>|y
US-ASCII, references|US-ASCII||lf|tabs|"|y|<?xml version='1.0' encoding='US-ASCII'?>|y
LAYOUTS

# Refusals: the file as it was, nothing beside it, a message saying why.
# Each runs in a directory of its own: FILE|ENCODING|STATUS|MESSAGE|ARGS.
broken="<array><item key='port'><numeric>80</numeric></item><item key='x'><numeric>1</numeric></array>"
latin="<?xml version='1.0' encoding='ISO-8859-1'?><array><item key='port'><numeric>80</numeric></item></array>"
ascii="<?xml version='1.0' encoding='US-ASCII'?><array><item key='port'><numeric>80</numeric></item></array>"
plain="<array><item key='port'><numeric>80</numeric></item></array>"
n=0
while IFS='|' read -r name text status message args; do
  n=$((n + 1))
  mkdir "refused$n" && printf '%s' "${!text}" >"refused$n/f.xml" && cp "refused$n/f.xml" "before$n.xml"
  eval "set -- $args"
  expect "refused: $name" "$status" "" "zv: refused$n/f.xml: $message" -- "$zv" "$@"
  check "refused: $name: the file as it was" cmp -s "refused$n/f.xml" "before$n.xml"
  check "refused: $name: nothing beside it" only "refused$n" f.xml
done <<'CASES'
not UTF-8, for ISO-8859-1|latin|2|not changed: byte 0xFF (not UTF-8) cannot be written in ISO-8859-1, the file's encoding|set refused$n/f.xml port --text $'\xff'
not XML characters, checked|plain|2|not changed: the text of 'name' holds byte 0x01 at offset 1, which is not an XML character in UTF-8|set --checked refused$n/f.xml name --text $'a\x01b'
nothing to delete|plain|1|no key 'nope'|del refused$n/f.xml nope
no array to hold it|plain|1|no array to hold 'port/x'|set refused$n/f.xml port/x --number 1
CASES

# A write the file system refuses (a full disk, as root too): through the shim.
mkdir full && printf '%s' "$plain" >full/f.xml
expect "refused: a full disk" 2 "" "zv: full/f.xml: not changed: writing full/f.xml.lock: No space left on device" \
  -- seamed ZV_SHIM_FAIL_WRITE=1 -- "$zv" set full/f.xml port --number 1
check "refused: a full disk: the file as it was" [ "$(cat full/f.xml)" = "$plain" ]
check "refused: a full disk: nothing beside it" only full f.xml

# Markup in a CDATA section is text, not a comment: the edit goes ahead.
printf '%s' "<array><item key='s'><string encoding='x'><![CDATA[<!-- <?x?> ]]></string></item></array>" >cdata.xml
expect "CDATA is no comment" 0 "" "" -- "$zv" set cdata.xml port --number 1
expect "CDATA is no comment: its text" 0 "<!-- <?x?> " "" -- "$zv" get cdata.xml s

# Arrays an item holds laid out as the file nests them: on lines of their
# own (as format writes them), or on their item's line (as the table's).
nested="<array><item key='port'><numeric>80</numeric></item><item key='e'><array/></item></array>"
array='<array><item key="a"><array><item key="b"><numeric>1</numeric></item></array></item></array>'
printf '%s' "$nested" | "$zv" format --indent 2 >nested.xml
expect "nested on lines of their own" 0 "" "" -- "$zv" set nested.xml port "$array"
expect "nested on lines of their own: add to an empty array" 0 "" "" -- "$zv" set nested.xml e/q --number 1
expect "nested on lines of their own: the file" 0 "<array>
  <item key='port' instance='0'>
    <array>
      <item key='a' instance='0'>
        <array>
          <item key='b' instance='0'><numeric>1</numeric></item>
        </array>
      </item>
    </array>
  </item>
  <item key='e' instance='0'>
    <array>
      <item key='q' instance='0'><numeric>1</numeric></item>
    </array>
  </item>
</array>" "" -- cat nested.xml
printf "<array>\n  <item key='x'><array>\n    <item key='port'><numeric>80</numeric></item>\n  </array></item>\n</array>\n" >folded.xml
expect "nested on their item's line" 0 "" "" -- "$zv" set folded.xml x/port "$array"
expect "nested on their item's line: the file" 0 "<array>
  <item key='x'><array>
    <item key='port'><array>
      <item key='a'><array>
        <item key='b'><numeric>1</numeric></item>
      </array></item>
    </array></item>
  </array></item>
</array>" "" -- cat folded.xml

# Comments and processing instructions are kept; --drop-comments, which
# once dropped them, is still taken and changes nothing.
printf '%s' "<array><!-- kept --><item key='port'><?pi?><numeric>80</numeric></item></array>" >dropped.xml
expect "--drop-comments" 0 "" "" -- "$zv" set --drop-comments dropped.xml port --number 1
expect "--drop-comments: what it wrote" 0 "<array><!-- kept --><item key='port'><?pi?><numeric>1</numeric></item></array>" "" \
  -- cat dropped.xml

# What the encoding cannot hold is written as a character reference.
while IFS='|' read -r name declaration text written; do
  printf '%s' "$declaration<array><item key='port'><numeric>80</numeric></item></array>" >refs.xml
  expect "a reference: $name" 0 "" "" -- "$zv" set refs.xml port --text "$text"
  printf -v written '%b' "$written"
  expect "a reference: $name: what it wrote" 0 \
    "$declaration<array><item key='port'><string encoding=\"en_EN:utf-8\">$written</string></item></array>" "" -- cat refs.xml
  expect "a reference: $name: read back" 0 "$text" "" -- "$zv" get refs.xml port
done <<'CASES'
€ in ISO-8859-1|<?xml version='1.0' encoding='ISO-8859-1'?>|€ é|&#8364; \xe9
é in US-ASCII|<?xml version='1.0' encoding='US-ASCII'?>|é|&#233;
CASES

# A fault anywhere, after the splice too, leaves the file as it was.
printf '%s' "<array><item key='port'><numeric>80</numeric></item><item key='x'><numeric>1</numeric></array>" >broken.xml
cp broken.xml broken.before
expect "a fault after the splice" 2 "" "broken.xml:1:87: error: expected </item>, found </array>" \
  -- "$zv" set broken.xml port --number 1
check "a fault after the splice: the file as it was" cmp -s broken.xml broken.before
check "a fault after the splice: nothing beside it" [ ! -e broken.xml.lock ]

# A file the caller may not write is refused, as editors refuse it (the
# super-user too, when no one may write it); --force edits it anyway.
printf '%s' "$plain" >readonly.xml && chmod 444 readonly.xml
expect "read-only: refused" 2 "" "zv: readonly.xml: not changed: you may not write it (mode 0444; --force edits it anyway)" \
  -- "$zv" set readonly.xml port --number 1
check "read-only: the file as it was" [ "$(cat readonly.xml)" = "$plain" ]
check "read-only: nothing beside it" [ ! -e readonly.xml.lock ]
expect "read-only: --force" 0 "" "" -- "$zv" del --force readonly.xml port
check "read-only: --force: the edit made, the mode kept" \
  test "$(cat readonly.xml)" = "<array></array>" -a "$(stat -c %a readonly.xml)" = 444

# A symbolic link: its target is edited, the link stays.
mkdir linked && printf '%s' "$plain" >linked/target.xml && ln -s target.xml linked/link.xml
expect "through a link" 0 "" "" -- "$zv" set linked/link.xml port --number 2
check "through a link: still a link" [ -L linked/link.xml ]
check "through a link: the target changed" [ "$("$zv" get linked/target.xml port)" = 2 ]
check "through a link: nothing beside" [ "$(ls -A linked | tr '\n' ' ')" = "link.xml target.xml " ]

# A hard link: as sed -i does, FILE becomes a file of its own; the other
# name keeps the old text.
mkdir hard && printf '%s' "$plain" >hard/a.xml && ln hard/a.xml hard/b.xml
expect "a hard link" 0 "" "" -- "$zv" set hard/a.xml port --number 3
check "a hard link: the other name keeps the old text" [ "$(cat hard/b.xml)" = "$plain" ]

# The mode, whatever the umask; the owner and group where the process may.
printf '%s' "$plain" >mode.xml && chmod 640 mode.xml
expect "mode kept" 0 "" "" -- sh -c "umask 077; \"$zv\" set mode.xml port --number 4"
check "mode kept: 640, $(stat -c %a mode.xml)" [ "$(stat -c %a mode.xml)" = 640 ]
# Set-user-ID and set-group-ID bits: changing a file's owner clears them
# (the super-user's chown too, even to the same owner), so the mode must be
# set after the owner and group.
for mode in 4755 2755 6755; do
  printf '%s' "$plain" >setid.xml && chmod "$mode" setid.xml
  expect "set-id bits kept: $mode" 0 "" "" -- "$zv" set setid.xml port --number 4
  check "set-id bits kept: $mode, $(stat -c %a setid.xml)" [ "$(stat -c %a setid.xml)" = "$mode" ]
done
if [ "$(id -u)" = 0 ]; then
  printf '%s' "$plain" >owned.xml && chown 12345:23456 owned.xml
  expect "owner and group kept" 0 "" "" -- "$zv" set owned.xml port --number 5
  check "owner and group kept: $(stat -c %u:%g owned.xml)" [ "$(stat -c %u:%g owned.xml)" = 12345:23456 ]
  expect "owner and group not kept: said so" 0 "" \
    "zv: owned.xml: warning: owner and group not kept (12345:23456, now 0:0): Operation not permitted" \
    -- seamed ZV_SHIM_FAIL_FCHOWN=1 -- "$zv" set owned.xml port --number 6
  check "owner and group not kept: the edit made" [ "$("$zv" get owned.xml port)" = 6 ]
else
  echo "SKIPPED owner and group kept: needs root to give a file another owner"
fi

# The lock: an edit waits for another's, then fails saying so.
printf '%s' "$plain" >locked.xml && : >locked.xml.lock
expect "a lock held" 2 "" \
  "zv: locked.xml: not changed: another edit holds the lock locked.xml.lock (waited 0 s; remove it if no edit is running, or give --wait)" \
  -- "$zv" set --wait 0 locked.xml port --number 7
check "a lock held: the file as it was" [ "$(cat locked.xml)" = "$plain" ]
check "a lock held: the lock is not taken away" [ -e locked.xml.lock ]
"$zv" set --wait 20 locked.xml port --number 7 2>/dev/null &
waiting=$!
sleep 0.3
kill -TERM $waiting
wait $waiting
check "a lock held: an edit ended while it waits leaves the other's lock" [ -e locked.xml.lock ]
(sleep 0.5; rm -f locked.xml.lock) &
expect "a lock let go within --wait" 0 "" "" -- "$zv" set --wait 20 locked.xml port --number 8
wait
check "a lock let go: the edit made" [ "$("$zv" get locked.xml port)" = 8 ]
check "a lock let go: nothing beside" [ ! -e locked.xml.lock ]

# The syncs, seen through the shim: the lock's text synced before it is
# renamed over the file, and the directory synced after.
printf '%s' "$plain" >synced.xml
rm -f sync.log
expect "synced" 0 "" "" -- seamed ZV_SHIM_LOG="$work/sync.log" -- "$zv" set synced.xml port --number 9
sync_order=$(awk -v lock="$work/synced.xml.lock" -v file="$work/synced.xml" -v dir="$work" '
  $0 == "fsync " lock { synced = NR }
  $0 == "rename " lock " " file { renamed = NR }
  $0 == "fsync " dir && renamed { directory = NR }
  END { print (synced && renamed > synced && directory > renamed) ? "ok" : "wrong" }' sync.log)
check "synced: the lock before its rename, the directory after: $(tr '\n' ';' <sync.log)" [ "$sync_order" = ok ]

# Twenty editors at once: every change kept, or refused loudly.
printf '%s' "$plain" >shared.xml
for i in $(seq 20); do
  ( "$zv" set shared.xml "k$i" --number "$i" 2>"editor$i.err"; echo $? >"editor$i.status" ) &
done
wait
kept=0
for i in $(seq 20); do
  status=$(cat "editor$i.status")
  if [ "$status" = 0 ]; then
    check "editor $i: its change kept" [ "$("$zv" get shared.xml "k$i" 2>&1)" = "$i" ]
    kept=$((kept + 1))
  else
    check "editor $i: refused loudly (status $status)" [ -s "editor$i.err" ]
  fi
done
check "twenty editors: the file valid, nothing beside ($kept kept)" \
  sh -c "\"$zv\" check shared.xml && [ ! -e shared.xml.lock ]"

finish "zv edits"
