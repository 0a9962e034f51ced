// Per-call costs of the value operations: the number constructors and
// getters, copying and comparing a tree against building it, a path
// against the ZV_getItem loop it stands for, and merging and diffing at
// three sizes (linear: the time per item stays flat). Beside them, in the
// same run, the peers on the same trees: nlohmann-json (json_pointer
// lookups, building by operator[], merge_patch, diff, a configuration
// layered as applications do it: base and overlay read from text, merged
// once; first lookups from several threads at once) and pugixml
// (releasing a document read from our text form, against ZVDestroy of the
// tree we read from it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <utility>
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

// Times merges of overlay into bases makeBase() gives (made and released
// outside the timing), per base item.
template <typename MakeBase>
void timeMerges(benchmark::State &state, ZV_value *overlay, MakeBase makeBase) {
    for (auto _ : state) {
        state.PauseTiming();
        ZV_value *base = makeBase();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ZV_merge(base, overlay));
        state.PauseTiming();
        ZVDestroy(base);
        state.ResumeTiming();
    }
    perItem(state);
    ZVDestroy(overlay);
}

// An overlay of n items, a tenth of them new keys, laid over a base of n.
void merge(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    timeMerges(state, wide(n, n / 100, 1), [n] { return wide(n, 0, 0); });
}
BENCHMARK(merge)
    ->Name("ZV_merge")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The same, into a base whose arrays have been looked up by key (so they
// keep an index): the merge goes through it. Dense: the overlay above;
// sparse: a hundredth of the keys (spread over each array), some new.
// Both per base item.
ZV_value *indexAll(ZV_value *root) {
    ZV_getItem(root, "absent");
    for (auto *item = static_cast<ZV_item *>(root->data); item != nullptr; item = item->next) {
        ZV_getItem(item->value, "absent");
    }
    return root;
}

ZV_value *indexedWide(int n) {
    return indexAll(wide(n, 0, 0));
}

ZV_value *sparseOverlay(int n) {
    ZV_value *root = ZV_createArray();
    for (int a = 0; a < 10; ++a) {
        ZV_value *inner = ZV_createArray();
        for (int i = 0; i < n / 1000; ++i) {
            const std::string key =
                "k" + std::to_string(i % 10 == 0 ? n / 10 + i : i * 100 + 7);  // a tenth new
            ZV_addItem(inner, ZV_arrayItem(key.c_str(), 0, ZV_createNumber_int(-i)));
        }
        ZV_addItem(root, ZV_arrayItem(("a" + std::to_string(a)).c_str(), 0, inner));
    }
    return root;
}

template <bool kSparse>
void mergeIndexed(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    timeMerges(state, kSparse ? sparseOverlay(n) : wide(n, n / 100, 1),
               [n] { return indexedWide(n); });
}
BENCHMARK(mergeIndexed<false>)
    ->Name("ZV_merge indexed base/dense")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(mergeIndexed<true>)
    ->Name("ZV_merge indexed base/sparse 1%")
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

// ---- keyed lookups at width, against nlohmann-json ----

// One array of n numbers keyed k0 .. k<n-1>, and the same as a JSON object.
ZV_value *flatArray(int n) {
    ZV_value *array = ZV_createArray();
    for (int i = 0; i < n; ++i) {
        ZV_addItem(array,
                   ZV_arrayItem(("k" + std::to_string(i)).c_str(), 0, ZV_createNumber_int(i)));
    }
    return array;
}

nlohmann::json flatObject(int n) {
    nlohmann::json object = nlohmann::json::object();
    for (int i = 0; i < n; ++i) {
        object["k" + std::to_string(i)] = i;
    }
    return object;
}

// 1024 keys spread over the whole width, so that no lookup is lucky.
std::vector<std::string> spreadKeys(int n, const std::string &prefix) {
    std::vector<std::string> keys;
    keys.reserve(1024);
    for (int i = 0; i < 1024; ++i) {
        keys.push_back(prefix + "k" + std::to_string(static_cast<int>((i * 7919LL) % n)));
    }
    return keys;
}

template <ZV_value *(*Lookup)(const ZV_value *, const char *)>
void lookupOne(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ZV_value *array = flatArray(n);
    const std::vector<std::string> keys = spreadKeys(n, "");
    ZV_getItem(array, "absent");  // the first keyed lookup makes the index
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Lookup(array, keys[i++ & 1023].c_str()));
    }
    ZVDestroy(array);
}
BENCHMARK(lookupOne<ZV_getItem>)
    ->Name("lookup 1 level/ZV_getItem")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);
BENCHMARK(lookupOne<ZV_getPath>)
    ->Name("lookup 1 level/ZV_getPath")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);

// Where the index starts to pay: lookups of random keys in an array of w
// items, scanned (w <= 24: never indexed), and indexed (made wide first,
// so that it has its index, then cut down to w).
void lookupAtWidth(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const bool indexed = state.range(1) != 0;
    ZV_value *array = flatArray(indexed ? width + 100 : width);
    if (indexed) {
        ZV_getItem(array, "absent");
        for (int i = width; i < width + 100; ++i) {
            ZV_delItem(array, ("k" + std::to_string(i)).c_str());
        }
    }
    const std::vector<std::string> keys = spreadKeys(width, "");
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_getItem(array, keys[i++ & 1023].c_str()));
    }
    ZVDestroy(array);
}
BENCHMARK(lookupAtWidth)
    ->Name("lookup at width")
    ->ArgNames({"w", "indexed"})
    ->ArgsProduct({{8, 16, 24}, {0, 1}})
    ->ArgsProduct({{32, 64}, {1}});

void pointerOne(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const nlohmann::json object = flatObject(n);
    const std::vector<std::string> keys = spreadKeys(n, "/");
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&object.at(nlohmann::json::json_pointer(keys[i++ & 1023])));
    }
}
BENCHMARK(pointerOne)
    ->Name("lookup 1 level/nlohmann json_pointer")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);

// Four levels of 32 (1,048,576 leaves), keys a<i>, b<i>, c<i>, d<i> by level.
constexpr int kFan = 32;

ZV_value *fourLevels() {
    const auto fill = [](auto &self, ZV_value *array, int level) -> void {
        for (int i = 0; i < kFan; ++i) {
            const std::string key =
                std::string(1, static_cast<char>('a' + level)) + std::to_string(i);
            ZV_value *child = level < 3 ? ZV_createArray() : ZV_createNumber_int(i);
            if (level < 3) {
                self(self, child, level + 1);
            }
            ZV_addItem(array, ZV_arrayItem(key.c_str(), 0, child));
        }
    };
    ZV_value *root = ZV_createArray();
    fill(fill, root, 0);
    return root;
}

nlohmann::json fourLevelObject() {
    const auto fill = [](auto &self, nlohmann::json &object, int level) -> void {
        for (int i = 0; i < kFan; ++i) {
            const std::string key =
                std::string(1, static_cast<char>('a' + level)) + std::to_string(i);
            if (level < 3) {
                self(self, object[key] = nlohmann::json::object(), level + 1);
            } else {
                object[key] = i;
            }
        }
    };
    nlohmann::json root = nlohmann::json::object();
    fill(fill, root, 0);
    return root;
}

std::vector<std::string> fourLevelPaths(const char *lead) {
    std::vector<std::string> paths;
    for (int i = 0; i < 1024; ++i) {
        std::string path;
        for (int level = 0; level < 4; ++level) {
            path += (level == 0 ? lead : "/") + std::string(1, static_cast<char>('a' + level)) +
                    std::to_string((i * 7 + level * 13 + i / (level + 1)) % kFan);
        }
        paths.push_back(path);
    }
    return paths;
}

// cppcheck-suppress constParameterCallback ; Google Benchmark's signature
void lookupFour(benchmark::State &state) {
    ZV_value *root = fourLevels();
    const std::vector<std::string> paths = fourLevelPaths("");
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_getPath(root, paths[i++ & 1023].c_str()));
    }
    ZVDestroy(root);
}
BENCHMARK(lookupFour)->Name("lookup 4 levels of 32/ZV_getPath");

// The keys of the same paths, looked up level by level.
// cppcheck-suppress constParameterCallback ; Google Benchmark's signature
void getItemFour(benchmark::State &state) {
    ZV_value *root = fourLevels();
    std::vector<std::vector<std::string>> keys;
    for (const std::string &path : fourLevelPaths("")) {
        std::vector<std::string> split(1);
        for (char c : path) {
            if (c == '/') {
                split.emplace_back();
            } else {
                split.back() += c;
            }
        }
        keys.push_back(split);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const ZV_value *value = root;
        for (const std::string &key : keys[i++ & 1023]) {
            value = ZV_getItem(value, key.c_str());
        }
        benchmark::DoNotOptimize(value);
    }
    ZVDestroy(root);
}
BENCHMARK(getItemFour)->Name("lookup 4 levels of 32/ZV_getItem loop");

// cppcheck-suppress constParameterCallback ; Google Benchmark's signature
void pointerFour(benchmark::State &state) {
    const nlohmann::json root = fourLevelObject();
    const std::vector<std::string> paths = fourLevelPaths("/");
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&root.at(nlohmann::json::json_pointer(paths[i++ & 1023])));
    }
}
BENCHMARK(pointerFour)->Name("lookup 4 levels of 32/nlohmann json_pointer");

// ---- building a wide array by key ----

// The keys k0, k1, ... of n items.
std::vector<std::string> numberedKeys(int n) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        keys.push_back("k" + std::to_string(i));
    }
    return keys;
}

void setItemBuild(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> keys = numberedKeys(n);
    for (auto _ : state) {
        ZV_value *array = ZV_createArray();
        for (int i = 0; i < n; ++i) {
            ZV_setItem(array, keys[static_cast<std::size_t>(i)].c_str(), ZV_createNumber_int(i));
        }
        state.PauseTiming();
        ZVDestroy(array);
        state.ResumeTiming();
    }
    perItem(state);
}
BENCHMARK(setItemBuild)
    ->Name("build by key/ZV_setItem")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The floor of the above: the same items appended, no key looked up.
void addItemBuild(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> keys = numberedKeys(n);
    for (auto _ : state) {
        ZV_value *array = ZV_createArray();
        for (int i = 0; i < n; ++i) {
            ZV_addItem(array, ZV_arrayItem(keys[static_cast<std::size_t>(i)].c_str(), 0,
                                           ZV_createNumber_int(i)));
        }
        state.PauseTiming();
        ZVDestroy(array);
        state.ResumeTiming();
    }
    perItem(state);
}
BENCHMARK(addItemBuild)
    ->Name("build by key/ZV_addItem (no lookup)")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void objectBuild(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> keys = numberedKeys(n);
    for (auto _ : state) {
        auto *object = new nlohmann::json(nlohmann::json::object());
        for (int i = 0; i < n; ++i) {
            (*object)[keys[static_cast<std::size_t>(i)]] = i;
        }
        state.PauseTiming();
        delete object;
        state.ResumeTiming();
    }
    perItem(state);
}
BENCHMARK(objectBuild)
    ->Name("build by key/nlohmann operator[]")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The dense merge into a base read from its text form (as a file would
// be) and looked up once: the base's values are carved, so releasing the
// replaced ones takes no free.
// cppcheck-suppress constParameterCallback ; Google Benchmark's signature
void mergeIntoReadBase(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ZV_value *built = wide(n, 0, 0);
    char *text = ZV_toXmlStr(built);
    ZVDestroy(built);
    timeMerges(state, wide(n, n / 100, 1),
               [text] { return indexAll(ZV_parseXmlStr(text, 0, nullptr)); });
    ZV_releaseText(text);
}
BENCHMARK(mergeIntoReadBase)
    ->Name("ZV_merge read base/dense")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// ---- merge and diff, against nlohmann's merge_patch and diff ----

nlohmann::json wideObject(int n, int offset, int value) {
    nlohmann::json root = nlohmann::json::object();
    for (int a = 0; a < 10; ++a) {
        nlohmann::json &inner = root["a" + std::to_string(a)] = nlohmann::json::object();
        for (int i = 0; i < n / 10; ++i) {
            inner["k" + std::to_string(i + offset)] = i + value;
        }
    }
    return root;
}

void mergePatch(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const nlohmann::json overlay = wideObject(n, n / 100, 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto *base = new nlohmann::json(wideObject(n, 0, 0));
        state.ResumeTiming();
        base->merge_patch(overlay);
        state.PauseTiming();
        delete base;
        state.ResumeTiming();
    }
    perItem(state);
}
BENCHMARK(mergePatch)
    ->Name("nlohmann merge_patch")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void jsonDiff(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const nlohmann::json a = wideObject(n, 0, 0);
    const nlohmann::json b = wideObject(n, n / 100, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::diff(a, b));
    }
    perItem(state);
}
BENCHMARK(jsonDiff)
    ->Name("nlohmann diff")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// ---- layering a configuration: base and overlay read from text, one merge ----
//
// The base is n leaves, flat (one array) or nested (arrays of ten, as deep
// as n needs); the overlay names a share of them: sparse, 10 % changed, 1 %
// deleted and 1 % new keys; dense, every leaf changed or (1 %) deleted, and
// 1 % new. Both trees are read from their text (ours from the XML form,
// nlohmann's from JSON) outside the timing, the base afresh each time (or,
// "copied", as a ZV_copy of a read one: no index either); the merge alone
// is timed, per base leaf.

// The leaves of the layered base: a path of indexes (each below 10 when
// nested) per leaf, and how each is named by the overlay.
enum class Layer { kSparse, kDense };

int nestedDepth(int n) {
    int depth = 1;
    for (int width = 10; width < n; width *= 10) {
        ++depth;
    }
    return depth;
}

// What the overlay does to leaf i: 0 nothing, 1 change, 2 delete.
int overlayAction(int i, Layer layer) {
    if (i % 100 == 50) {
        return 2;
    }
    return layer == Layer::kDense || i % 10 == 3 ? 1 : 0;
}

// Text of the base (overlay false) or the overlay, XML or JSON.
std::string layerText(int n, bool nested, bool overlay, Layer layer, bool json) {
    std::string text;
    const auto key = [](int level, int i) {
        return std::string(1, static_cast<char>('a' + level)) + std::to_string(i);
    };
    const auto leaf = [&](const std::string &name, int value, int action) {
        if (!overlay || action == 1) {
            return json ? "\"" + name + "\":" + std::to_string(value)
                        : "<item key='" + name + "'><numeric>" + std::to_string(value) +
                              "</numeric></item>";
        }
        if (action == 2) {
            return json ? "\"" + name + "\":null"
                        : "<item key='" + name + "' instance='-2147483648'><array/></item>";
        }
        return std::string();
    };
    const char *open = json ? "{" : "<array>";
    const char *close = json ? "}" : "</array>";
    // The new keys (1 %): at the end of each array that is named.
    if (!nested) {
        text += open;
        bool first = true;
        for (int i = 0; i < n; ++i) {
            const std::string one = leaf(key(0, i), overlay ? -i : i, overlayAction(i, layer));
            if (!one.empty()) {
                text += (json && !first ? "," : "") + one;
                first = false;
            }
        }
        for (int i = 0; overlay && i < n / 100; ++i) {
            text += (json && !first ? "," : "") + leaf("new" + std::to_string(i), i, 1);
            first = false;
        }
        return text + close;
    }
    const int depth = nestedDepth(n);
    const auto fill = [&](auto &self, int level, int first) -> std::string {
        // first: the number of the first leaf below
        std::string body;
        int span = 1;
        for (int l = level + 1; l < depth; ++l) {
            span *= 10;
        }
        bool any = false;
        for (int i = 0; i < 10 && first + i * span < n; ++i) {
            std::string inner;
            if (level + 1 == depth) {
                inner = leaf(key(level, i), overlay ? -(first + i) : first + i,
                             overlayAction(first + i, layer));
            } else {
                std::string below = self(self, level + 1, first + i * span);
                if (!below.empty()) {
                    inner = json ? "\"" + key(level, i) + "\":" + below
                                 : "<item key='" + key(level, i) + "'>" + below + "</item>";
                }
            }
            if (!inner.empty()) {
                body += (json && any ? "," : "") + inner;
                any = true;
            }
        }
        if (overlay && level + 1 == depth && (first / 10) % 10 == 0) {  // 1 % new
            body += (json && any ? "," : "") + leaf("new", first, 1);
            any = true;
        }
        return any || !overlay ? open + body + close : std::string();
    };
    text = fill(fill, 0, 0);
    return text.empty() ? std::string(open) + close : text;
}

void layeredArgs(benchmark::internal::Benchmark *bench) {
    bench->ArgNames({"n", "nested", "dense"});
    for (const int nested : {0, 1}) {
        for (const int dense : {0, 1}) {
            for (const int n : {10000, 100000, 1000000}) {
                bench->Args({n, nested, dense});
            }
        }
    }
    bench->Unit(benchmark::kMillisecond);
}

template <bool kCopied>
void mergeLayered(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const bool nested = state.range(1) != 0;
    const Layer layer = state.range(2) != 0 ? Layer::kDense : Layer::kSparse;
    const std::string base = layerText(n, nested, false, layer, false);
    ZV_value *overlay =
        ZV_parseXmlStr(layerText(n, nested, true, layer, false).c_str(), 0, nullptr);
    ZV_value *read = kCopied ? ZV_parseXmlStr(base.c_str(), 0, nullptr) : nullptr;
    if (overlay == nullptr || (kCopied && read == nullptr)) {
        state.SkipWithError("unreadable layer");
        return;
    }
    timeMerges(state, overlay,
               [&] { return kCopied ? ZV_copy(read) : ZV_parseXmlStr(base.c_str(), 0, nullptr); });
    if (read != nullptr) {
        ZVDestroy(read);
    }
}
BENCHMARK(mergeLayered<false>)->Name("layered/ZV_merge read base")->Apply(layeredArgs);
BENCHMARK(mergeLayered<true>)->Name("layered/ZV_merge copied base")->Apply(layeredArgs);

void mergePatchLayered(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const bool nested = state.range(1) != 0;
    const Layer layer = state.range(2) != 0 ? Layer::kDense : Layer::kSparse;
    const std::string base = layerText(n, nested, false, layer, true);
    const nlohmann::json overlay = nlohmann::json::parse(layerText(n, nested, true, layer, true));
    for (auto _ : state) {
        state.PauseTiming();
        auto *tree = new nlohmann::json(nlohmann::json::parse(base));
        state.ResumeTiming();
        tree->merge_patch(overlay);
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
    perItem(state);
}
BENCHMARK(mergePatchLayered)->Name("layered/nlohmann merge_patch")->Apply(layeredArgs);

// ---- the first lookup into a read array: its time against the read's,
// and what its index costs (bytes through the hooks, per item) ----

std::atomic<long long> hookBytes{0};

void *sizedMalloc(size_t size) {
    auto *block = static_cast<std::size_t *>(std::malloc(size + sizeof(std::max_align_t)));
    if (block == nullptr) {
        return nullptr;
    }
    *block = size;
    hookBytes += static_cast<long long>(size);
    return reinterpret_cast<char *>(block) + sizeof(std::max_align_t);
}

void sizedFree(void *block) {
    if (block != nullptr) {
        char *start = static_cast<char *>(block) - sizeof(std::max_align_t);
        hookBytes -= static_cast<long long>(*reinterpret_cast<std::size_t *>(start));
        std::free(start);
    }
}

void *sizedRealloc(void *block, size_t size) {
    if (block == nullptr) {
        return sizedMalloc(size);
    }
    char *start = static_cast<char *>(block) - sizeof(std::max_align_t);
    const std::size_t old = *reinterpret_cast<std::size_t *>(start);
    auto *moved = static_cast<std::size_t *>(std::realloc(start, size + sizeof(std::max_align_t)));
    if (moved == nullptr) {
        return nullptr;
    }
    *moved = size;
    hookBytes += static_cast<long long>(size) - static_cast<long long>(old);
    return reinterpret_cast<char *>(moved) + sizeof(std::max_align_t);
}

std::string flatText(int n) {
    ZV_value *built = flatArray(n);
    char *text = ZV_toXmlStr(built);
    std::string written = text;
    ZV_releaseText(text);
    ZVDestroy(built);
    return written;
}

// kFirst: the first lookup of the last key, timed, the read not; else the
// read, timed. Both with hooks that count bytes: index_bytes_per_item is
// what the first lookup added.
template <bool kFirst>
void firstLookup(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = flatText(n);
    const std::string last = "k" + std::to_string(n - 1);
    initZV(sizedMalloc, sizedRealloc, sizedFree, nullptr, nullptr);
    double indexBytes = 0;
    for (auto _ : state) {
        if (kFirst) {
            state.PauseTiming();
        }
        ZV_value *tree = ZV_parseXmlStr(text.data(), text.size(), nullptr);
        if (kFirst) {
            state.ResumeTiming();
            const long long before = hookBytes.load();
            benchmark::DoNotOptimize(ZV_getItem(tree, last.c_str()));
            indexBytes = static_cast<double>(hookBytes.load() - before) / n;
        }
        state.PauseTiming();
        ZVDestroy(tree);
        state.ResumeTiming();
    }
    initZV(nullptr, nullptr, nullptr, nullptr, nullptr);
    ZV_setNoticeHook(nullptr, nullptr);
    if (kFirst) {
        state.counters["index_bytes_per_item"] = indexBytes;
    }
    perItem(state);
}
BENCHMARK(firstLookup<false>)
    ->Name("first lookup in a read array/read it (ZV_parseXmlStr)")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(firstLookup<true>)
    ->Name("first lookup in a read array/ZV_getItem (makes the index)")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// ---- #N and KEY#N on an indexed array ----

// #i for i over the whole width of an indexed array (a loop by position),
// per lookup; and KEY#N of a key repeated n/10 times, N spread.
void positionLoop(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ZV_value *array = flatArray(n);
    ZV_getItem(array, "absent");  // indexed
    std::vector<std::string> paths;
    paths.reserve(1024);
    for (int i = 0; i < 1024; ++i) {
        paths.push_back("#" + std::to_string((i * 7919LL) % n));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZV_getPath(array, paths[i++ & 1023].c_str()));
    }
    ZVDestroy(array);
}
BENCHMARK(positionLoop)->Name("lookup #N/ZV_getPath")->Arg(10000)->Arg(1000000);

// ---- deep trees: what ZV_diff and ZV_merge of two chains of n levels take
// beyond the two trees (bytes through the hooks, their peak), against one
// tree's bytes ----

std::atomic<long long> hookPeak{0};

void notePeak() {
    long long now = hookBytes.load();
    long long peak = hookPeak.load();
    while (now > peak && !hookPeak.compare_exchange_weak(peak, now)) {
    }
}

void *peakMalloc(size_t size);
void *peakRealloc(void *block, size_t size);

std::string chainText(int depth, int leaf) {
    std::string text;
    text.reserve(static_cast<std::size_t>(depth) * 40);
    for (int i = 0; i < depth; ++i) {
        text += "<array><item key='d'>";
    }
    text += "<numeric>" + std::to_string(leaf) + "</numeric>";
    for (int i = 0; i < depth; ++i) {
        text += "</item></array>";
    }
    return text;
}

template <bool kMerge>
void deepChains(benchmark::State &state) {
    const int depth = static_cast<int>(state.range(0));
    const std::string first = chainText(depth, 7);
    const std::string second = chainText(depth, 8);
    initZV(peakMalloc, peakRealloc, sizedFree, nullptr, nullptr);
    double beyond = 0;
    double tree = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long long start = hookBytes.load();
        ZV_value *a = ZV_parseXmlStr(first.data(), first.size(), nullptr);
        tree = static_cast<double>(hookBytes.load() - start);
        ZV_value *b = ZV_parseXmlStr(second.data(), second.size(), nullptr);
        const long long both = hookBytes.load();
        hookPeak = both;
        state.ResumeTiming();
        if (kMerge) {
            benchmark::DoNotOptimize(ZV_merge(a, b));
        } else {
            long differences = 0;
            benchmark::DoNotOptimize(ZV_diff(
                a, b,
                [](void *context, std::uint32_t, const char *, const ZV_value *, const ZV_value *) {
                    ++*static_cast<long *>(context);
                    return 0;
                },
                &differences));
        }
        state.PauseTiming();
        beyond = static_cast<double>(hookPeak.load() - both);
        ZVDestroy(a);
        ZVDestroy(b);
        state.ResumeTiming();
    }
    initZV(nullptr, nullptr, nullptr, nullptr, nullptr);
    ZV_setNoticeHook(nullptr, nullptr);
    state.counters["beyond_trees_per_tree"] = beyond / tree;
    state.counters["tree_MB"] = tree / 1e6;
}
BENCHMARK(deepChains<false>)
    ->Name("deep chains/ZV_diff")
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(deepChains<true>)
    ->Name("deep chains/ZV_merge")
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void *peakMalloc(size_t size) {
    void *block = sizedMalloc(size);
    notePeak();
    return block;
}

void *peakRealloc(void *block, size_t size) {
    void *moved = sizedRealloc(block, size);
    notePeak();
    return moved;
}

// ---- first lookups from several threads into one freshly read tree ----
//
// Each thread looks up 4096 keys spread over one array of n items read
// just before (so the first lookups make its index), all starting at once;
// the time is the wall time of all of them, per lookup (run it on as many
// cores as threads). nlohmann's object (a std::map) needs nothing made; its
// threads look up the same keys.

constexpr int kLookupsPerThread = 4096;

template <typename Lookup>
void lookUpOnThreads(int threads, const Lookup &lookup) {
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    running.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
                std::this_thread::yield();  // a thread may share its core with another
            }
            for (int i = 0; i < kLookupsPerThread; ++i) {
                lookup(t, i);
            }
        });
    }
    for (std::thread &thread : running) {
        thread.join();
    }
}

void concurrentArgs(benchmark::internal::Benchmark *bench) {
    bench->ArgNames({"n", "threads"});
    for (const int threads : {1, 4, 8}) {
        for (const int n : {10000, 1000000}) {
            bench->Args({n, threads});
        }
    }
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

void perLookup(benchmark::State &state) {
    state.counters["ns_per_lookup"] = benchmark::Counter(
        static_cast<double>(state.range(1) * kLookupsPerThread),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void concurrentFirstLookups(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    ZV_value *built = flatArray(n);
    char *text = ZV_toXmlStr(built);
    ZVDestroy(built);
    const std::vector<std::string> keys = spreadKeys(n, "");
    for (auto _ : state) {
        state.PauseTiming();
        ZV_value *tree = ZV_parseXmlStr(text, 0, nullptr);
        state.ResumeTiming();
        lookUpOnThreads(threads, [&](int t, int i) {
            benchmark::DoNotOptimize(
                ZV_getItem(tree, keys[static_cast<std::size_t>((i + t * 97) & 1023)].c_str()));
        });
        state.PauseTiming();
        ZVDestroy(tree);
        state.ResumeTiming();
    }
    ZV_releaseText(text);
    perLookup(state);
}
BENCHMARK(concurrentFirstLookups)
    ->Name("threads x first lookups/ZV_getItem read tree")
    ->Apply(concurrentArgs);

void concurrentPointerLookups(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::string text = flatObject(n).dump();
    const std::vector<std::string> keys = spreadKeys(n, "/");
    std::vector<nlohmann::json::json_pointer> pointers(keys.begin(), keys.end());
    for (auto _ : state) {
        state.PauseTiming();
        auto *tree = new nlohmann::json(nlohmann::json::parse(text));
        state.ResumeTiming();
        lookUpOnThreads(threads, [&](int t, int i) {
            benchmark::DoNotOptimize(
                &std::as_const(*tree).at(pointers[static_cast<std::size_t>((i + t * 97) & 1023)]));
        });
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
    perLookup(state);
}
BENCHMARK(concurrentPointerLookups)
    ->Name("threads x first lookups/nlohmann json_pointer read tree")
    ->Apply(concurrentArgs);

// ---- releasing a read tree, against pugixml's document ----

// Our text form of n leaves: flat (numbers and strings alternating) or four
// levels deep (fan-out round(n^1/4), numbers), as the main bench's workloads.
std::string readText(int n, bool nested) {
    ZV_value *root = ZV_createArray();
    if (!nested) {
        for (int i = 0; i < n; ++i) {
            const std::string key = "k" + std::to_string(i);
            ZV_value *leaf = i % 2 == 0
                                 ? ZV_createNumber_int(i)
                                 : ZV_createString(nullptr, nullptr, ("value " + key).c_str(), 0);
            ZV_addItem(root, ZV_arrayItem(key.c_str(), 0, leaf));
        }
    } else {
        int fan = 1;
        while ((fan + 1) * (fan + 1) * (fan + 1) * (fan + 1) <= n) {
            ++fan;
        }
        const auto fill = [fan](auto &self, ZV_value *array, int level) -> void {
            for (int i = 0; i < fan; ++i) {
                ZV_value *child = level < 3 ? ZV_createArray() : ZV_createNumber_dbl(i * 0.5);
                if (level < 3) {
                    self(self, child, level + 1);
                }
                ZV_addItem(array, ZV_arrayItem(("n" + std::to_string(i)).c_str(), 0, child));
            }
        };
        fill(fill, root, 0);
    }
    char *text = ZV_toXmlStr(root);
    std::string written = text;
    std::free(text);
    ZVDestroy(root);
    return written;
}

void destroyRead(benchmark::State &state) {
    const std::string text = readText(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        ZV_value *tree = ZV_parseXmlStr(text.data(), text.size(), nullptr);
        state.ResumeTiming();
        ZVDestroy(tree);
    }
    perItem(state);
}
BENCHMARK(destroyRead)
    ->Name("release a read tree/ZVDestroy")
    ->Iterations(10)  // each one reads the text first, untimed
    ->ArgNames({"n", "nested"})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

// A walk over the same read tree that touches every item, value and
// payload without releasing anything: what any release that visits each
// value costs at least.
void walkRead(benchmark::State &state) {
    const std::string text = readText(static_cast<int>(state.range(0)), state.range(1) != 0);
    ZV_value *tree = ZV_parseXmlStr(text.data(), text.size(), nullptr);
    std::vector<const ZV_item *> open;
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        open.push_back(static_cast<const ZV_item *>(tree->data));
        while (!open.empty()) {
            const ZV_item *item = open.back();
            if (item == nullptr) {
                open.pop_back();
                continue;
            }
            open.back() = item->next;
            const ZV_value *value = item->value;
            sum += static_cast<std::uintptr_t>(item->key[0]) + value->type;
            if (value->type == ZV_ARRAY) {
                open.push_back(static_cast<const ZV_item *>(value->data));
            } else {
                sum += *static_cast<const unsigned char *>(value->data);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    ZVDestroy(tree);
    perItem(state);
}
BENCHMARK(walkRead)
    ->Name("release a read tree/bare walk")
    ->Iterations(10)
    ->ArgNames({"n", "nested"})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

void releaseDocument(benchmark::State &state) {
    const std::string text = readText(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto *document = new pugi::xml_document();
        if (!document->load_buffer(text.data(), text.size())) {
            state.SkipWithError("pugixml refused the text");
        }
        state.ResumeTiming();
        delete document;
    }
    perItem(state);
}
BENCHMARK(releaseDocument)
    ->Name("release a read tree/pugixml xml_document")
    ->Iterations(10)  // each one reads the text first, untimed
    ->ArgNames({"n", "nested"})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);
    return ab::runBenchmarks(argc, argv);
}
