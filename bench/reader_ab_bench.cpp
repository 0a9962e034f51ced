// A/B of ZV_parseXmlStr against the reader of an earlier revision, built
// into the same program (bench/CMakeLists.txt, ZV_AB_REVISION), on the bench's
// four workloads; the same documents read strictly, in UTF-16, with
// positions told and as events (with lines, and offsets only); and
// ZV_readXmlFile against reading the file into memory first.
// Rounds interleave (--benchmark_enable_random_interleaving).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/utf16_text.h"
#include "ab_trees.h"
#include "pugixml.hpp"
#include "run_benchmarks.h"
#include "zelqavalue.h"

#ifdef ZV_AB_BEFORE
extern "C" ZV_value *ZV_parseXmlStr_before(const char *text, size_t length, ZV_parseError *error);
extern "C" ZV_value *ZV_readXml_before(ZV_readHook read, void *context, ZV_parseError *error);
#endif

namespace {

using ab::kLeafCounts;
using ab::kNames;

// The text of workload `which`, written once.
const std::string &document(int which) {
    static const std::vector<std::string> documents = [] {
        std::vector<std::string> texts;
        for (int i = 0; i < 4; ++i) {
            char *text = ZV_toXmlStr(ab::tree(i));
            texts.emplace_back(text);
            std::free(text);
        }
        return texts;
    }();
    return documents[static_cast<std::size_t>(which)];
}

// Times read() (a tree, or NULL), destroying each tree untimed.
template <typename Read>
void timeReads(benchmark::State &state, int which, Read &&read) {
    for (auto _ : state) {
        ZV_value *tree = read();
        if (tree == nullptr) {
            state.SkipWithError("refused");
            break;
        }
        state.PauseTiming();
        ZVDestroy(tree);
        state.ResumeTiming();
    }
    state.counters["ns_per_leaf"] =
        benchmark::Counter(kLeafCounts[which], benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

using Reader = ZV_value *(*)(const char *, size_t, ZV_parseError *);

void readText(benchmark::State &state, Reader reader, int which) {
    const std::string &text = document(which);
    timeReads(state, which, [&] { return reader(text.data(), text.size(), nullptr); });
}

void readStrictly(benchmark::State &state, int which) {
    const std::string &text = document(which);
    const ZV_readOptions strict{ZV_READ_STRICT, 0, 0, 0, nullptr, nullptr};
    timeReads(state, which,
              [&] { return ZV_parseXmlStrWith(text.data(), text.size(), &strict, nullptr); });
}

// Reading with positions told to a hook that keeps the last one: what
// counting positions costs.
void readWithPositions(benchmark::State &state, int which) {
    const std::string &text = document(which);
    ZV_position last{};
    ZV_readOptions options{};
    options.onPosition = [](void *context, const ZV_value *, const ZV_item *,
                            const ZV_position *where) {
        *static_cast<ZV_position *>(context) = *where;
        return 0;
    };
    options.positionContext = &last;
    timeReads(state, which,
              [&] { return ZV_parseXmlStrWith(text.data(), text.size(), &options, nullptr); });
    benchmark::DoNotOptimize(last);
}

void readUtf16(benchmark::State &state, int which) {
    const std::string text = zvtest::utf16(document(which), true, true);  // LE, with a mark
    timeReads(state, which, [&] { return ZV_parseXmlStr(text.data(), text.size(), nullptr); });
}

// Event reading with a hook that only counts: what reading costs without a
// tree (flags: ZV_READ_OFFSETS_ONLY, without lines).
void readEvents(benchmark::State &state, int which, std::uint32_t flags) {
    const std::string &text = document(which);
    std::size_t events = 0;
    const auto count = [](void *context, const ZV_event *) {
        ++*static_cast<std::size_t *>(context);
        return 0;
    };
    ZV_readOptions options{};
    options.flags = flags;
    for (auto _ : state) {
        if (ZV_parseXmlEvents(text.data(), text.size(), &options, count, &events, nullptr) != 0) {
            state.SkipWithError("refused");
            break;
        }
    }
    benchmark::DoNotOptimize(events);
    state.counters["ns_per_leaf"] =
        benchmark::Counter(kLeafCounts[which], benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// A file of the document in /dev/shm (memory, so that the disk is not timed).
std::string fileOf(int which) {
    std::string path = "/dev/shm/zv_reader_ab_" + std::to_string(which) + ".xml";
    FILE *file = std::fopen(path.c_str(), "wb");
    const bool written = std::fwrite(document(which).data(), 1, document(which).size(), file) ==
                         document(which).size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return path;
}

// Bytes live through the hooks (and the slurped text), and their peak.
struct Memory {
    std::size_t live = 0;
    std::size_t peak = 0;
    void add(std::size_t bytes) {
        live += bytes;
        peak = live > peak ? live : peak;
    }
};
Memory &memory() {
    static Memory counted;
    return counted;
}
void *countedMalloc(std::size_t size) {
    void *block = std::malloc(size);
    memory().add(malloc_usable_size(block));
    return block;
}
void *countedRealloc(void *block, std::size_t size) {
    memory().live -= malloc_usable_size(block);
    void *grown = std::realloc(block, size);
    memory().add(malloc_usable_size(grown));
    return grown;
}
void countedFree(void *block) {
    memory().live -= malloc_usable_size(block);
    std::free(block);
}

// Reads the file whole and parses the text, or reads it as a stream.
ZV_value *readFrom(const std::string &path, bool slurp) {
    FILE *file = std::fopen(path.c_str(), "rb");
    ZV_value *tree = nullptr;
    if (slurp) {
        std::string text;
        char buffer[1 << 16];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, got);
        }
        memory().add(text.capacity());
        tree = ZV_parseXmlStr(text.data(), text.size(), nullptr);
        memory().live -= text.capacity();
    } else {
        tree = ZV_readXmlFile(file, nullptr);
    }
    (void)std::fclose(file);
    return tree;
}

void readFile(benchmark::State &state, int which, bool slurp) {
    const std::string path = fileOf(which);
    // One read with counted blocks: the tree, and the peak over it.
    initZV(countedMalloc, countedRealloc, countedFree, nullptr, nullptr);
    memory() = Memory{};
    ZV_value *counted = readFrom(path, slurp);
    const std::size_t treeBytes = memory().live;
    const std::size_t peak = memory().peak;
    ZVDestroy(counted);
    initZV(nullptr, nullptr, nullptr, nullptr, nullptr);
    state.counters["tree_MiB"] = static_cast<double>(treeBytes) / (1 << 20);
    state.counters["peak_over_tree_KiB"] = static_cast<double>(peak - treeBytes) / 1024;
    timeReads(state, which, [&] { return readFrom(path, slurp); });
}

// A file read through a stdio read hook by a reader over hooks (this one's
// ZV_readXml, or the earlier revision's), as ZV_readXmlFile reads.
using HookReader = ZV_value *(*)(ZV_readHook, void *, ZV_parseError *);

int freadHook(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
    *length = std::fread(buffer, 1, capacity, static_cast<FILE *>(context));
    return 0;
}

void readFileThrough(benchmark::State &state, HookReader reader, int which) {
    const std::string path = fileOf(which);
    timeReads(state, which, [&] {
        FILE *file = std::fopen(path.c_str(), "rb");
        ZV_value *tree = reader(freadHook, file, nullptr);
        (void)std::fclose(file);
        return tree;
    });
}

// pugixml's own file reader, the peer a user would reach for.
void pugixmlLoadFile(benchmark::State &state, int which) {
    const std::string path = fileOf(which);
    for (auto _ : state) {
        auto *loaded = new pugi::xml_document;
        if (!loaded->load_file(path.c_str())) {
            state.SkipWithError("refused");
        }
        state.PauseTiming();
        delete loaded;
        state.ResumeTiming();
    }
    state.counters["ns_per_leaf"] =
        benchmark::Counter(kLeafCounts[which], benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);
    for (int which = 0; which < 4; ++which) {
        (void)document(which);  // made before anything is timed
        const std::string name = kNames[which];
        benchmark::RegisterBenchmark(("ZV_parseXmlStr/" + name).c_str(), readText, ZV_parseXmlStr,
                                     which);
#ifdef ZV_AB_BEFORE
        benchmark::RegisterBenchmark(("ZV_parseXmlStr_before/" + name).c_str(), readText,
                                     ZV_parseXmlStr_before, which);
#endif
        benchmark::RegisterBenchmark(("ZV_parseXmlStr_strict/" + name).c_str(), readStrictly,
                                     which);
        benchmark::RegisterBenchmark(("ZV_parseXmlStr_utf16/" + name).c_str(), readUtf16, which);
        benchmark::RegisterBenchmark(("ZV_parseXmlStr_positions/" + name).c_str(),
                                     readWithPositions, which);
        benchmark::RegisterBenchmark(("ZV_parseXmlEvents/" + name).c_str(), readEvents, which, 0U);
        benchmark::RegisterBenchmark(("ZV_parseXmlEvents_offsets/" + name).c_str(), readEvents,
                                     which, std::uint32_t{ZV_READ_OFFSETS_ONLY});
        if (which < 2) {
            benchmark::RegisterBenchmark(("file_read_then_ZV_parseXmlStr/" + name).c_str(),
                                         readFile, which, true);
            benchmark::RegisterBenchmark(("ZV_readXmlFile/" + name).c_str(), readFile, which,
                                         false);
            benchmark::RegisterBenchmark(("pugixml_load_file/" + name).c_str(), pugixmlLoadFile,
                                         which);
            benchmark::RegisterBenchmark(("ZV_readXml_file/" + name).c_str(), readFileThrough,
                                         ZV_readXml, which);
#ifdef ZV_AB_BEFORE
            benchmark::RegisterBenchmark(("ZV_readXml_before_file/" + name).c_str(),
                                         readFileThrough, ZV_readXml_before, which);
#endif
        }
    }
    return ab::runBenchmarks(argc, argv);
}
