# ns per leaf against n, per phase (columns) and workload (rows), one line
# per library, from bench/results.csv. Run from the repository root.
set terminal pngcairo size 1500,1300 font ",10"
set output "bench/ns_per_leaf.png"
set datafile separator ","
set logscale xy
set xrange [5000:2000000]
set format x "10^{%L}"
set grid
set key outside bottom center horizontal
libraries = "zelqavalue pugixml tinyxml2 libxml2-tree libxml2-writer cjson alloc-floor hand-written memcpy"
phases = "build serialise destroy"
workloads = "flat nested markup"
# Rows of one library and workload with a value in the phase's column.
rows(lib, wl, col) = sprintf("< awk -F, '$1==\"%s\" && $2==\"%s\" && $%d!=\"\" {print $3\",\"$%d}' bench/results.csv", lib, wl, col, col)
set multiplot layout 3,3 title "ns per leaf (log-log), median of repeated runs; lower is better"
do for [w=1:3] {
  do for [p=1:3] {
    set title sprintf("%s: %s", word(workloads, w), word(phases, p))
    set ylabel "ns per leaf"
    plot for [l=1:words(libraries)] rows(word(libraries, l), word(workloads, w), 4 + p) \
         using 1:2 with linespoints lw 2 pt 7 title word(libraries, l)
  }
}
unset multiplot
