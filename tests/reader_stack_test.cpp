// How much call stack a read takes: each reader runs on a thread whose
// stack is painted first, and the painted bytes it overwrote are counted.
// The header says up to about 28 KiB (the window, the raw block of input
// it transcodes and the reader's state live there). Skipped under sanitizers, whose frames are
// larger.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utf16_text.h"
#include "zelqavalue.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_SANITIZED 1
#endif
#endif

namespace {

#ifdef ZV_SANITIZED
TEST(ReaderStack, EveryReaderTakesUpToAbout28KiB) {
    GTEST_SKIP() << "sanitizer frames are larger than the library's own";
}
#else
constexpr std::size_t kStack = std::size_t{256} * 1024;
constexpr unsigned char kPaint = 0xA5;

// The bytes of stack work() used, on a thread of its own (0 if none ran).
std::size_t stackUsedBy(const std::function<void()> &work) {
    std::vector<unsigned char> stack(kStack, kPaint);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), stack.size());
    pthread_t thread;
    auto run = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    const int made =
        pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&work));
    pthread_attr_destroy(&attr);
    if (made != 0) {
        return 0;
    }
    pthread_join(thread, nullptr);
    std::size_t untouched = 0;  // the stack grows down: from its low end up
    while (untouched < stack.size() && stack[untouched] == kPaint) {
        ++untouched;
    }
    return stack.size() - untouched;
}

struct Pieces {
    const std::string *text;
    std::size_t at;
};

int readPieces(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
    auto *pieces = static_cast<Pieces *>(context);
    const std::size_t n = std::min(capacity, pieces->text->size() - pieces->at);
    std::copy_n(pieces->text->data() + pieces->at, n, buffer);
    pieces->at += n;
    *length = n;
    return 0;
}

TEST(ReaderStack, EveryReaderTakesUpToAbout28KiB) {
    std::string xml = "<array>";
    for (int i = 0; i < 2000; ++i) {
        xml += "<item key='k" + std::to_string(i) + "'><string encoding='en:x'>caf\xC3\xA9 " +
               std::string(static_cast<std::size_t>(i % 50), 'x') + "</string></item>";
    }
    xml += "</array>";
    const std::string wide = zvtest::utf16(xml, true, true);
    const std::string json = "{\"a\":[1,2,{\"b\":\"caf\xC3\xA9\"}],\"c\":true}";
    const struct {
        const char *name;
        std::function<ZV_value *()> read;
    } cases[] = {
        {"memory", [&] { return ZV_parseXmlStr(xml.data(), xml.size(), nullptr); }},
        {"UTF-16 in memory", [&] { return ZV_parseXmlStr(wide.data(), wide.size(), nullptr); }},
        {"hook",
         [&] {
             Pieces pieces{&xml, 0};
             return ZV_readXml(readPieces, &pieces, nullptr);
         }},
        {"UTF-16 through a hook",
         [&] {
             Pieces pieces{&wide, 0};
             return ZV_readXml(readPieces, &pieces, nullptr);
         }},
        {"JSON",
         [&] {
             return ZV_parseJsonStr(json.data(), json.size(), ZV_JSON_PLAIN, nullptr, nullptr);
         }},
    };
    // What a thread takes before work runs (its descriptor and TLS sit at
    // the top of the given stack), and what a call of the library's size
    // takes doing nothing much.
    const std::size_t base = stackUsedBy([] { ZVDestroy(ZV_createArray()); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool read = false;
        const std::size_t used = stackUsedBy([&] {
            ZV_value *value = c.read();
            read = value != nullptr;
            ZVDestroy(value);
        });
        EXPECT_TRUE(read);
        ASSERT_GT(used, base + std::size_t{4} * 1024) << "the painted stack was not used";
        EXPECT_LE(used - base, 28U * 1024) << used - base << " bytes of stack";
    }
}
#endif

}  // namespace
