// Per-call costs of the value operations: the number constructors and
// getters, copying and comparing a tree against building it, a path
// against the ZV_getItem loop it stands for, and merging and diffing at
// three sizes (linear: the time per item stays flat).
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

// Four levels of 18 keyed items (as the nested workload): the last key of
// each level looked up, by a ZV_getItem loop and by one path.
ZV_value *levels() {
    ZV_value *root = ZV_createArray();
    std::vector<ZV_value *> arrays{root};
    for (int level = 0; level < 4; ++level) {
        std::vector<ZV_value *> next;
        for (ZV_value *array : arrays) {
            for (int i = 0; i < 18; ++i) {
                const std::string key =
                    std::string(1, static_cast<char>('a' + level)) + std::to_string(i);
                ZV_value *child = level < 3 ? ZV_createArray() : ZV_createNumber_int(i);
                ZV_addItem(array, ZV_arrayItem(key.c_str(), 0, child));
                if (level < 3 && i == 17) {
                    next.push_back(child);
                }
            }
        }
        arrays = next;
    }
    return root;
}

// cppcheck-suppress constParameterCallback ; Google Benchmark's signature
void getItemLoop(benchmark::State &state) {
    ZV_value *tree = levels();
    const char *keys[] = {"a17", "b17", "c17", "d17"};
    for (auto _ : state) {
        const ZV_value *value = tree;
        for (const char *key : keys) {
            value = ZV_getItem(value, key);
        }
        benchmark::DoNotOptimize(value);
    }
    ZVDestroy(tree);
}
BENCHMARK(getItemLoop)->Name("ZV_getItem loop/4 levels");

// cppcheck-suppress constParameterCallback ; Google Benchmark's signature
void getPath(benchmark::State &state) {
    ZV_value *tree = levels();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_getPath(tree, "a17/b17/c17/d17"));
    }
    ZVDestroy(tree);
}
BENCHMARK(getPath)->Name("ZV_getPath/4 levels");

// n items in ten arrays of n/10 (keys k0, k1, ...), numbers; offset
// shifts the keys, so that two such trees share n - offset of them.
ZV_value *wide(int n, int offset, int value) {
    ZV_value *root = ZV_createArray();
    for (int a = 0; a < 10; ++a) {
        ZV_value *inner = ZV_createArray();
        for (int i = 0; i < n / 10; ++i) {
            const std::string key = "k" + std::to_string(i + offset);
            ZV_addItem(inner, ZV_arrayItem(key.c_str(), 0, ZV_createNumber_int(i + value)));
        }
        ZV_addItem(root, ZV_arrayItem(("a" + std::to_string(a)).c_str(), 0, inner));
    }
    return root;
}

void perItem(benchmark::State &state) {
    state.counters["ns_per_item"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// An overlay of n items, a tenth of them new keys, laid over a base of n.
void merge(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ZV_value *overlay = wide(n, n / 100, 1);
    for (auto _ : state) {
        state.PauseTiming();
        ZV_value *base = wide(n, 0, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ZV_merge(base, overlay));
        state.PauseTiming();
        ZVDestroy(base);
        state.ResumeTiming();
    }
    perItem(state);
    ZVDestroy(overlay);
}
BENCHMARK(merge)
    ->Name("ZV_merge")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void diff(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ZV_value *a = wide(n, 0, 0);
    ZV_value *b = wide(n, n / 100, 1);
    long differences = 0;
    const auto count = [](void *context, std::uint32_t, const char *, const ZV_value *,
                          const ZV_value *) {
        ++*static_cast<long *>(context);
        return 0;
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_diff(a, b, count, &differences));
    }
    perItem(state);
    ZVDestroy(a);
    ZVDestroy(b);
}
BENCHMARK(diff)->Name("ZV_diff")->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);
    return ab::runBenchmarks(argc, argv);
}
