#!/usr/bin/env bash
# Lines of code (not blank, not only a comment) of each of the seven C++ tasks: README.md's "From C++"
# examples against nlohmann-json's forms in bench/idioms_nlohmann.cpp.
# --check: fail when one of ours is the longer (the test suite runs this).
set -euo pipefail
cd "$(dirname "$0")/.."
ours=$(awk '/^## From C\+\+/ {on = 1} /^## Operations/ {on = 0}
  on && /^```cpp/ {n++; inside = 1; next} on && /^```/ {inside = 0}
  inside && NF && !/^[ \t]*\/\// {count[n]++} END {for (i = 1; i <= n; i++) print count[i]}' README.md)
theirs=$(awk '/^\[\[maybe_unused\]\] void / {n++; inside = 1; next} /^}/ {inside = 0}
  inside && NF && !/^[ \t]*\/\// {count[n]++} END {for (i = 1; i <= n; i++) print count[i]}' bench/idioms_nlohmann.cpp)
[ "$(wc -l <<<"$ours")" -eq 7 ] && [ "$(wc -l <<<"$theirs")" -eq 7 ] \
  || { echo "idiom_lines: expected seven tasks on each side" >&2; exit 1; }
echo "task zelqavalue nlohmann-json"
paste -d' ' <(seq 7) <(echo "$ours") <(echo "$theirs")
paste -d' ' <(echo "$ours") <(echo "$theirs") | awk '{a += $1; b += $2} END {print "all", a, b}'
if [ "${1:-}" = --check ]; then
  paste -d' ' <(echo "$ours") <(echo "$theirs") \
    | awk '$1 > $2 {print "idiom_lines: task " NR " is longer than nlohmann-json'"'"'s" > "/dev/stderr"; bad = 1}
      END {exit bad}'
fi
