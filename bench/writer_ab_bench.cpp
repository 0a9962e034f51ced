// A/B of the writers against those of an earlier revision, built into the
// same program (bench/CMakeLists.txt, ZV_AB_REVISION): ZV_toXmlStr and
// ZV_writeXml on the bench's workloads, and the indented and checked forms
// per output byte against the compact one. Rounds interleave
// (--benchmark_enable_random_interleaving).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ab_trees.h"
#include "run_benchmarks.h"
#include "zelqavalue.h"

#ifdef ZV_AB_BEFORE
// Times the XML writers on four trees, once returning the text whole and once streaming it through
// a hook. The timing loops take the writer or its options as an argument, so the variants timed by
// one loop differ only in the call. main registers a benchmark for each tree and variant and then
// hands control to the runner; the trees are built before that and shared by the runs. Throughput
// is counted in output bytes, so that forms which write more text can be compared with shorter
// ones.
extern "C" char *ZV_toXmlStr_before(const ZV_value *value);
extern "C" int ZV_writeXml_before(const ZV_value *value, ZV_writeHook write, void *context);
#endif

namespace {

using ab::kNames;
using ab::tree;

// Adds up the lengths and drops the bytes, so the streamed runs carry no cost of a real sink.
// context must point to a std::size_t.
int countBytes(void *context, const char * /*bytes*/, size_t length) {
    *static_cast<std::size_t *>(context) += length;
    return 0;
}

void toText(benchmark::State &state, char *(*write)(const ZV_value *), int which) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        char *text = write(tree(which));
        // Measured inside the timed loop, so the scan of the text counts in every variant that
        // returns text.
        bytes = std::char_traits<char>::length(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void toStream(benchmark::State &state, int (*write)(const ZV_value *, ZV_writeHook, void *),
              int which) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Cleared each round, since the total is multiplied by the iterations below: three rounds
        // of 100 bytes must give 100 * 3, where a running sum would give 300 * 3.
        bytes = 0;
        benchmark::DoNotOptimize(write(tree(which), countBytes, &bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A form's cost per output byte: bytes_per_second, set side by side.
void toTextWith(benchmark::State &state, ZV_writeOptions options, int which) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        char *text = ZV_toXmlStrWith(tree(which), &options);
        bytes = std::char_traits<char>::length(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void toStreamWith(benchmark::State &state, ZV_writeOptions options, int which) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        benchmark::DoNotOptimize(ZV_writeXmlWith(tree(which), &options, countBytes, &bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char **argv) {
    // Silences the creation notices before the first tree is built, so they don't mix with the
    // benchmark's report.
    ZV_setNoticeHook(nullptr, nullptr);
    for (int which = 0; which < 4; ++which) {
        (void)tree(which);  // made before anything is timed
        const std::string name = kNames[which];
        benchmark::RegisterBenchmark(("ZV_toXmlStr/" + name).c_str(), toText, ZV_toXmlStr, which);
        benchmark::RegisterBenchmark(("ZV_writeXml/" + name).c_str(), toStream, ZV_writeXml, which);
#ifdef ZV_AB_BEFORE
        benchmark::RegisterBenchmark(("ZV_toXmlStr_before/" + name).c_str(), toText,
                                     ZV_toXmlStr_before, which);
        benchmark::RegisterBenchmark(("ZV_writeXml_before/" + name).c_str(), toStream,
                                     ZV_writeXml_before, which);
#endif
        benchmark::RegisterBenchmark(("indented_2/" + name).c_str(), toTextWith,
                                     ZV_writeOptions{2, 0}, which);
        benchmark::RegisterBenchmark(("checked/" + name).c_str(), toTextWith,
                                     ZV_writeOptions{0, ZV_WRITE_CHECKED}, which);
        benchmark::RegisterBenchmark(("stream_indented_2/" + name).c_str(), toStreamWith,
                                     ZV_writeOptions{2, 0}, which);
        benchmark::RegisterBenchmark(("stream_checked/" + name).c_str(), toStreamWith,
                                     ZV_writeOptions{0, ZV_WRITE_CHECKED}, which);
    }
    return ab::runBenchmarks(argc, argv);
}
