// Reading through a hook or a stream: the same trees and errors as reading
// the text whole, whatever the pieces; failing sources; memory bounded by
// the tree and one window.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "event_trace.h"
#include "input_window.h"
#include "reader_cases.h"
#include "tree_builders.h"
#include "utf16_text.h"
#include "xml_read.h"
#include "zelqavalue.h"

namespace {

class ReadSource : public zvtest::QuietCountingHooks {
protected:
    // Hands text over in pieces: `chunk` bytes each, or random sizes up to
    // 300 when chunk is 0. It may fail at call number failAt (1-based).
    struct Pieces {
        const std::string *text;
        std::size_t chunk;
        std::size_t pos = 0;
        std::mt19937 random{7};  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same pieces every run
        long calls = 0;
        long failAt = 0;
        int status = 0;
        std::size_t receivedBeforeFailure = 0;
        bool overreport = false;
        std::size_t lastBeforeFailure = 0;  // if not 0: at most this many bytes the call before
    };

    static int hand(void *context, char *buffer, size_t capacity, size_t *length) {
        auto *pieces = static_cast<Pieces *>(context);
        ++pieces->calls;
        if (pieces->calls == pieces->failAt) {
            pieces->receivedBeforeFailure = pieces->pos;
            return pieces->status;
        }
        std::size_t size = pieces->chunk != 0 ? pieces->chunk : 1 + pieces->random() % 300;
        if (pieces->lastBeforeFailure != 0 && pieces->calls + 1 == pieces->failAt) {
            size = std::min(size, pieces->lastBeforeFailure);
        }
        size = std::min({size, capacity, pieces->text->size() - pieces->pos});
        std::memcpy(buffer, pieces->text->data() + pieces->pos, size);
        pieces->pos += size;
        *length = pieces->overreport ? capacity + 1 : size;
        return 0;
    }

    // What reading gives: the text of the tree, or the error in full.
    static std::string outcome(ZV_value *value, const ZV_parseError &error) {
        if (value == nullptr) {
            return "refused " + std::to_string(errno) + " at " + std::to_string(error.offset) +
                   " " + std::to_string(error.line) + ":" + std::to_string(error.column) + " " +
                   error.message;
        }
        std::string text = xml(value);
        ZVDestroy(value);
        return text;
    }

    static std::string whole(const std::string &text) {
        ZV_parseError error{};
        errno = 0;
        return outcome(ZV_parseXmlStr(text.data(), text.size(), &error), error);
    }

    static std::string inPieces(const std::string &text, std::size_t chunk) {
        Pieces pieces{&text, chunk};
        ZV_parseError error{};
        errno = 0;
        return outcome(ZV_readXml(hand, &pieces, &error), error);
    }
};

// Documents larger than a window: a long text, a long run of comments and
// blanks, a deep chain, a long key and a cut one.
std::vector<std::string> largeDocuments() {
    std::string manyComments = "<array>";
    for (int i = 0; i < 3000; ++i) {
        manyComments += "<!-- comment " + std::to_string(i) + " -->\n  ";
    }
    manyComments += "<item key='k'><numeric>1</numeric></item></array>";
    std::string flat = "<array>";
    for (int i = 0; i < 5000; ++i) {
        flat += "<item key='k" + std::to_string(i) +
                "' instance='0'><string encoding=\"l\">t&amp;" + std::to_string(i) +
                "</string></item>\n";
    }
    return {
        "<string encoding='l'>" + std::string(200000, 'x') + "&#x20ac;</string>",
        manyComments,
        zvtest::chainText(3000),
        "<array><item key='" + std::string(150000, 'k') + "'><array/></item></array>",
        flat + "</array>",
        flat + "<item key='z'>",
        flat + "</array>\n<!-- after -->\n<x/>",
        std::string(100000, ' ') + "<array/>",
    };
}

// The tables' documents, accepted and refused, and the large ones.
std::vector<std::string> everyDocument() {
    std::vector<std::string> documents;
    for (const auto &c : zvtest::acceptedDocuments()) {
        documents.push_back(c.input);
    }
    for (const auto &c : zvtest::refusedDocuments()) {
        documents.push_back(c.input);
    }
    for (const std::string &document : largeDocuments()) {
        documents.push_back(document);
    }
    return documents;
}

TEST_F(ReadSource, AnyPiecesGiveTheTreeOrErrorOfTheWholeText) {
    const std::vector<std::string> documents = everyDocument();
    for (const std::string &document : documents) {
        const std::string expected = whole(document);
        for (std::size_t chunk : {1U, 2U, 3U, 7U, 64U, 4096U, 0U}) {
            if (chunk < 7 && document.size() > 20000) {
                continue;  // large documents: the window's edges matter, not tiny pieces
            }
            EXPECT_EQ(inPieces(document, chunk), expected)
                << "pieces of " << chunk << " of " << document.substr(0, 80);
        }
    }
}

// Text in memory handed to the reader a step at a time (as a mapped file
// is): the tree or error of the whole text, whatever the step, with the
// options too; what is released only ever moves on, within the text.
TEST_F(ReadSource, AnyStepsOfMemoryGiveTheTreeOrErrorOfTheWholeText) {
    struct Released {
        const char *text;
        std::size_t size;
        const char *last;
        bool inOrder = true;
    };
    const auto release = [](void *context, const char *upTo) {
        auto *released = static_cast<Released *>(context);
        released->inOrder =
            released->inOrder && upTo >= released->last && upTo <= released->text + released->size;
        released->last = upTo;
    };
    const std::vector<std::string> documents = everyDocument();
    const ZV_readOptions optionSets[] = {
        {0, 0, 0, 0, nullptr, nullptr},
        {ZV_READ_STRICT, 0, 0, 0, nullptr, nullptr},
        {0, 2, 3, 50, nullptr, nullptr},
    };
    for (const std::string &document : documents) {
        for (const ZV_readOptions &options : optionSets) {
            ZV_parseError error{};
            errno = 0;
            const std::string expected = outcome(
                ZV_parseXmlStrWith(document.data(), document.size(), &options, &error), error);
            for (std::size_t step : {1U, 2U, 3U, 7U, 64U, 4096U}) {
                if (step < 7 && document.size() > 20000) {
                    continue;
                }
                Released released{document.data(), document.size(), document.data()};
                zv::InputWindow input(document.data(), document.size(), step, release, &released);
                ZV_parseError stepError{};
                errno = 0;
                EXPECT_EQ(outcome(zv::readTree(input, &options, &stepError), stepError), expected)
                    << "steps of " << step << " of " << document.substr(0, 80);
                EXPECT_TRUE(released.inOrder) << document.substr(0, 80);
            }
        }
    }
}

// A regular file is read from where its stream stands, and the stream is
// left at its end; a stream that has read ahead gives the same.
TEST_F(ReadSource, AFileIsReadFromWhereItsStreamStands) {
    const std::string document = largeDocuments()[4];  // items, with a refill or two
    const std::string before = "prefix bytes";
    const std::string expected = whole(document);
    for (const bool readAhead : {false, true}) {
        FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(before.data(), 1, before.size(), file), before.size());
        ASSERT_EQ(std::fwrite(document.data(), 1, document.size(), file), document.size());
        ASSERT_EQ(std::fseek(file, static_cast<long>(before.size()), SEEK_SET), 0);
        if (readAhead) {
            // One byte read through the stream's buffer, and put back.
            ASSERT_EQ(std::ungetc(std::fgetc(file), file), '<');
        }
        ZV_parseError error{};
        errno = 0;
        EXPECT_EQ(outcome(ZV_readXmlFile(file, &error), error), expected) << readAhead;
        EXPECT_EQ(std::ftell(file), static_cast<long>(before.size() + document.size()));
        // The events of the same file.
        ASSERT_EQ(std::fseek(file, static_cast<long>(before.size()), SEEK_SET), 0);
        std::string trace;
        EXPECT_EQ(ZV_readXmlFileEvents(file, nullptr, zvtest::traceEvent, &trace, nullptr), 0);
        ZV_value *tree = ZV_parseXmlStr(document.data(), document.size(), nullptr);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(trace, zvtest::traceOfTree(tree)) << readAhead;
        ZVDestroy(tree);
        (void)std::fclose(file);
    }
    // UTF-16 files, and a fault past the first step of a file, as in memory.
    const std::string faulty = document + std::string(300000, ' ') + "<x/>";
    for (const std::string &text :
         {zvtest::utf16(document, true, true), zvtest::utf16(faulty, false, true), faulty}) {
        FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
        std::rewind(file);
        ZV_parseError error{};
        errno = 0;
        EXPECT_EQ(outcome(ZV_readXmlFile(file, &error), error), whole(text));
        (void)std::fclose(file);
    }
}

// Another process may truncate and rewrite a file while it is read (`: >
// FILE`, a writer that rewrites in place): every file reader then gives the
// tree of the whole text or refuses the bytes it got, and never dies of it.
// The text is rewritten the same each time, so whatever a read got is a
// prefix of it.
TEST_F(ReadSource, AFileTruncatedAndRewrittenWhileReadGivesATreeOrAnError) {
    std::string xmlText = "<array>";
    std::string jsonText = "{";
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        xmlText.append("<item key='k").append(n).append("'><string encoding='en:x'>text ");
        xmlText.append(n).append("</string></item>");
        jsonText.append(i > 0 ? ",\"k" : "\"k").append(n).append("\":[").append(n);
        jsonText.append(",\"text\"]");
    }
    xmlText += "</array>";
    jsonText += "}";
    const std::string xmlTree = whole(xmlText);
    const struct {
        const char *name;
        const std::string *text;
        // The outcome of one read: the whole text's, or a refusal.
        std::function<bool(FILE *, std::size_t)> readsWholeOrRefuses;
    } readers[] = {
        {"ZV_readXmlFile", &xmlText,
         [&](FILE *file, std::size_t size) {
             ZV_parseError error{};
             errno = 0;
             ZV_value *value = ZV_readXmlFile(file, &error);
             if (value == nullptr) {
                 return errno == EINVAL && error.offset <= size;
             }
             const bool whole = xml(value) == xmlTree;
             ZVDestroy(value);
             return whole;
         }},
        {"ZV_readXmlFileEvents", &xmlText,
         [&](FILE *file, std::size_t size) {
             std::size_t events = 0;
             ZV_parseError error{};
             const int status = ZV_readXmlFileEvents(
                 file, nullptr,
                 [](void *context, const ZV_event *) {
                     ++*static_cast<std::size_t *>(context);
                     return 0;
                 },
                 &events, &error);
             return status == 0 ? events == 2 + 20000 * 3
                                : status == EINVAL && error.offset <= size;
         }},
        {"ZV_readJsonFile", &jsonText,
         [&](FILE *file, std::size_t size) {
             ZV_parseError error{};
             errno = 0;
             ZV_value *value = ZV_readJsonFile(file, ZV_JSON_PLAIN, nullptr, &error);
             if (value == nullptr) {
                 return errno == EINVAL && error.offset <= size;
             }
             char *json = ZV_toJsonStr(value, ZV_JSON_PLAIN, nullptr, nullptr);
             const bool whole = json != nullptr && json == jsonText;
             ZV_releaseText(json);
             ZVDestroy(value);
             return whole;
         }},
    };
    for (const auto &reader : readers) {
        SCOPED_TRACE(reader.name);
        char path[] = "/tmp/zv_rewrittenXXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const std::string &text = *reader.text;
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::atomic<bool> done{false};
        std::atomic<bool> failed{false};
        std::atomic<long> rewrites{0};
        std::thread writer([&] {
            while (!done && !failed) {
                failed = ftruncate(fd, 0) != 0;
                for (std::size_t at = 0; at < text.size() && !failed; at += 4096) {
                    const std::size_t size = std::min<std::size_t>(4096, text.size() - at);
                    failed = pwrite(fd, text.data() + at, size, static_cast<off_t>(at)) !=
                             static_cast<ssize_t>(size);
                }
                ++rewrites;
            }
        });
        // Until the file has been rewritten often while it was read.
        long reads = 0;
        long wrong = 0;
        for (; reads < 50 || (rewrites < 50 && !failed); ++reads) {
            FILE *file = std::fopen(path, "rb");
            ASSERT_NE(file, nullptr);
            wrong += reader.readsWholeOrRefuses(file, text.size()) ? 0 : 1;
            (void)std::fclose(file);
        }
        done = true;
        writer.join();
        (void)close(fd);
        (void)unlink(path);
        EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
        EXPECT_FALSE(failed) << "the writer failed";
    }
}

TEST_F(ReadSource, InputCutShortSaysSoAtItsEnd) {
    const std::string documents[] = {
        "<?xml version='1.0' encoding='UTF-8'?><array><item key='a&amp;b' instance='-1'>"
        "<string encoding=\"l\">t&#x20ac;<![CDATA[c]]><!--x--><?p i?></string></item>"
        "<item key='n'><numeric>1.5e3</numeric></item><item key='e'><array/></item></array>",
        "\xEF\xBB\xBF<numeric>7</numeric>",
    };
    for (const std::string &document : documents) {
        for (std::size_t length = 1; length < document.size(); ++length) {
            const std::string prefix = document.substr(0, length);
            if (prefix.find_first_not_of(" \xEF\xBB\xBF") == std::string::npos) {
                continue;
            }
            ZV_parseError error{};
            ASSERT_EQ(ZV_parseXmlStr(prefix.data(), prefix.size(), &error), nullptr) << prefix;
            const std::string message = error.message;
            EXPECT_TRUE(message.rfind("unexpected end of input in ", 0) == 0 ||
                        message == "no value in the input" ||
                        (message.rfind("unclosed <", 0) == 0 &&
                         message.find("at the end of the input") != std::string::npos))
                << prefix << "\n"
                << message;
            EXPECT_EQ(error.offset, length) << prefix << "\n" << message;
            EXPECT_EQ(inPieces(prefix, 1), whole(prefix));
        }
    }
}

// Two sources failing at each call in turn: pieces of 4000 bytes, and a hook
// that fills all it is asked for (a regular file's), which is asked again
// before a cut item of the writer's form; its failure there, after a few
// bytes more in the same refill, is still told where the reader meets it,
// after all the bytes received.
TEST_F(ReadSource, AFailingHookStopsAtOnceAndReleasesThePartialTree) {
    std::string nested = "<array>";
    for (int i = 0; i < 3000; ++i) {
        nested += "<item key='k'><array><item key='n'><numeric>" + std::to_string(i) +
                  "</numeric></item></array></item>";
    }
    nested += "</array>";
    std::string written = "<array>";
    for (int i = 0; i < 20000; ++i) {
        written += "<item key='k" + std::to_string(i % 7) + "' instance='0'><numeric>" +
                   std::to_string(i) + "</numeric></item>";
    }
    written += "</array>";
    const struct {
        const std::string *text;
        std::size_t chunk;
        std::size_t lastBeforeFailure;
    } sources[] = {{&nested, 4000, 0}, {&written, SIZE_MAX, 10}};
    for (const auto &source : sources) {
        SCOPED_TRACE(source.chunk);
        for (long k = 1;; ++k) {
            Pieces pieces{source.text, source.chunk};
            pieces.lastBeforeFailure = source.lastBeforeFailure;
            pieces.failAt = k;
            pieces.status = 1234;
            ZV_parseError error{};
            errno = 0;
            ZV_value *value = ZV_readXml(hand, &pieces, &error);
            if (pieces.calls < k) {
                ASSERT_NE(value, nullptr);
                ZVDestroy(value);
                EXPECT_GT(k, 20);
                break;
            }
            EXPECT_EQ(value, nullptr);
            EXPECT_EQ(errno, 1234);
            EXPECT_EQ(pieces.calls, k) << "no call after the failing one";
            EXPECT_EQ(error.offset, pieces.receivedBeforeFailure);
            EXPECT_STREQ(error.message, "the input failed: error 1234");
            EXPECT_TRUE(log().live.empty()) << "blocks left after failing call " << k;
        }
    }
}

TEST_F(ReadSource, AHookThatReportsMoreThanItsBufferIsRefused) {
    const std::string text = "<array/>";
    Pieces pieces{&text, 4};
    pieces.overreport = true;
    ZV_parseError error{};
    EXPECT_EQ(ZV_readXml(hand, &pieces, &error), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(error.offset, 0U);
    EXPECT_STREQ(error.message, "the read hook reported more bytes than its buffer holds");
    errno = 0;
    EXPECT_EQ(ZV_readXml(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ReadSource, EmptyInputIsRefusedAsTheWholeTextIs) {
    EXPECT_EQ(inPieces("", 5), whole(""));
    EXPECT_EQ(whole(""), "refused 22 at 0 1:1 no value in the input");
}

TEST_F(ReadSource, StreamsReadFromAPipeFedByAThread) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = zvtest::chainText(2000);
    std::thread writer([&] {
        for (std::size_t pos = 0; pos < text.size(); pos += 777) {
            const std::size_t size = std::min<std::size_t>(777, text.size() - pos);
            ASSERT_EQ(write(ends[1], text.data() + pos, size), static_cast<ssize_t>(size));
        }
        close(ends[1]);
    });
    FILE *stream = fdopen(ends[0], "r");
    ASSERT_NE(stream, nullptr);
    ZV_value *value = ZV_readXmlFile(stream, nullptr);
    writer.join();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(xml(value), text);
    ZVDestroy(value);
    EXPECT_NE(std::fgetc(stream), EOF - 1) << "the stream stays open";
    (void)std::fclose(stream);
}

TEST_F(ReadSource, AStreamThatCannotBeReadGivesItsError) {
    FILE *directory = std::fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    ZV_parseError error{};
    errno = 0;
    EXPECT_EQ(ZV_readXmlFile(directory, &error), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(error.offset, 0U);
    EXPECT_EQ(std::string(error.message), "the input failed: error " + std::to_string(EISDIR));
    (void)std::fclose(directory);
    // A regular file open for writing only, read from its descriptor.
    char path[] = "/tmp/zv_writeonlyXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    (void)close(fd);
    FILE *writeOnly = std::fopen(path, "wb");
    ASSERT_NE(writeOnly, nullptr);
    errno = 0;
    EXPECT_EQ(ZV_readXmlFile(writeOnly, &error), nullptr);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(std::string(error.message), "the input failed: error " + std::to_string(EBADF));
    EXPECT_EQ(ZV_readXmlFileEvents(writeOnly, nullptr, zvtest::traceEvent, nullptr, nullptr),
              EBADF);
    (void)std::fclose(writeOnly);
    (void)unlink(path);
    EXPECT_EQ(ZV_readXmlFileEvents(nullptr, nullptr, zvtest::traceEvent, nullptr, nullptr), EINVAL);
    EXPECT_TRUE(log().live.empty());
}

TEST_F(ReadSource, AMillionLevelsReadFromAFile) {
    ZV_value *chain = zvtest::makeChain(1'000'000);
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ZV_writeXmlFile(chain, file), 0);
    std::rewind(file);
    ZV_value *read = ZV_readXmlFile(file, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ZV_equals(chain, read), 1);
    ZVDestroy(read);
    ZVDestroy(chain);
    (void)std::fclose(file);
}

// A construct larger than the window grows it while it is read; once the
// reader has moved on the window is back to 64 KiB (the room the hook is
// offered says how large it is).
TEST_F(ReadSource, TheWindowGrowsForALargeConstructAndShrinksAfter) {
    std::string text = "<array><item key='big'><string encoding='l'>" + std::string(300000, 'x') +
                       "</string></item>";
    for (int i = 0; i < 20000; ++i) {
        text += "<item key='k'><numeric>" + std::to_string(i) + "</numeric></item>";
    }
    text += "</array>";
    struct Offered {
        const std::string *text;
        std::size_t pos = 0;
        std::vector<std::size_t> rooms;
    } offered{&text, 0, {}};
    const auto hook = [](void *context, char *buffer, size_t capacity, size_t *length) {
        auto *self = static_cast<Offered *>(context);
        self->rooms.push_back(capacity);
        const std::size_t size =
            std::min<std::size_t>({capacity, 4096, self->text->size() - self->pos});
        std::copy_n(self->text->data() + self->pos, size, buffer);
        self->pos += size;
        *length = size;
        return 0;
    };
    ZV_value *value = ZV_readXml(hook, &offered, nullptr);
    ASSERT_NE(value, nullptr);
    ZVDestroy(value);
    constexpr std::size_t kWindow = std::size_t{64} << 10;
    EXPECT_GT(*std::max_element(offered.rooms.begin(), offered.rooms.end()), kWindow)
        << "the window grew for the 300 KB text";
    const std::vector<std::size_t> last(offered.rooms.end() - 100, offered.rooms.end());
    EXPECT_LE(*std::max_element(last.begin(), last.end()), kWindow) << "and is back to 64 KiB";
}

// The window outgrowing its own bytes takes a block: refused, the read
// stops with ENOMEM and leaks nothing, at that block as at every other.
TEST_F(ReadSource, RefusedBlocksOfAGrowingWindowStopTheReadAndLeakNothing) {
    const std::string text = "<array><item key='big'><string encoding='l'>" +
                             std::string(40000, 'x') +
                             "</string></item><item key='k'><numeric>1</numeric></item></array>";
    ZV_value *whole = ZV_parseXmlStr(text.data(), text.size(), nullptr);
    ASSERT_NE(whole, nullptr);
    ZV_value *value = nullptr;
    long refused = 0;
    const long points = sweep(
        [&] {
            Pieces pieces{&text, 5000};
            errno = 0;
            value = ZV_readXml(hand, &pieces, nullptr);
            return value != nullptr;
        },
        [&](bool succeeded) {
            if (succeeded) {
                EXPECT_TRUE(ZV_equals(value, whole) != 0);
                ZVDestroy(value);
            } else {
                EXPECT_EQ(errno, ENOMEM);
                ++refused;
            }
        });
    EXPECT_GE(points, 2) << "the window's block among them";
    EXPECT_EQ(refused, points);
    ZVDestroy(whole);
}

// Beyond the tree, a read takes its window and its stack of open elements:
// not the text, however long it is.
TEST_F(ReadSource, MemoryIsTheTreeAndOneWindow) {
    std::string text = "<array>";
    for (int i = 0; i < 100000; ++i) {
        text += "<item key='k" + std::to_string(i % 100) + "' instance='0'><numeric>" +
                std::to_string(i) + "</numeric></item><!-- a comment between items -->";
    }
    text += "</array>";
    ASSERT_GT(text.size(), 7U << 20);
    Pieces pieces{&text, 4096};
    const std::size_t before = log().liveBytes;
    log().peakBytes = before;
    ZV_value *value = ZV_readXml(hand, &pieces, nullptr);
    ASSERT_NE(value, nullptr);
    const std::size_t tree = log().liveBytes - before;
    EXPECT_EQ(log().peakBytes - before - tree, 0U)
        << "the window is the reader's own (on its stack): no block beyond the tree";
    EXPECT_LT(tree, text.size());
    ZVDestroy(value);
    // A regular file is read through the same window: not a block either.
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::rewind(file);
    log().peakBytes = log().liveBytes;
    value = ZV_readXmlFile(file, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(log().peakBytes, log().liveBytes) << "the tree, and nothing else";
    ZVDestroy(value);
    (void)std::fclose(file);
}

}  // namespace
