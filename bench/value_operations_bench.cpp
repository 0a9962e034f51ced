// Per-call costs of the value operations: the number constructors and
// getters, and copying and comparing a tree against building it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_benchmarks.h"
#include "zelqavalue.h"

namespace {

// Doubles of many magnitudes, the same ones for every constructor.
std::vector<double> doubles() {
    std::vector<double> values;
    double d = 1.0 / 3.0;
    for (int i = 0; i < 1024; ++i) {
        values.push_back(d);
        d = d * 7.3 + (i % 5 == 0 ? -d * 7.1 : 0.25);
    }
    return values;
}

template <ZV_value *(*Make)(double)>
void constructDouble(benchmark::State &state) {
    const std::vector<double> values = doubles();
    std::size_t i = 0;
    for (auto _ : state) {
        ZV_value *value = Make(values[i++ & 1023]);
        benchmark::DoNotOptimize(value);
        ZVDestroy(value);
    }
}
BENCHMARK(constructDouble<ZV_createNumber_dbl>)->Name("ZV_createNumber_dbl");
BENCHMARK(constructDouble<ZV_createNumber_dblExact>)->Name("ZV_createNumber_dblExact");

void getDouble(benchmark::State &state) {
    std::vector<ZV_value *> numbers;
    for (double d : doubles()) {
        numbers.push_back(ZV_createNumber_dblExact(d));
    }
    std::size_t i = 0;
    double out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_getDouble(numbers[i++ & 1023], &out));
    }
    state.SetItemsProcessed(state.iterations());
    for (ZV_value *number : numbers) {
        ZVDestroy(number);
    }
}
BENCHMARK(getDouble)->Name("ZV_getDouble");

void getInt64(benchmark::State &state) {
    std::vector<ZV_value *> numbers;
    std::int64_t n = 1;
    for (int i = 0; i < 1024; ++i, n = n * 3 + i) {
        numbers.push_back(ZV_createNumber_int64(n % 1'000'000'000'000));
    }
    std::size_t i = 0;
    std::int64_t out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_getInt64(numbers[i++ & 1023], &out));
    }
    state.SetItemsProcessed(state.iterations());
    for (ZV_value *number : numbers) {
        ZVDestroy(number);
    }
}
BENCHMARK(getInt64)->Name("ZV_getInt64");

// A tree of 100 arrays of 100 leaves, numbers and strings.
ZV_value *buildTree() {
    ZV_value *root = ZV_createArray();
    for (int i = 0; i < 100; ++i) {
        ZV_value *inner = ZV_createArray();
        for (int j = 0; j < 100; ++j) {
            const std::string key = "k" + std::to_string(j);
            ZV_value *leaf = j % 2 == 0 ? ZV_createNumber_int(j)
                                        : ZV_createString(nullptr, nullptr, "some text", 0);
            ZV_addItem(inner, ZV_arrayItem(key.c_str(), 0, leaf));
        }
        ZV_addItem(root, ZV_arrayItem("a", 0, inner));
    }
    return root;
}
constexpr double kLeaves = 100 * 100;

void build(benchmark::State &state) {
    for (auto _ : state) {
        ZV_value *tree = buildTree();
        state.PauseTiming();
        ZVDestroy(tree);
        state.ResumeTiming();
    }
    state.counters["ns_per_leaf"] = benchmark::Counter(
        kLeaves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(build)->Name("build (ZV_create* + ZV_arrayItem + ZV_addItem)");

void copy(benchmark::State &state) {
    ZV_value *tree = buildTree();
    for (auto _ : state) {
        ZV_value *copied = ZV_copy(tree);
        state.PauseTiming();
        ZVDestroy(copied);
        state.ResumeTiming();
    }
    state.counters["ns_per_leaf"] = benchmark::Counter(
        kLeaves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    ZVDestroy(tree);
}
BENCHMARK(copy)->Name("ZV_copy");

void equals(benchmark::State &state) {
    ZV_value *a = buildTree();
    ZV_value *b = ZV_copy(a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_equals(a, b));
    }
    state.counters["ns_per_leaf"] = benchmark::Counter(
        kLeaves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    ZVDestroy(a);
    ZVDestroy(b);
}
BENCHMARK(equals)->Name("ZV_equals");

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);
    return ab::runBenchmarks(argc, argv);
}
