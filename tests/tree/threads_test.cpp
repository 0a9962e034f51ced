// After initZV the library only reads its module state, so distinct trees
// can be built, written, read back and destroyed on several threads at once.
// The notice hook runs on the thread that creates the string. Run under
// ThreadSanitizer in CI.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tree_builders.h"
#include "zelqavalue.h"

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

}  // namespace
