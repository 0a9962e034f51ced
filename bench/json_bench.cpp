// JSON against XML and against nlohmann-json, on the same trees of about
// 10^6 leaves: flat (one object of integers and strings) and nested (32^4
// doubles, four levels). Writing is compared per output byte with the XML
// writer (bytes_per_second) and per tree with nlohmann's dump of the tree
// it parsed from our JSON; reading per tree with nlohmann's parse of the
// same text into its own tree. readFloor and copyFloor are what no writer
// can go below: the reads of the tree's blocks, and those with the JSON
// text copied once into new memory. Rounds interleave when asked
// (--benchmark_enable_random_interleaving).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_benchmarks.h"
#include "zelqavalue.h"

namespace {

constexpr int kFlatLeaves = 1000000;
constexpr int kFanOut = 32;  // 32^4 = 1048576 leaves

void append(ZV_value *array, const std::string &key, ZV_value *value) {
    ZV_addItem(array, ZV_arrayItem(key.c_str(), 0, value));
}

ZV_value *flat() {
    ZV_value *root = ZV_createArray();
    for (int i = 0; i < kFlatLeaves; ++i) {
        const std::string text = "value " + std::to_string(i);
        append(root, "k" + std::to_string(i),
               i % 2 == 0 ? ZV_createNumber_int(i)
                          : ZV_createString(nullptr, nullptr, text.c_str(), 0));
    }
    return root;
}

ZV_value *nested(int level) {
    ZV_value *array = ZV_createArray();
    for (int i = 0; i < kFanOut; ++i) {
        append(array, std::string(1, static_cast<char>('a' + level)) + std::to_string(i),
               level == 3 ? ZV_createNumber_dbl(i * 0.25 + level) : nested(level + 1));
    }
    return array;
}

struct Shape {
    const ZV_value *tree;
    std::string json;
    nlohmann::json peer;
};

const Shape &shape(int which) {
    static const Shape *const shapes[2] = {[] {
                                               ZV_setNoticeHook(nullptr, nullptr);
                                               return new Shape{flat(), {}, {}};
                                           }(),
                                           new Shape{nested(0), {}, {}}};
    Shape &s = *const_cast<Shape *>(shapes[which]);
    if (s.json.empty()) {
        char *text = ZV_toJsonStr(s.tree, ZV_JSON_PLAIN, nullptr, nullptr);
        s.json = text;
        std::free(text);
        s.peer = nlohmann::json::parse(s.json);
    }
    return s;
}

void writeXml(benchmark::State &state) {
    const ZV_value *tree = shape(static_cast<int>(state.range(0))).tree;
    std::size_t bytes = 0;
    for (auto _ : state) {
        char *text = ZV_toXmlStr(tree);
        bytes = std::char_traits<char>::length(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void writeJson(benchmark::State &state) {
    const ZV_value *tree = shape(static_cast<int>(state.range(0))).tree;
    std::size_t bytes = 0;
    for (auto _ : state) {
        char *text = ZV_toJsonStr(tree, ZV_JSON_PLAIN, nullptr, nullptr);
        bytes = std::char_traits<char>::length(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void writeJsonExact(benchmark::State &state) {
    const ZV_value *tree = shape(static_cast<int>(state.range(0))).tree;
    std::size_t bytes = 0;
    for (auto _ : state) {
        char *text = ZV_toJsonStr(tree, ZV_JSON_EXACT, nullptr, nullptr);
        bytes = std::char_traits<char>::length(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The floor under both writers: a walk that reads every block a writer
// reads (item, key, value, its payload and text, measuring key and text),
// and with `copy` the JSON text's bytes then copied once into a new block
// (memcpy: the bare cost of putting the output bytes into fresh memory).
// Given per JSON byte, as writeJson is.
std::size_t walkTree(const ZV_value *root) {
    std::size_t sum = 0;
    std::vector<const ZV_item *> open;
    const auto *item = static_cast<const ZV_item *>(root->data);
    for (;;) {
        if (item == nullptr) {
            if (open.empty()) {
                break;
            }
            item = open.back()->next;
            open.pop_back();
            continue;
        }
        if (item->next != nullptr) {
            __builtin_prefetch(item->next);
        }
        sum += std::char_traits<char>::length(item->key);
        const ZV_value *value = item->value;
        if (value->type == ZV_ARRAY) {
            open.push_back(item);
            item = static_cast<const ZV_item *>(value->data);
            continue;
        }
        const char *text = value->type == ZV_STRING
                               ? static_cast<const ZV_stringData *>(value->data)->text
                               : static_cast<const char *>(value->data);
        sum += std::char_traits<char>::length(text);
        item = item->next;
    }
    return sum;
}

void walkFloor(benchmark::State &state, bool copy) {
    const Shape &s = shape(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(walkTree(s.tree));
        if (copy) {
            auto *out = static_cast<char *>(std::malloc(s.json.size() + 1));
            std::memcpy(out, s.json.c_str(), s.json.size() + 1);
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.json.size()));
}

void readFloor(benchmark::State &state) {
    walkFloor(state, false);
}

void copyFloor(benchmark::State &state) {
    walkFloor(state, true);
}

void nlohmannDump(benchmark::State &state) {
    const nlohmann::json &peer = shape(static_cast<int>(state.range(0))).peer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = peer.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void readJson(benchmark::State &state) {
    const std::string &json = shape(static_cast<int>(state.range(0))).json;
    for (auto _ : state) {
        ZV_value *tree = ZV_parseJsonStr(json.data(), json.size(), ZV_JSON_PLAIN, nullptr, nullptr);
        benchmark::DoNotOptimize(tree);
        ZVDestroy(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void nlohmannParse(benchmark::State &state) {
    const std::string &json = shape(static_cast<int>(state.range(0))).json;
    for (auto _ : state) {
        nlohmann::json tree = nlohmann::json::parse(json);
        benchmark::DoNotOptimize(&tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// Arguments: 0 flat, 1 nested.
BENCHMARK(writeXml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(writeJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(writeJsonExact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmannDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(readFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(copyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(readJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return ab::runBenchmarks(argc, argv);
}
