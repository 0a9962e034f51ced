// How much call stack a read takes: each reader runs on a thread whose
// stack is painted first, and the painted bytes it overwrote are counted.
// The header's bound, kBound, holds for every reader (XML as a tree and as
// events, UTF-16 XML, JSON) from every source (memory, a hook, a regular
// file, a pipe). Skipped (and said so) where the build changes the
// library's frames: sanitizers, coverage instrumentation, no optimisation.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utf16_text.h"
#include "zelqavalue.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_FRAMES_CHANGED "sanitizer frames are larger than the library's own"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_FRAMES_CHANGED "sanitizer frames are larger than the library's own"
#endif
#endif
#if !defined(ZV_FRAMES_CHANGED) && defined(ZV_COVERAGE_BUILD)
#define ZV_FRAMES_CHANGED "coverage instrumentation makes the library's frames larger"
#endif
#if !defined(ZV_FRAMES_CHANGED) && !defined(__OPTIMIZE__)
#define ZV_FRAMES_CHANGED "an unoptimised build's frames are larger than the library's own"
#endif

namespace {

// The header's bound: "up to about 28 KiB" of call stack for any read.
constexpr std::size_t kBound = std::size_t{28} * 1024;

#ifdef ZV_FRAMES_CHANGED
TEST(ReaderStack, EveryReaderFromEverySourceTakesUpTo28KiB) {
    std::fprintf(stderr, "reader_stack_test: SKIPPED, %s\n", ZV_FRAMES_CHANGED);
    GTEST_SKIP() << ZV_FRAMES_CHANGED;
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

int countEvent(void *context, const ZV_event * /*event*/) {
    ++*static_cast<std::size_t *>(context);
    return 0;
}

// Where a reader reads from.
enum class Source { memory, hook, file, pipe };

// One reader over one source: true when it read the text.
using Reader = std::function<bool(Source, const std::string &, FILE *)>;

bool released(ZV_value *value) {
    ZVDestroy(value);
    return value != nullptr;
}

bool readXmlTree(Source source, const std::string &text, FILE *stream) {
    Pieces pieces{&text, 0};
    switch (source) {
        case Source::memory:
            return released(ZV_parseXmlStr(text.data(), text.size(), nullptr));
        case Source::hook:
            return released(ZV_readXml(readPieces, &pieces, nullptr));
        default:
            return released(ZV_readXmlFile(stream, nullptr));
    }
}

bool readXmlEvents(Source source, const std::string &text, FILE *stream) {
    Pieces pieces{&text, 0};
    std::size_t events = 0;
    switch (source) {
        case Source::memory:
            return ZV_parseXmlEvents(text.data(), text.size(), nullptr, countEvent, &events,
                                     nullptr) == 0;
        case Source::hook:
            return ZV_readXmlEvents(readPieces, &pieces, nullptr, countEvent, &events, nullptr) ==
                   0;
        default:
            return ZV_readXmlFileEvents(stream, nullptr, countEvent, &events, nullptr) == 0;
    }
}

bool readJson(Source source, const std::string &text, FILE *stream) {
    Pieces pieces{&text, 0};
    switch (source) {
        case Source::memory:
            return released(
                ZV_parseJsonStr(text.data(), text.size(), ZV_JSON_EXACT, nullptr, nullptr));
        case Source::hook:
            return released(ZV_readJson(readPieces, &pieces, ZV_JSON_EXACT, nullptr, nullptr));
        default:
            return released(ZV_readJsonFile(stream, ZV_JSON_EXACT, nullptr, nullptr));
    }
}

// Plain: the exact mapping's tags would be built as trees.
bool readJsonEvents(Source source, const std::string &text, FILE *stream) {
    Pieces pieces{&text, 0};
    std::size_t events = 0;
    switch (source) {
        case Source::memory:
            return ZV_parseJsonEvents(text.data(), text.size(), ZV_JSON_PLAIN, nullptr, countEvent,
                                      &events, nullptr) == 0;
        case Source::hook:
            return ZV_readJsonEvents(readPieces, &pieces, ZV_JSON_PLAIN, nullptr, countEvent,
                                     &events, nullptr) == 0;
        default:
            return ZV_readJsonFileEvents(stream, ZV_JSON_PLAIN, nullptr, countEvent, &events,
                                         nullptr) == 0;
    }
}

// The stream a file or pipe source reads (NULL for memory and hooks); a
// pipe is fed by writer, which the caller joins.
FILE *openSource(Source source, const std::string &text, std::thread &writer) {
    if (source == Source::file) {
        FILE *file = std::tmpfile();
        if (file != nullptr) {
            (void)std::fwrite(text.data(), 1, text.size(), file);
            std::rewind(file);
        }
        return file;
    }
    int ends[2];
    if (source != Source::pipe || pipe(ends) != 0) {
        return nullptr;
    }
    writer = std::thread([&text, in = ends[1]] {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t put =
                write(in, text.data() + at, std::min<std::size_t>(4000, text.size() - at));
            if (put <= 0) {
                break;
            }
            at += static_cast<std::size_t>(put);
        }
        (void)close(in);
    });
    return fdopen(ends[0], "r");
}

TEST(ReaderStack, EveryReaderFromEverySourceTakesUpTo28KiB) {
    std::string xml = "<array>";
    std::string json = "{\"$items\": [[\"k\", 3, {\"a\": [1, 2.5, \"\\u00e9\"]}]";
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        const std::string x(static_cast<std::size_t>(i % 50), 'x');
        xml.append("<item key='k").append(n).append("'><string encoding='en:x'>caf\xC3\xA9 ");
        xml.append(x).append("</string></item>");
        json.append(", [\"k").append(n).append("\", {\"$string\": \"caf\xC3\xA9 ").append(x);
        json.append("\", \"$label\": \"en:x\"}], [\"n\", [[true, null], {}]]");
    }
    xml += "</array>";
    json += "]}";
    const std::string wide = zvtest::utf16(xml, true, true);
    // Every reader, and the text it reads.
    const struct {
        const char *name;
        const std::string *text;
        Reader read;
    } readers[] = {
        {"XML", &xml, readXmlTree},         {"XML events", &xml, readXmlEvents},
        {"UTF-16 XML", &wide, readXmlTree}, {"UTF-16 XML events", &wide, readXmlEvents},
        {"JSON", &json, readJson},          {"JSON events", &json, readJsonEvents},
    };
    // From every source.
    const struct {
        const char *name;
        Source source;
    } sources[] = {
        {"memory", Source::memory},
        {"a hook", Source::hook},
        {"a regular file", Source::file},
        {"a pipe", Source::pipe},
    };
    // What a thread takes before work runs (its descriptor and TLS sit at
    // the top of the given stack), and what a call of the library's size
    // takes doing nothing much.
    const std::size_t base = stackUsedBy([] { ZVDestroy(ZV_createArray()); });
    for (const auto &reader : readers) {
        for (const auto &from : sources) {
            const std::string name = std::string(reader.name) + " from " + from.name;
            SCOPED_TRACE(name);
            // The second read is counted: the first call of a libc function
            // through lazy binding takes the dynamic linker's own stack
            // (about 3 KiB, where it saves the vector registers) once.
            std::size_t used = 0;
            for (int pass = 0; pass < 2; ++pass) {
                std::thread writer;
                FILE *stream = openSource(from.source, *reader.text, writer);
                ASSERT_EQ(stream == nullptr,
                          from.source == Source::memory || from.source == Source::hook);
                bool read = false;
                used = stackUsedBy([&] { read = reader.read(from.source, *reader.text, stream); });
                if (writer.joinable()) {
                    while (std::fgetc(stream) != EOF) {  // what a failed read left
                    }
                    writer.join();
                }
                if (stream != nullptr) {
                    (void)std::fclose(stream);
                }
                EXPECT_TRUE(read);
                ASSERT_GT(used, base + std::size_t{4} * 1024) << "the painted stack was not used";
            }
            std::printf("%-40s %6zu bytes of stack\n", name.c_str(), used - base);
            EXPECT_LE(used - base, kBound) << used - base << " bytes of stack";
        }
    }
}
#endif

}  // namespace
