# What the zv tool tests share, sourced: counts and the expect helper.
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
  got_out=${got_out%$'\n'}  # as $(...) would drop it
  got_err=$(cat stderr.txt)
  checks=$((checks + 1))
  if [ "$got_status" != "$status" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ]; then
    failures=$((failures + 1))
    printf 'FAILED %s\n  status %s (wanted %s)\n  stdout [%s]\n  wanted [%s]\n  stderr [%s]\n  wanted [%s]\n' \
      "$name" "$got_status" "$status" "$got_out" "$out" "$got_err" "$err"
  fi
}

# check NAME CONDITION...: one check that the condition (a command) holds.
check() {
  local name=$1
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAILED $name"
  fi
}

# finish LABEL: the summary, and the status (no checks run is a failure).
finish() {
  echo "$1: $((checks - failures)) passed, $failures failed"
  [ "$checks" -gt 0 ] && [ "$failures" -eq 0 ]
}
