// After initZV the library only reads its module state, so distinct trees
// can be built, written, read back and destroyed on several threads at once.
// The notice hook runs on the thread that creates the string. Run under
// ThreadSanitizer in CI.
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

}  // namespace
