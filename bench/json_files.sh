#!/usr/bin/env bash
# Reading and writing JSON files, ours beside RapidJSON, simdjson, nlohmann
# and cJSON: each figure the median of PROCESSES fresh processes, each the
# best of ROUNDS rounds, every process pinned to CORE; a markdown table of
# ours / peer on standard output (below 1: ours is faster).
#   json_files.sh BUILD_DIR [FILE...]   (env PROCESSES=3 ROUNDS=15 CORE=2)
#   json_files.sh BUILD_DIR --smoke     each library once on a small file
# KEEP_HEAP=1 runs every process with glibc's heap kept between rounds
# (trim and mmap thresholds at 256 MiB): glibc gives a released tree's
# pages back to the system unless an earlier large block raised its
# thresholds, which it does for some libraries and not for others, and a
# round then pays for faulting them in again. With it, every library reads
# into memory it already has, as a long-running process does.
# BEFORE=PROGRAM adds the figures of another build's zv_json_files (an
# earlier revision's library) for this library, in the same run.
set -euo pipefail
build=$1
shift
run=$build/bench/zv_json_files
libraries=(zelqa rapidjson simdjson nlohmann cjson)
if [ "${1:-}" = --smoke ]; then
  sample=$(mktemp)
  trap 'rm -f "$sample"' EXIT
  printf '{"a":[1,2.5e-3,-0,"x\\u00e9\\ud83d\\ude00",true,null,{"b":[]}],"c":{}}' >"$sample"
  for library in "${libraries[@]}"; do
    for op in read write; do
      ns=$("$run" "$library" "$op" "$sample" 1)
      [ "$ns" -ge 0 ] || { echo "$library $op: no figure"; exit 1; }
    done
  done
  echo "json_files smoke: ${#libraries[@]} libraries read and wrote"
  exit 0
fi
[ $# -gt 0 ] || { echo "no FILE given" >&2; exit 2; }
processes=${PROCESSES:-3}
rounds=${ROUNDS:-15}
core=${CORE:-2}
if [ "${KEEP_HEAP:-0}" = 1 ]; then
  export GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=268435456
fi

# The median of the figures of fresh processes of program.
figure() {
  local program=$1
  shift
  for _ in $(seq "$processes"); do
    taskset -c "$core" "$program" "$@" "$rounds"
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

if [ -n "${BEFORE:-}" ]; then
  echo "| file | op | before µs | zelqa µs | / before |"
  echo "|---|---|---:|---:|---:|"
  for file in "$@"; do
    for op in read write; do
      before=$(figure "$BEFORE" zelqa "$op" "$file")
      now=$(figure "$run" zelqa "$op" "$file")
      awk -v f="$(basename "$file" .json)" -v op="$op" -v b="$before" -v z="$now" 'BEGIN {
        printf "| %s | %s | %.0f | %.0f | %.2f |\n", f, op, b / 1e3, z / 1e3, z / b }'
    done
  done
  echo
fi

echo "| file | op | zelqa µs | rapidjson µs | simdjson µs | nlohmann µs | cjson µs | / rapidjson | / simdjson | / nlohmann | / cjson |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for file in "$@"; do
  for op in read write; do
    declare -A ns=()
    for library in "${libraries[@]}"; do
      ns[$library]=$(figure "$run" "$library" "$op" "$file")
    done
    awk -v f="$(basename "$file" .json)" -v op="$op" -v z="${ns[zelqa]}" -v r="${ns[rapidjson]}" \
      -v s="${ns[simdjson]}" -v n="${ns[nlohmann]}" -v c="${ns[cjson]}" 'BEGIN {
        printf "| %s | %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f |\n",
          f, op, z / 1e3, r / 1e3, s / 1e3, n / 1e3, c / 1e3, z / r, z / s, z / n, z / c }'
    unset ns
  done
done
