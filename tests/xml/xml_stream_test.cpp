// Streaming the XML text form: the same bytes as ZV_toXmlStr in bounded
// pieces, the hook's status, refused allocations, and files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "paged_hooks.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;

// Checks ZV_writeXml and ZV_writeXmlFile against the string that xml() gives for the same tree.
// trees() supplies builders; a test builds a value, writes it through the collect hook into a
// Collected sink, and compares the joined pieces, their sizes and the returned status. The
// XmlStream tests also read the fixture's log() of allocations and bytes, so those counters have
// to be sampled right before the call under test.
constexpr std::size_t kPiece = std::size_t{64} * 1024;

// A sink serves one write: collect adds to pieces and text and never clears them, so a new attempt
// needs a fresh sink.
struct Collected {
    std::string text;
    std::vector<std::size_t> pieces;
    long failOnCall = 0;  // 1-based call that returns kHookStatus; 0 for none
};

// Differs from 0 and from the errno values expected below, so a status passed on from the hook
// cannot be mistaken for one of the writer's own.
constexpr int kHookStatus = 1234;

// The length is recorded before the failure check, so pieces counts the refused call too, while
// text holds just the accepted bytes. With failOnCall 3, the third call returns kHookStatus and
// leaves three pieces but the text of two.
int collect(void *context, const char *bytes, size_t length) {
    auto *sink = static_cast<Collected *>(context);
    sink->pieces.push_back(length);
    if (static_cast<long>(sink->pieces.size()) == sink->failOnCall) {
        return kHookStatus;
    }
    sink->text.append(bytes, length);
    return 0;
}

using XmlStream = zvtest::QuietCountingHooks;

// build runs in the test, not in trees(), so the large trees need not all be alive at once. The
// caller owns the value it returns and must destroy it.
struct Tree {
    const char *name;
    std::function<ZV_value *()> build;
};

// The text may be no longer than an int32_t can count. The two null label parts come out as en_EN
// and utf-8, which the 31-byte prefix counted in trees() relies on.
ZV_value *stringOf(const std::string &text) {
    return ZV_createString(nullptr, nullptr, text.data(), static_cast<int32_t>(text.size()));
}

// Trees of every kind, and texts that cross the piece boundary with escapes
// on it.
std::vector<Tree> trees() {
    std::vector<Tree> all = {
        {"number", [] { return ZV_createNumber_dbl(-1e200); }},
        {"string", [] { return stringOf("wotrel"); }},
        {"empty array", [] { return ZV_createArray(); }},
        {"mixed array",
         [] {
             ZV_value *root = ZV_createArray();
             append(root, "n", ZV_createNumber_int(-7));
             append(root, "e", ZV_createArray());
             ZV_value *inner = ZV_createArray();
             append(inner, "s'", stringOf("a<&>\r\n"));
             append(root, "in", inner);
             return root;
         }},
        {"text of three pieces", [] { return stringOf(std::string(3 * kPiece + 17, 'x')); }},
        {"wide array",
         [] {
             ZV_value *root = ZV_createArray();
             for (int i = 0; i < 20000; ++i) {
                 append(root, "k&", ZV_createNumber_int(i));
             }
             return root;
         }},
        {"chain of 10^6", [] { return zvtest::makeChain(1'000'000); }},
    };
    // "<string encoding=\"en_EN:utf-8\">" is 31 bytes: an escape that starts
    // at each of the last few bytes of the first piece.
    for (std::size_t before = kPiece - 31 - 7; before <= kPiece - 31 + 1; ++before) {
        // The first '&' starts at offset 31 + before, so from 65,529, seven bytes short of the
        // boundary at 65,536, to 65,537, one past it. At the first of these, &amp; still fits and
        // the &lt; behind it straddles the boundary. The capture is by value because the lambda
        // runs after the loop has ended.
        all.push_back({"escape at the piece boundary",
                       [before] { return stringOf(std::string(before, 'y') + "&<>\r&"); }});
    }
    // "<array><item key='" is 18 bytes: the same for the longest escape.
    for (std::size_t before = kPiece - 18 - 7; before <= kPiece - 18 + 1; ++before) {
        // The quote becomes the six bytes of &apos;. When it starts at offset 65,531, five of them
        // lie before the boundary and one after it.
        all.push_back({"key escape at the piece boundary", [before] {
                           ZV_value *root = ZV_createArray();
                           append(root, (std::string(before, 'k') + "'<").c_str(),
                                  ZV_createArray());
                           return root;
                       }});
    }
    return all;
}

TEST_F(XmlStream, PiecesJoinToTheTextOfEveryTree) {
    for (const Tree &tree : trees()) {
        ZV_value *value = tree.build();
        ASSERT_NE(value, nullptr) << tree.name;
        const std::string expected = xml(value);
        Collected sink;
        // Lowering the peak to the present level leaves out what building the tree and xml() took,
        // so peakBytes - before is the growth during ZV_writeXml alone.
        log().peakBytes = log().liveBytes;
        const std::size_t before = log().liveBytes;
        EXPECT_EQ(ZV_writeXml(value, collect, &sink), 0) << tree.name;
        EXPECT_TRUE(sink.text == expected) << tree.name;
        for (std::size_t piece : sink.pieces) {
            EXPECT_GE(piece, 1U);
            EXPECT_LE(piece, kPiece);
        }
        // Its buffer and the stack of open arrays (8 bytes a level), never the text.
        EXPECT_LE(log().peakBytes - before, kPiece + std::size_t{8} * 8 * 1000000) << tree.name;
        // A short text can be smaller than the writer's own buffer, so the comparison with half
        // the text starts above 262,144 bytes. The three-piece text, 196,665 bytes with its tags,
        // is left out; the wide array is well over a megabyte.
        if (expected.size() > 4 * kPiece) {
            EXPECT_LT(log().peakBytes - before, expected.size() / 2) << tree.name;
        }
        ZVDestroy(value);
    }
}

// Both writers only read the tree: with every block of it read-only, a
// write to one would fault. Only the blocks they take themselves are written.
TEST(XmlWriters, OnlyReadTheTree) {
    initZV(zvtest::pagedMalloc, zvtest::pagedRealloc, zvtest::pagedFree, nullptr, nullptr);
    ZV_setNoticeHook(nullptr, nullptr);
    ZV_value *root = ZV_createArray();
    ZV_value *inner = ZV_createArray();
    append(inner, "n", ZV_createNumber_dbl(2.5));
    append(root, "a&", inner);
    append(root, "s", ZV_createString(nullptr, nullptr, "<t>", 0));
    append(root, "e", ZV_createArray());
    zvtest::setAllWritable(false);
    char *text = ZV_toXmlStr(root);
    Collected sink;
    const int status = ZV_writeXml(root, collect, &sink);
    // Comes before the first ASSERT, which would leave the test early with the blocks still
    // read-only, and before ZVDestroy.
    zvtest::setAllWritable(true);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sink.text, text);
    EXPECT_EQ(std::string(text),
              "<array><item key='a&amp;' instance='0'><array><item key='n' instance='0'>"
              "<numeric>2.500000</numeric></item></array></item><item key='s' instance='0'>"
              "<string encoding=\"en_EN:utf-8\">&lt;t&gt;</string></item>"
              "<item key='e' instance='0'><array/></item></array>");
    zvtest::pagedFree(text);
    ZVDestroy(root);
    ZV_setNoticeHook(ZV_printNotice, nullptr);
    // The hooks outlive this test, so they are put back for the next one, but only after the text
    // and the tree have gone back through pagedFree.
    initZV(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The tags add 31 + 9 bytes to five pieces' worth of text, so at least six calls are needed, the
// last for the 40 bytes left over. The loop thus fails every call once, the final one included.
TEST_F(XmlStream, FailingHookStopsTheWritingWithItsStatus) {
    ZV_value *value = stringOf(std::string(5 * kPiece, 'z'));
    for (long call = 1; call <= 6; ++call) {
        Collected sink;
        sink.failOnCall = call;
        EXPECT_EQ(ZV_writeXml(value, collect, &sink), kHookStatus) << call;
        EXPECT_EQ(static_cast<long>(sink.pieces.size()), call) << "nothing after the failure";
    }
    Collected all;
    EXPECT_EQ(ZV_writeXml(value, collect, &all), 0);
    EXPECT_EQ(all.pieces.size(), 6U);
    ZVDestroy(value);
}

TEST_F(XmlStream, NoTextFormAtTheRootWritesNothing) {
    // Lives on the test's stack, so it is never passed to ZVDestroy. The tag 7 belongs to no kind
    // of value.
    ZV_value strayValue{7, nullptr};
    ZV_value *stray = &strayValue;
    void *owned = zvtest::countingMalloc(8);
    ZV_value *object = ZV_createObject(&owned, sizeof owned);
    for (const ZV_value *value : {stray, object}) {
        Collected sink;
        const long allocations = log().allocations;
        EXPECT_EQ(ZV_writeXml(value, collect, &sink), EINVAL);
        EXPECT_TRUE(sink.pieces.empty());
        EXPECT_EQ(log().allocations, allocations);
    }
    ZVDestroy(object);
}

TEST_F(XmlStream, RefusedAllocationsReportEnomemAndLeakNothing) {
    for (long depth : {1L, 100L, 5000L}) {
        ZV_value *value = zvtest::makeChain(depth);
        const std::string expected = xml(value);
        Collected sink;
        int status = 0;
        const long points = sweep(
            [&] {
                // Text from a refused attempt would otherwise stand in front of the next one's and
                // spoil the comparison.
                sink = Collected{};
                return (status = ZV_writeXml(value, collect, &sink)) == 0;
            },
            [&](bool succeeded) {
                EXPECT_TRUE(succeeded ? sink.text == expected : status == ENOMEM)
                    << "depth " << depth << ", status " << status;
            });
        EXPECT_GE(points, depth > 64 ? 2 : 1) << "buffer and deep stack both swept";
        ZVDestroy(value);
    }
}

TEST_F(XmlStream, FileGetsTheTextAndFailuresAreReported) {
    ZV_value *value = stringOf(std::string(100000, 'f') + "&");
    const std::string expected = xml(value);

    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ZV_writeXmlFile(value, file), 0);
    std::rewind(file);
    // One byte more than expected, so that fread would also show any surplus output; the resize
    // then cuts the string to what was really read.
    std::string written(expected.size() + 1, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    EXPECT_TRUE(written == expected);
    (void)std::fclose(file);

    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Every write to /dev/full fails with ENOSPC. The text is longer than one piece, so this
    // covers an error met while pieces are still being written.
    EXPECT_EQ(ZV_writeXmlFile(value, full), ENOSPC);
    (void)std::fclose(full);

    ZV_value *small = ZV_createNumber_int(1);  // fits the stream's buffer: fails at the flush
    full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // The text is just 20 bytes, so the error can surface only if ZV_writeXmlFile flushes the
    // stream before it returns.
    EXPECT_EQ(ZV_writeXmlFile(small, full), ENOSPC);
    (void)std::fclose(full);

    std::FILE *readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(ZV_writeXmlFile(value, readOnly), EBADF);
    (void)std::fclose(readOnly);
    ZVDestroy(small);
    ZVDestroy(value);
}

}  // namespace
