// The main of the Google Benchmark programs: runs what was registered, and
// fails when the arguments are unknown or a filter matched nothing (a run
// that measured nothing).
#pragma once

#include <benchmark/benchmark.h>

namespace ab {

inline int runBenchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (benchmark::RunSpecifiedBenchmarks() == 0) {
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace ab
