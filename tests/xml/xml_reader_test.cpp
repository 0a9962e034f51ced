// Reading the XML text form back: what is accepted and the tree it gives,
// what is refused and where, round trips, refused allocations and depth.
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "paged_hooks.h"
#include "reader_cases.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;

class XmlReader : public zvtest::QuietCountingHooks {
protected:
    // Reads input, writes the tree out again and destroys it.
    static std::string reread(const std::string &input, ZV_parseError *error = nullptr) {
        ZV_value *value = ZV_parseXmlStr(input.data(), input.size(), error);
        if (value == nullptr) {
            return "(refused)";
        }
        std::string text = xml(value);
        ZVDestroy(value);
        return text;
    }
};

TEST_F(XmlReader, AcceptsTheTextFormByTheRulesOfXml) {
    for (const zvtest::Accepted &c : zvtest::acceptedDocuments()) {
        ZV_parseError error{};
        EXPECT_EQ(reread(c.input, &error), c.written) << c.input << "\n" << error.message;
    }
}

TEST_F(XmlReader, KeepsInstancesAndBuildsArraysThatAppendAndRemove) {
    const std::string input =
        "<array><item key='a' instance='7'><numeric>1</numeric></item>"
        "<item key='b' instance='-3'><numeric>2</numeric></item>"
        "<item key='c'><numeric>3</numeric></item></array>";
    ZV_value *array = ZV_parseXmlStr(input.c_str(), 0, nullptr);
    ASSERT_NE(array, nullptr);
    const auto *first = static_cast<const ZV_item *>(array->data);
    EXPECT_EQ(first->instance, 7);
    EXPECT_EQ(first->next->instance, -3);
    EXPECT_EQ(first->next->next->instance, 0);
    EXPECT_EQ(ZV_delItem(array, "c"), 0);
    append(array, "d", ZV_createNumber_int(4));
    EXPECT_EQ(ZV_delItem(array, "a"), 0);
    EXPECT_EQ(xml(array),
              "<array><item key='b' instance='-3'><numeric>2</numeric></item>"
              "<item key='d' instance='0'><numeric>4</numeric></item></array>");
    ZVDestroy(array);
}

TEST_F(XmlReader, RefusesEverythingElseSayingWhereAndWhy) {
    for (const zvtest::Refused &c : zvtest::refusedDocuments()) {
        ZV_parseError error{};
        errno = 0;
        const long live = static_cast<long>(log().live.size());
        EXPECT_EQ(ZV_parseXmlStr(c.input.data(), c.input.size(), &error), nullptr) << c.input;
        EXPECT_EQ(errno, EINVAL) << c.input;
        EXPECT_EQ(error.message, c.message) << c.input;
        EXPECT_EQ(error.offset, c.offset) << c.input;
        EXPECT_EQ(error.line, c.line) << c.input;
        EXPECT_EQ(error.column, c.column) << c.input;
        EXPECT_EQ(static_cast<long>(log().live.size()), live) << "leak for " << c.input;
    }
}

TEST_F(XmlReader, LengthZeroMeansUpToTheFirstZeroByteAndSuccessTouchesNothing) {
    ZV_parseError error{};
    std::strcpy(error.message, "untouched");
    errno = 4242;
    const char text[] = "<numeric>5</numeric>\0garbage";
    ZV_value *value = ZV_parseXmlStr(text, 0, &error);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(errno, 4242);
    EXPECT_STREQ(error.message, "untouched");
    ZVDestroy(value);
    EXPECT_EQ(ZV_parseXmlStr(text, sizeof text - 1, nullptr), nullptr) << "the zero byte counts";
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(XmlReader, ReadingMakesNoNotices) {
    std::vector<std::string> lines;
    ZV_setNoticeHook(
        [](void *context, const char *line, size_t length) {
            static_cast<std::vector<std::string> *>(context)->emplace_back(line, length);
        },
        &lines);
    ZV_value *value = ZV_parseXmlStr(
        "<array><item key='a'><string encoding='x:y'>one</string></item>"
        "<item key='b' instance='0'><string encoding=\"l\">two</string></item></array>",
        0, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{});
    const auto *string =
        static_cast<const ZV_stringData *>(static_cast<ZV_item *>(value->data)->value->data);
    EXPECT_EQ(string->len, 3);
    EXPECT_STREQ(string->label, "x:y");
    ZVDestroy(value);
}

// Trees of every kind, with every byte value in keys, labels and texts.
std::vector<ZV_value *> roundTripTrees() {
    std::string everyByte;
    for (int c = 1; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    const std::string longText(100000, 'L');
    std::vector<ZV_value *> trees = {
        ZV_createNumber_int(INT32_MIN),
        ZV_createNumber_dbl(-1e200),
        ZV_createNumber_dbl(std::numeric_limits<double>::quiet_NaN()),
        ZV_createString(everyByte.c_str(), everyByte.c_str(), everyByte.c_str(), 0),
        ZV_createString("", "", "", 0),
        ZV_createArray(),
    };
    ZV_value *mixed = ZV_createArray();
    append(mixed, everyByte.c_str(), ZV_createString(nullptr, nullptr, longText.c_str(), 0));
    append(mixed, "", ZV_createArray());
    ZV_value *inner = ZV_createArray();
    append(inner, "\xc3\xa9t\xc3\xa9", ZV_createNumber_fp(2.5F));
    append(inner, "same", ZV_createNumber_int(1));
    append(inner, "same", ZV_createNumber_int(2));
    append(mixed, "inner", inner);
    static_cast<ZV_item *>(mixed->data)->instance = -99;
    trees.push_back(mixed);
    trees.push_back(zvtest::makeChain(1'000'000));
    return trees;
}

TEST_F(XmlReader, WriteReadWriteIsByteIdentical) {
    for (ZV_value *tree : roundTripTrees()) {
        ASSERT_NE(tree, nullptr);
        const std::string written = xml(tree);
        ZV_parseError error{};
        EXPECT_TRUE(reread(written, &error) == written) << written.substr(0, 200) << "\n"
                                                        << error.message << " at " << error.offset;
        ZVDestroy(tree);
    }
}

// Beyond the tree, reading takes only its stack of open elements: nothing
// at all for a flat array (the stack's first levels are on hand), O(depth)
// for a deep chain, and it releases nothing it took.
TEST_F(XmlReader, WorkingMemoryIsOneStackOfOpenElements) {
    std::string flat = "<array>";
    for (int i = 0; i < 10000; ++i) {
        flat += "<item key='k" + std::to_string(i) + "' instance='0'>" +
                (i % 2 == 0 ? "<numeric>" + std::to_string(i) + "</numeric>"
                            : "<string encoding=\"l\">t" + std::to_string(i) + "</string>") +
                "</item>";
    }
    flat += "</array>";
    constexpr long kDepth = 100000;
    const struct {
        std::string text;
        std::size_t bytesPerLevel;
        long depth;
    } cases[] = {{flat, 0, 0}, {zvtest::chainText(kDepth), 512, kDepth}};
    for (const auto &c : cases) {
        const std::size_t before = log().liveBytes;
        const long allocations = log().allocations;
        const long releases = log().releases;
        log().peakBytes = before;
        ZV_value *value = ZV_parseXmlStr(c.text.data(), c.text.size(), nullptr);
        ASSERT_NE(value, nullptr);
        const std::size_t tree = log().liveBytes - before;
        EXPECT_LE(log().peakBytes - before - tree,
                  c.bytesPerLevel * static_cast<std::size_t>(c.depth));
        if (c.depth == 0) {
            EXPECT_EQ(log().releases, releases) << "a block taken and given back";
            EXPECT_EQ(log().allocations - allocations, static_cast<long>(log().live.size()))
                << "every block taken is one of the tree's";
        }
        ZVDestroy(value);
    }
}

// The input is only read: on a read-only page, a write to it would fault.
TEST_F(XmlReader, OnlyReadsTheInput) {
    const std::string text =
        "<array><item key='k&amp;' instance='0'><string encoding='l'>a\r\nb</string></item>"
        "<item key='n'><numeric>1</numeric></item></array>";
    const long page = sysconf(_SC_PAGESIZE);
    void *block = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memcpy(block, text.data(), text.size());
    ASSERT_EQ(mprotect(block, static_cast<std::size_t>(page), PROT_READ), 0);
    ZV_value *value = ZV_parseXmlStr(static_cast<const char *>(block), text.size(), nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(xml(value),
              "<array><item key='k&amp;' instance='0'><string encoding=\"l\">a\nb</string></item>"
              "<item key='n' instance='0'><numeric>1</numeric></item></array>");
    ZVDestroy(value);
    munmap(block, static_cast<std::size_t>(page));
}

// Records are carved from chunks (512 bytes, doubling): each input needs
// several, so that a refused chunk comes with a partial tree in the others.
TEST_F(XmlReader, RefusedAllocationsLeaveNothingBehind) {
    std::string input = "<array>";
    for (int i = 0; i < 40; ++i) {
        input +=
            "<item key='n' instance='&#51;'><numeric>1.5</numeric></item>"
            "<item key='s&amp;'><string encoding='l&lt;'>t&gt;<![CDATA[x]]></string></item>"
            "<item key='a'><array><item key='e'><array/></item></array></item>";
    }
    input += "</array>";
    std::string deep;
    for (int i = 0; i < 100; ++i) {
        deep += "<array><item key='d'>";
    }
    deep += "<numeric>7</numeric>";
    for (int i = 0; i < 100; ++i) {
        deep += "</item></array>";
    }
    // The writer's own form, which is read on a path of its own.
    std::string written = "<array>";
    for (int i = 0; i < 40; ++i) {
        written +=
            "<item key='n' instance='0'><numeric>1</numeric></item>"
            "<item key='s' instance='0'><string encoding=\"en_EN:utf-8\">t</string></item>";
    }
    written += "</array>";
    // The blocks each takes, every one refused in turn: the decoded input
    // 5 chunks and the token layer's scratch block; the deep one 4 chunks
    // and the frame stack, taken from the heap past 32 levels and grown
    // once; the written form 4 chunks.
    const std::pair<std::string, long> texts[] = {{input, 6}, {deep, 6}, {written, 4}};
    for (const auto &entry : texts) {
        const std::string &text = entry.first;  // a lambda cannot capture a structured binding
        const long blocks = entry.second;
        const std::string expected = reread(text);
        ASSERT_NE(expected, "(refused)");
        ZV_value *value = nullptr;
        std::size_t held = 0;
        const long points = sweep(
            [&] {
                errno = 0;
                return (value = ZV_parseXmlStr(text.data(), text.size(), nullptr)) != nullptr;
            },
            [&](bool succeeded) {
                if (succeeded) {
                    held = log().live.size();
                    EXPECT_EQ(xml(value), expected);
                    ZVDestroy(value);
                } else {
                    EXPECT_EQ(errno, ENOMEM);
                }
            });
        EXPECT_EQ(points, blocks);
        EXPECT_GE(held, 4U) << "a tree in several chunks";
    }
}

TEST(XmlReaderAppendCost, ReadArraysAppendWithoutWalking) {
    EXPECT_EXIT(
        {
            initZV(zvtest::pagedMalloc, zvtest::pagedRealloc, zvtest::pagedFree, nullptr, nullptr);
            ZV_setNoticeHook(nullptr, nullptr);
            // Keys long enough that the items spread over several chunks:
            // the first ones in chunks that hold neither the array nor the
            // last item, made unreadable.
            std::string text = "<array>";
            for (char key = 'a'; key < 'i'; ++key) {
                text += "<item key='" + std::string(450, key) + "'><array/></item>";
            }
            text += "</array>";
            ZV_value *array = ZV_parseXmlStr(text.c_str(), 0, nullptr);
            if (array == nullptr || zvtest::pagedSizes().size() < 4) {
                std::_Exit(2);
            }
            zvtest::appendWhileEarlierItemsAreUnreadable(array, 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
