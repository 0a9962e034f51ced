#!/usr/bin/env bash
# Every reading figure in one run, from a bench build (it builds nothing):
#
#   bench/reading_figures.sh BUILD_DIR [CORE]
#
# BUILD_DIR is a build configured with -DZV_BUILD_BENCH=ON (Release), CORE
# the CPU the timed runs are pinned to (default 9). Environment: REPS
# processes per mode for the timed runs (default 3, interleaved over the
# modes), READS reads per process (default 9; odd, see below), JOBS callgrind runs at once
# (default 3), SMALL and LARGE the leaf counts (default 100000 and 1000000).
#
# Instructions: callgrind's count inside one read (zv_reader_runs counts its
# readOnce alone), of the documents of SMALL leaves: cold is the first read
# of a process, warm (3 reads - 1 read) / 2. Wall clock: documents of LARGE
# leaves, each mode in processes of its own, cold the median over processes
# of the first read, warm the median over processes of the mean of the
# rest (successive trees cut from the blocks the last one freed alternate
# between two layouts); both include the tree's release, which is also shown
# alone ("release"), beside a walk over the tree ("walk"). Peak memory: the largest
# resident set of a process reading the file READS times, beside the heap
# its tree holds.
set -euo pipefail

build=${1:?usage: reading_figures.sh BUILD_DIR [CORE]}
core=${2:-9}
runs=$build/bench/zv_reader_runs
reps=${REPS:-3}
reads=${READS:-9}
jobs=${JOBS:-3}
small=${SMALL:-100000}
large=${LARGE:-1000000}
[[ -x $runs ]] || { echo "no $runs: configure with -DZV_BUILD_BENCH=ON and build" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/small" "$work/large"
"$runs" write "$work/small" "$small"
"$runs" write "$work/large" "$large"

# A way of reading is MODE or merged:MODE (the heap merged before each read).
modes=(memory slurp file merged:file merged:slurp pugixml hook-fd hook hook-setvbuf hook-once
    utf16 utf16-file events events-offsets expat strict)
workloads=(flat nested)
args() { if [[ $1 == merged:* ]]; then echo "--merged ${1#merged:}"; else echo "$1"; fi; }

# Instructions of one read: NAME READS -> the count.
instructions() {
    local way=$1 workload=$2 count=$3 out
    out="$work/cg.${way//:/_}.$workload.$count"
    # shellcheck disable=SC2046
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*readOnce*' \
        "$runs" $(args "$way") "$work/small/$workload.xml" "$count" >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$out" >"$out.ir"
    rm -f "$out"
}
export -f instructions args
export runs work
for workload in "${workloads[@]}"; do
    for way in "${modes[@]}"; do
        printf '%s %s 1\n%s %s 3\n' "$way" "$workload" "$way" "$workload"
    done
done | xargs -P "$jobs" -L 1 bash -c 'instructions "$@"' _
ir() { cat "$work/cg.${1//:/_}.$2.$3.ir"; }

# Timed runs, interleaved: each repetition runs every mode once.
for ((rep = 0; rep < reps; ++rep)); do
    for workload in "${workloads[@]}"; do
        for way in "${modes[@]}"; do
            # shellcheck disable=SC2046
            line=$(taskset -c "$core" "$runs" $(args "$way") "$work/large/$workload.xml" "$reads")
            echo "$way $workload $line" >>"$work/times"
        done
    done
done

# median FIELD WAY WORKLOAD: the median over processes of a field of the
# timed runs' lines (4: cold, 7: warm, 10: release, 13: peak RSS, 16: RSS
# before the first read, 18: tree, 21: walk;
# counted after the way and the workload the script puts first).
median() {
    awk -v f="$(($1 + 2))" -v s="$2" -v w="$3" '$1 == s && $2 == w { print $f + 0 }' "$work/times" |
        sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo
echo "## Each way of reading (instructions: $small leaves; wall clock: $large leaves, core $core)"
printf '%-16s %-7s %12s %12s %10s %10s %10s %10s\n' mode workload "Ir cold" "Ir warm" \
    "ms cold" "ms warm" "release" "walk"
for workload in "${workloads[@]}"; do
    for way in "${modes[@]}"; do
        one=$(ir "$way" "$workload" 1)
        three=$(ir "$way" "$workload" 3)
        printf '%-16s %-7s %12d %12d %10s %10s %10s %10s\n' "$way" "$workload" "$one" \
            $(((three - one) / 2)) "$(median 4 "$way" "$workload")" \
            "$(median 7 "$way" "$workload")" "$(median 10 "$way" "$workload")" \
            "$(median 21 "$way" "$workload")"
    done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
compare() {
    local label=$1 a=$2 b=$3 workload a1 a3 b1 b3
    for workload in "${workloads[@]}"; do
        a1=$(ir "$a" "$workload" 1) a3=$(ir "$a" "$workload" 3)
        b1=$(ir "$b" "$workload" 1) b3=$(ir "$b" "$workload" 3)
        printf '%-44s %-7s %8s %8s %8s %8s\n' "$label" "$workload" "$(ratio "$a1" "$b1")" \
            "$(ratio $((a3 - a1)) $((b3 - b1)))" \
            "$(ratio "$(median 4 "$a" "$workload")" "$(median 4 "$b" "$workload")")" \
            "$(ratio "$(median 7 "$a" "$workload")" "$(median 7 "$b" "$workload")")"
    done
}

echo
echo "## Ratios (instructions of one read; wall clock medians, release included)"
printf '%-44s %-7s %8s %8s %8s %8s\n' comparison workload "Ir cold" "Ir warm" "ms cold" "ms warm"
compare "ZV_readXmlFile / slurp + ZV_parseXmlStr" file slurp
compare "ZV_readXmlFile / pugixml load_file" file pugixml
compare "read(2) hook / ZV_readXmlFile" hook-fd file
compare "fread hook / ZV_readXmlFile" hook file
compare "fread hook, caller's setvbuf / file" hook-setvbuf file
compare "fread hook, one FILE rewound / file" hook-once file
compare "UTF-16 / UTF-8, in memory" utf16 memory
compare "UTF-16 / UTF-8, from a file" utf16-file file
compare "events / tree read, in memory" events memory
compare "events, offsets only / tree read" events-offsets memory
compare "events / expat" events expat
compare "events, offsets only / expat" events-offsets expat
compare "strict / plain, in memory" strict memory
compare "file, heap merged first / file" merged:file file
compare "file, heap merged first / slurp" merged:file slurp
compare "slurp, heap merged first / slurp" merged:slurp slurp

echo
echo "## Peak memory of a file read ($large leaves, medians over processes)"
printf '%-8s %12s %12s %12s %12s\n' workload "peak RSS" "before" "tree heap" "rest"
for workload in "${workloads[@]}"; do
    rss=$(median 13 file "$workload")
    before=$(median 16 file "$workload")
    tree=$(median 18 file "$workload")
    printf '%-8s %8s KiB %8s KiB %8s KiB %8s KiB\n' "$workload" "$rss" "$before" "$tree" \
        $((rss - before - tree))
done
