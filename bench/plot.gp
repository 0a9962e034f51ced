# ns per leaf against n, per phase (columns) and workload (rows), one line
# per library, from bench/results.csv. Run from the repository root.
set terminal pngcairo size 2000,1300 font ",10"
set output "bench/ns_per_leaf.png"
set datafile separator ","
set logscale xy
set xrange [5000:2000000]
set format x "10^{%L}"
set grid
set key outside bottom center horizontal

# Each phase lists the libraries that have it, with one colour per library.
tree = "zelqavalue pugixml tinyxml2 libxml2-tree cjson alloc-floor"
treeColours = "#d62728 #1f77b4 #2ca02c #9467bd #e377c2 #7f7f7f"
writers = "zelqavalue pugixml tinyxml2 libxml2-tree libxml2-writer cjson hand-written memcpy"
writerColours = "#d62728 #1f77b4 #2ca02c #9467bd #8c564b #e377c2 #17becf #bcbd22"
readers = "zelqavalue pugixml tinyxml2 libxml2-tree libxml2-sax expat scan-floor event-build"
readerColours = "#d62728 #1f77b4 #2ca02c #9467bd #8c564b #ff7f0e #bcbd22 #7f7f7f"
phases = "build serialise destroy read"
workloads = "flat nested markup"
names(p) = p == 2 ? writers : p == 4 ? readers : tree
colours(p) = p == 2 ? writerColours : p == 4 ? readerColours : treeColours

# Rows of one library and workload with a value in the phase's column.
rows(lib, wl, col) = sprintf("< awk -F, '$1==\"%s\" && $2==\"%s\" && $%d!=\"\" {print $3\",\"$%d}' bench/results.csv", lib, wl, col, col)

set multiplot layout 3,4 title "ns per leaf (log-log), median of repeated runs; lower is better"
do for [w=1:3] {
  do for [p=1:4] {
    set title sprintf("%s: %s", word(workloads, w), word(phases, p))
    set ylabel "ns per leaf"
    plot for [l=1:words(names(p))] rows(word(names(p), l), word(workloads, w), 4 + p) \
         using 1:2 with linespoints linewidth (l == 1 ? 3.5 : 1.8) pointtype 7 \
         linecolor rgb word(colours(p), l) title word(names(p), l)
  }
}
unset multiplot
