// After initZV the library only reads its module state, so distinct trees
// can be built, written, read back and destroyed on several threads at once.
// The notice hook runs on the thread that creates the string. Run under
// ThreadSanitizer in CI.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tree_builders.h"
#include "zelqavalue.h"
#include "zelqavalue.hpp"

namespace {

thread_local long noticesHere = 0;

void countNotice(void * /*context*/, const char * /*line*/, size_t /*length*/) {
    ++noticesHere;
}

TEST(Threads, DistinctTreesOnEightThreads) {
    initZV(nullptr, nullptr, nullptr, "utf-8", "en_EN");
    ZV_setNoticeHook(countNotice, nullptr);
    constexpr int kThreads = 8;
    std::vector<std::string> texts(kThreads);
    std::vector<long> notices(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &texts, &notices] {
            for (int round = 0; round < 50; ++round) {
                ZV_value *root = ZV_createArray();
                for (int i = 0; i < 20; ++i) {
                    ZV_value *inner = ZV_createArray();
                    zvtest::append(inner, "n", ZV_createNumber_int(t));
                    zvtest::append(inner, "s", ZV_createString(nullptr, nullptr, "x<y", 0));
                    zvtest::append(root, std::to_string(i).c_str(), inner);
                }
                ZV_delItem(root, "0");
                char *text = ZV_toXmlStr(root);
                ZV_value *read = text != nullptr ? ZV_parseXmlStr(text, 0, nullptr) : nullptr;
                char *again = read != nullptr ? ZV_toXmlStr(read) : nullptr;
                texts[static_cast<std::size_t>(t)] = again != nullptr ? again : "(unreadable)";
                std::free(again);
                std::free(text);
                if (read != nullptr) {
                    ZVDestroy(read);
                }
                ZVDestroy(root);
            }
            notices[static_cast<std::size_t>(t)] = noticesHere;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    ZV_setNoticeHook(ZV_printNotice, nullptr);
    for (int t = 0; t < kThreads; ++t) {
        std::string expected = "<array>";
        for (int i = 1; i < 20; ++i) {
            expected += "<item key='" + std::to_string(i) + "' instance='0'><array>" +
                        "<item key='n' instance='0'><numeric>" + std::to_string(t) +
                        "</numeric></item><item key='s' instance='0'><string "
                        "encoding=\"en_EN:utf-8\">x&lt;y</string></item></array></item>";
        }
        EXPECT_EQ(texts[static_cast<std::size_t>(t)], expected + "</array>");
        // 20 strings built in each of 50 rounds, all on this thread; reading
        // back makes no notices.
        EXPECT_EQ(notices[static_cast<std::size_t>(t)], 50 * 20);
    }
}

// A read tree's records share chunks; subtrees taken from one tree and
// released on two threads at once give their records back to the same
// chunks, each of which goes exactly once (the hooks' own count).
std::atomic<long> liveBlocks{0};

void *countedMalloc(size_t size) {
    void *block = std::malloc(size);
    if (block != nullptr) {
        liveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void *countedRealloc(void *block, size_t size) {
    void *grown = std::realloc(block, size);
    if (block == nullptr && grown != nullptr) {
        liveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return grown;
}

void countedFree(void *block) {
    if (block != nullptr) {
        liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
    std::free(block);
}

TEST(Threads, SubtreesOfOneReadTreeReleasedOnTwoThreads) {
    initZV(countedMalloc, countedRealloc, countedFree, "utf-8", "en_EN");
    ZV_setNoticeHook(nullptr, nullptr);
    std::string text = "<array>";
    for (int i = 0; i < 2000; ++i) {
        text += "<item key='s'><array><item key='n'><numeric>" + std::to_string(i) +
                "</numeric></item><item key='t'><string encoding='l'>text</string></item>"
                "</array></item>";
    }
    text += "</array>";
    for (int round = 0; round < 20; ++round) {
        ZV_value *read = ZV_parseXmlStr(text.c_str(), 0, nullptr);
        ASSERT_NE(read, nullptr);
        // Every other subtree to each thread, so that nearly every chunk
        // holds records of both; each item's value swapped for an empty
        // array of the caller's.
        std::vector<ZV_value *> halves[2];
        int n = 0;
        for (auto *item = static_cast<ZV_item *>(read->data); item != nullptr;
             item = item->next, ++n) {
            halves[n % 2].push_back(item->value);
            item->value = ZV_createArray();
        }
        std::atomic<int> ready{0};
        auto release = [&ready](const std::vector<ZV_value *> &values) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            for (ZV_value *value : values) {
                ZVDestroy(value);
            }
        };
        std::thread first(release, std::cref(halves[0]));
        std::thread second(release, std::cref(halves[1]));
        first.join();
        second.join();
        ZVDestroy(read);
        EXPECT_EQ(liveBlocks.load(), 0) << "round " << round;
    }
    ZV_setNoticeHook(ZV_printNotice, nullptr);
    initZV(nullptr, nullptr, nullptr, "utf-8", "en_EN");
}

// Releases a tree and whatever its lookups made when it goes out of scope.
struct OwnedTree {
    ZV_value *value;
    ~OwnedTree() {
        if (value != nullptr) {
            ZVDestroy(value);
        }
    }
};

// A wide array of width items: keys "k0".. with numbers 0.., and every
// tenth key given a second item (number + width) so that KEY#1 has an
// answer. Read from text, built by appending, or copied from a built one.
enum class Made { kRead, kBuilt, kCopied };

ZV_value *wideArray(int width, Made made) {
    if (made == Made::kRead) {
        std::string text = "<array>";
        for (int i = 0; i < width; ++i) {
            text += zvtest::text::item("k" + std::to_string(i), zvtest::text::num(i));
        }
        for (int i = 0; i < width; i += 10) {
            text += zvtest::text::item("k" + std::to_string(i), zvtest::text::num(i + width), 1);
        }
        return ZV_parseXmlStr((text + "</array>").c_str(), 0, nullptr);
    }
    ZV_value *array = ZV_createArray();
    for (int i = 0; i < width; ++i) {
        zvtest::append(array, ("k" + std::to_string(i)).c_str(), ZV_createNumber_int(i));
    }
    for (int i = 0; i < width; i += 10) {
        ZV_item *item =
            ZV_arrayItem(("k" + std::to_string(i)).c_str(), 0, ZV_createNumber_int(i + width));
        item->instance = 1;
        ZV_addItem(array, item);
    }
    if (made == Made::kCopied) {
        ZV_value *copy = ZV_copy(array);
        ZVDestroy(array);
        return copy;
    }
    return array;
}

// The number a lookup found, or -1.
long numberOf(const ZV_value *value) {
    int64_t n = -1;
    return value != nullptr && ZV_getInt64(value, &n) == 0 ? static_cast<long>(n) : -1;
}

// Starts every thread's work at once and collects the wrong answers.
class FirstLookups {
public:
    static constexpr int kThreads = 8;

    // Each thread looks every key up (by key, by path, KEY#1 and #N), from
    // its own starting point, as soon as all are ready; the count of wrong
    // answers is returned.
    static long run(const ZV_value *array, int width) {
        std::atomic<int> ready{0};
        std::atomic<long> wrong{0};
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                long here = 0;
                for (int step = 0; step < width; ++step) {
                    const int i = (step + t * width / kThreads) % width;
                    const std::string key = "k" + std::to_string(i);
                    here += numberOf(ZV_getItem(array, key.c_str())) != i ? 1 : 0;
                    if (i % 10 == 0) {
                        const std::string second = key + "#1";
                        here += numberOf(ZV_getPath(array, second.c_str())) != i + width ? 1 : 0;
                    }
                    if (step % 97 == 0) {
                        const std::string nth = "#" + std::to_string(i);
                        here += numberOf(ZV_getPath(array, nth.c_str())) != i ? 1 : 0;
                        here += ZV_getItem(array, "absent") != nullptr ? 1 : 0;
                    }
                }
                wrong.fetch_add(here);
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        return wrong.load();
    }
};

// Many threads making the first lookups into one fresh wide array at once:
// the index the first of them makes is the one every thread uses, no
// answer is wrong and nothing is left behind (the hooks' own count).
TEST(Threads, FirstLookupsIntoOneWideArrayFromEightThreads) {
    initZV(countedMalloc, countedRealloc, countedFree, "utf-8", "en_EN");
    ZV_setNoticeHook(nullptr, nullptr);
    for (const int width : {25, 40, 300, 5000, 20000}) {
        for (const Made made : {Made::kRead, Made::kBuilt, Made::kCopied}) {
            const int rounds = width >= 5000 ? 3 : 20;
            for (int round = 0; round < rounds; ++round) {
                const long before = liveBlocks.load();
                {
                    OwnedTree tree{wideArray(width, made)};
                    ASSERT_NE(tree.value, nullptr);
                    EXPECT_EQ(FirstLookups::run(tree.value, width), 0)
                        << "width " << width << ", made " << static_cast<int>(made);
                }
                EXPECT_EQ(liveBlocks.load(), before)
                    << "width " << width << ", made " << static_cast<int>(made);
            }
        }
    }
    ZV_setNoticeHook(ZV_printNotice, nullptr);
    initZV(nullptr, nullptr, nullptr, "utf-8", "en_EN");
}

int countDifferences(void *context, uint32_t /*kind*/, const char * /*path*/,
                     const ZV_value * /*before*/, const ZV_value * /*after*/) {
    ++*static_cast<long *>(context);
    return 0;
}

// Every read-only call on one tree (nested wide arrays, fresh: no index
// yet) from eight threads at once, each answer checked against the one a
// single thread gave before.
TEST(Threads, EveryReadOnlyCallOnOneTreeFromEightThreads) {
    initZV(nullptr, nullptr, nullptr, "utf-8", "en_EN");
    ZV_setNoticeHook(nullptr, nullptr);
    std::string text = "<array>";
    for (int i = 0; i < 60; ++i) {
        std::string inner;
        for (int j = 0; j < 40; ++j) {
            inner += zvtest::text::item("j" + std::to_string(j), zvtest::text::num(i * 100 + j));
        }
        text += zvtest::text::item("i" + std::to_string(i), zvtest::text::array(inner));
    }
    text += "</array>";
    ZV_writeOptions indented{};
    indented.indent = 2;
    // What one thread sees, from a tree of its own.
    std::string xml;
    std::string json;
    {
        OwnedTree alone{ZV_parseXmlStr(text.c_str(), 0, nullptr)};
        ASSERT_NE(alone.value, nullptr);
        char *written = ZV_toXmlStrWith(alone.value, &indented);
        char *jsonText = ZV_toJsonStr(alone.value, ZV_JSON_EXACT, nullptr, nullptr);
        ASSERT_NE(written, nullptr);
        ASSERT_NE(jsonText, nullptr);
        xml = written;
        json = jsonText;
        ZV_releaseText(written);
        ZV_releaseText(jsonText);
    }
    for (int round = 0; round < 10; ++round) {
        OwnedTree tree{ZV_parseXmlStr(text.c_str(), 0, nullptr)};
        OwnedTree other{ZV_parseXmlStr(text.c_str(), 0, nullptr)};
        ASSERT_NE(tree.value, nullptr);
        ASSERT_NE(other.value, nullptr);
        std::atomic<int> ready{0};
        std::atomic<long> wrong{0};
        std::vector<std::thread> threads;
        threads.reserve(FirstLookups::kThreads);
        for (int t = 0; t < FirstLookups::kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < FirstLookups::kThreads) {
                }
                long here = 0;
                for (int k = 0; k < 60; ++k) {
                    const int i = (k + t * 7) % 60;
                    const std::string path =
                        "i" + std::to_string(i) + "/j" + std::to_string(i % 40);
                    ZV_value *array = nullptr;
                    ZV_item *item = ZV_getPathItem(tree.value, path.c_str(), &array);
                    here += item == nullptr || numberOf(item->value) != i * 100 + i % 40 ? 1 : 0;
                    char *back = item != nullptr ? ZV_pathOf(tree.value, item) : nullptr;
                    here += back == nullptr || path != back ? 1 : 0;
                    ZV_releaseText(back);
                    const zv::ValueView view(tree.value);
                    here +=
                        numberOf(view["i" + std::to_string(i)]["j3"].get()) != i * 100 + 3 ? 1 : 0;
                }
                switch (t % 4) {
                    case 0: {
                        char *written = ZV_toXmlStrWith(tree.value, &indented);
                        here += written == nullptr || xml != written ? 1 : 0;
                        ZV_releaseText(written);
                        break;
                    }
                    case 1: {
                        char *written = ZV_toJsonStr(tree.value, ZV_JSON_EXACT, nullptr, nullptr);
                        here += written == nullptr || json != written ? 1 : 0;
                        ZV_releaseText(written);
                        break;
                    }
                    case 2: {
                        here += ZV_equals(tree.value, other.value) != 1 ? 1 : 0;
                        long differences = 0;
                        here +=
                            ZV_diff(tree.value, other.value, countDifferences, &differences) != 0 ||
                                    differences != 0
                                ? 1
                                : 0;
                        break;
                    }
                    default: {
                        OwnedTree copy{ZV_copy(tree.value)};
                        here +=
                            copy.value == nullptr || ZV_equals(copy.value, tree.value) != 1 ? 1 : 0;
                        here += ZV_checkTree(tree.value, nullptr) != 0 ? 1 : 0;
                        break;
                    }
                }
                wrong.fetch_add(here);
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
    }
    ZV_setNoticeHook(ZV_printNotice, nullptr);
}

}  // namespace
