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

# Refusals: the file as it was, nothing beside it, a message saying why.
# Each runs in a directory of its own: FILE|ENCODING|STATUS|MESSAGE|ARGS.
comments="<array><!-- kept? --><item key='port'><numeric>80</numeric></item></array>"
instruction="<array><item key='port'><?do this?><numeric>80</numeric></item></array>"
trailing="<?xml version='1.0'?><array><item key='port'><numeric>80</numeric></item></array><!-- end -->"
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
a comment|comments|2|not changed: it holds comments or processing instructions, which an edit cannot keep (--drop-comments drops them)|set refused$n/f.xml port --number 1
a comment after the root|trailing|2|not changed: it holds comments or processing instructions, which an edit cannot keep (--drop-comments drops them)|set refused$n/f.xml port --number 1
a processing instruction|instruction|2|not changed: it holds comments or processing instructions, which an edit cannot keep (--drop-comments drops them)|del refused$n/f.xml port
not in ISO-8859-1|latin|2|not changed: U+20AC cannot be written in ISO-8859-1, the file's encoding|set refused$n/f.xml port --text €
not in US-ASCII|ascii|2|not changed: U+00E9 cannot be written in US-ASCII, the file's encoding|set refused$n/f.xml port --text é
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

# --drop-comments: the edit goes ahead without them.
printf '%s' "$comments" >dropped.xml
expect "--drop-comments" 0 "" "" -- "$zv" set --drop-comments dropped.xml port --number 1
expect "--drop-comments: what it wrote" 0 "<array><item key='port' instance='0'><numeric>1</numeric></item></array>" "" \
  -- cat dropped.xml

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
