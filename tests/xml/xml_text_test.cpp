// The XML text form: formats, escaping, completeness, cost and depth.
#include <cmath>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "counting_hooks_fixture.h"
#include "reference_escape.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;
using zvtest::CountingHooks;

// Pins the exact text that ZV_toXmlStr gives for each kind of value, then its escaping, its
// allocation count and its behaviour on deep trees, and reads one result back with libxml2. Most
// tests build a tree and hand it to expectXml, which compares and then destroys it, so the tree
// must not be used afterwards. Tests that need the raw text call ZV_toXmlStr and give the block
// back through releaseText. The last test stands apart from the fixture and checks what
// ZV_fromXmlStr changes in libxml2's per-thread defaults.
class XmlText : public CountingHooks {
protected:
    // Serialises, checks the text, and destroys the value.
    static void expectXml(ZV_value *value, const std::string &expected) {
        // Leaves only this helper when it fails; the calling test goes on with its next check.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(xml(value), expected);
        ZVDestroy(value);
    }
};

TEST_F(XmlText, LeafFormats) {
    expectXml(ZV_createNumber_int(42), "<numeric>42</numeric>");
    // Doubles are written with six decimals, as by %f, whereas the integer above has no decimal
    // point.
    expectXml(ZV_createNumber_dbl(1.5), "<numeric>1.500000</numeric>");
    expectXml(ZV_createString(nullptr, nullptr, "wotrel", 6),
              "<string encoding=\"en_EN:utf-8\">wotrel</string>");
    // The given length of 5 takes in the zero byte, yet the text form ends in front of it: "cd" is
    // not written.
    expectXml(ZV_createString(nullptr, nullptr, "ab\0cd", 5),
              "<string encoding=\"en_EN:utf-8\">ab</string>");
    expectXml(ZV_createString("", "x", "", 0), "<string encoding=\":x\"></string>");
    expectXml(ZV_createArray(), "<array/>");
}

TEST_F(XmlText, NoTextForObjectsAndUnknownTags) {
    // The first tag after the known range 0..3.
    ZV_value stray{4, nullptr};
    EXPECT_EQ(ZV_toXmlStr(&stray), nullptr);
    void *owned = zvtest::countingMalloc(1);
    ZV_value *object = ZV_createObject(&owned, sizeof owned);
    // Sampled after the object has been made, so its own blocks do not count against the
    // serialiser.
    const long allocations = log().allocations;
    EXPECT_EQ(ZV_toXmlStr(object), nullptr);
    EXPECT_EQ(log().allocations, allocations) << "nothing is allocated for no text";
    ZVDestroy(object);
}

TEST_F(XmlText, ArraysInOrderAndNested) {
    ZV_value *root = ZV_createArray();
    append(root, "first", ZV_createNumber_int(1));
    ZV_value *inner = ZV_createArray();
    append(inner, "s", ZV_createString("fr", "latin-1", "oui", 0));
    append(inner, "empty", ZV_createArray());
    append(root, "inner", inner);
    // Follows the nested array, so the writer has to return to the outer list and carry on there.
    // 0.25 is exact in a float and prints without rounding.
    append(root, "last", ZV_createNumber_fp(0.25F));
    expectXml(root,
              "<array>"
              "<item key='first' instance='0'><numeric>1</numeric></item>"
              "<item key='inner' instance='0'><array>"
              "<item key='s' instance='0'><string encoding=\"fr:latin-1\">oui</string></item>"
              "<item key='empty' instance='0'><array/></item>"
              "</array></item>"
              "<item key='last' instance='0'><numeric>0.250000</numeric></item>"
              "</array>");
}

TEST_F(XmlText, ItemsWithoutTextFormAreEmptyElements) {
    void *owned = zvtest::countingMalloc(8);
    ZV_value *root = ZV_createArray();
    append(root, "obj", ZV_createObject(&owned, sizeof owned));
    append(root, "n", ZV_createNumber_int(5));
    // An array's data points to its first item, here "obj". Its instance is set directly because
    // the items built here start at 0; the negative value shows that the number is written signed.
    auto *odd = static_cast<ZV_item *>(root->data);
    odd->instance = -3;
    expectXml(root,
              "<array><item key='obj' instance='-3'/>"
              "<item key='n' instance='0'><numeric>5</numeric></item></array>");

    // A tag outside 0..3, planted through the public fields.
    ZV_value *tagged = ZV_createArray();
    append(tagged, "a<b", ZV_createNumber_int(0));
    ZV_value *leaf = static_cast<ZV_item *>(tagged->data)->value;
    leaf->type = 9;
    EXPECT_EQ(xml(tagged), "<array><item key='a&lt;b' instance='0'/></array>");
    // The tag is put back so that ZVDestroy meets the numeric that was created.
    leaf->type = ZV_NUMERIC;
    ZVDestroy(tagged);
}

TEST_F(XmlText, MarkupIsEscapedPerContext) {
    ZV_value *root = ZV_createArray();
    // Keys stand in single quotes and labels in double quotes, so each escapes only its own quote.
    // Both write tab, line feed and carriage return as character references, since a parser turns
    // the raw ones in an attribute into spaces. In text only the carriage return needs this,
    // because a parser would read a raw one as a line feed.
    append(root, "a'b\"c<&>\t\n\r", ZV_createString("l'\"<&>", "\t\n\r", "t'\"<&>\t\n\r", 0));
    expectXml(root,
              "<array><item key='a&apos;b\"c&lt;&amp;&gt;&#9;&#10;&#13;' instance='0'>"
              "<string encoding=\"l'&quot;&lt;&amp;&gt;:&#9;&#10;&#13;\">"
              "t'\"&lt;&amp;&gt;\t\n&#13;</string></item></array>");
}

// Each escaped byte of each context right after a run, the runs ending at
// every position around the end of the first buffer (256 bytes for an array)
// and beyond it, behind escapes that make the buffer grow: the room checked
// before the run must hold the longest replacement too.
TEST_F(XmlText, EscapeAfterARunAtEveryPositionAroundTheBufferEnd) {
    std::vector<std::size_t> runs = {1000, 5000};
    // A key or label starts at offset 18, so with no prefix the closing escape begins at 18 + run:
    // from 218 to 318, and exactly at 256 when run is 238. Together with the 18 context and byte
    // pairs and three prefixes, the 103 runs make 5,562 texts.
    for (std::size_t run = 200; run <= 300; ++run) {
        runs.push_back(run);
    }
    struct Context {
        char quote;  // ' for keys, " for labels, 0 for texts
        std::string escapes;
    };
    const Context contexts[] = {{'\'', "&<>'\t\n\r"}, {'"', "&<>\"\t\n\r"}, {0, "&<>\r"}};
    for (const Context &context : contexts) {
        for (char escape : context.escapes) {
            for (std::size_t prefix : {0UL, 100UL, 400UL}) {
                for (std::size_t run : runs) {
                    const std::string raw =
                        std::string(prefix, escape) + std::string(run, 'a') + escape;
                    const bool isKey = context.quote == '\'';
                    const bool isLabel = context.quote == '"';
                    // raw goes into one place only, and the other parts stay one letter long, so
                    // the position of the escape depends on prefix and run alone. The length 0 has
                    // the string measured up to its terminator; raw contains no zero byte.
                    ZV_value *string = ZV_createString(isLabel ? raw.c_str() : "l", "e",
                                                       isKey || isLabel ? "t" : raw.c_str(), 0);
                    const std::string element =
                        "<string encoding=\"" + (isLabel ? zvtest::escape(raw, '"') : "l") +
                        ":e\">" + (isKey || isLabel ? "t" : zvtest::escape(raw, 0)) + "</string>";
                    // Labels and texts are tested with the string as the root; a key needs an
                    // array around it.
                    if (!isKey) {
                        expectXml(string, element);
                        continue;
                    }
                    ZV_value *root = ZV_createArray();
                    append(root, raw.c_str(), string);
                    expectXml(root, "<array><item key='" + zvtest::escape(raw, '\'') +
                                        "' instance='0'>" + element + "</item></array>");
                }
            }
        }
    }
}

// Every printable ASCII byte, the three blanks XML keeps, and UTF-8.
std::string awkwardBytes() {
    std::string bytes = "\t\n\r";
    for (int c = 0x20; c < 0x7f; ++c) {
        bytes += static_cast<char>(c);
    }
    // The bytes begin and end in blanks, so trimming or blank normalisation at either end would
    // show in the comparison.
    return bytes + "\xc3\xa9\xe2\x82\xac  \r\n";
}

// xmlGetProp returns a copy that the caller must free, or null when the attribute is missing.
// "(none)" then makes the comparison fail with a readable message.
std::string attribute(xmlNode *node, const char *name) {
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string text = value != nullptr ? reinterpret_cast<char *>(value) : "(none)";
    xmlFree(value);
    return text;
}

// The content comes with its references already resolved, in a block that the caller must free.
std::string content(xmlNode *node) {
    xmlChar *value = xmlNodeGetContent(node);
    std::string text = reinterpret_cast<char *>(value);
    xmlFree(value);
    return text;
}

TEST_F(XmlText, OutputParsesBackToTheOriginalBytes) {
    const std::string bytes = awkwardBytes();
    // The extra letters keep the blanks off the outer ends of the label and put them next to the
    // colon that joins its halves.
    const std::string lang = "l" + bytes;
    const std::string encoding = bytes + "e";
    ZV_value *root = ZV_createArray();
    append(root, bytes.c_str(),
           ZV_createString(lang.c_str(), encoding.c_str(), bytes.c_str(),
                           static_cast<int32_t>(bytes.size())));
    const std::string text = xml(root);
    ZVDestroy(root);

    xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "out.xml", nullptr,
                                XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << text;
    xmlNode *array = xmlDocGetRootElement(doc);
    // The writer puts no blanks between elements, so the first child is the item itself and not a
    // text node.
    xmlNode *item = array->children;
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(item->name), "item");
    EXPECT_EQ(attribute(item, "key"), bytes);
    EXPECT_EQ(attribute(item, "instance"), "0");
    xmlNode *string = item->children;
    // The label is compared as a whole because both halves contain colons of their own, so it
    // could not be split again at the right one.
    EXPECT_EQ(attribute(string, "encoding"), lang + ":" + encoding);
    EXPECT_EQ(content(string), bytes);
    xmlFreeDoc(doc);
}

TEST_F(XmlText, LongNamesAndNumbersAreWrittenWhole) {
    const std::string label(1000, 'L');
    const std::string key(5000, 'k');
    const std::string text(3000, 't');
    ZV_value *root = ZV_createArray();
    append(root, key.c_str(), ZV_createString(label.c_str(), "", text.c_str(), 0));
    append(root, "big", ZV_createNumber_dbl(1e200));
    // %f writes 1e200 with about 200 digits before the point, so a short fixed number buffer in
    // the serialiser would cut it.
    char number[400];
    (void)std::snprintf(number, sizeof number, "%f", 1e200);
    expectXml(root, "<array><item key='" + key + "' instance='0'><string encoding=\"" + label +
                        ":\">" + text + "</string></item><item key='big' instance='0'><numeric>" +
                        number + "</numeric></item></array>");
}

TEST_F(XmlText, SerialisingOnlyReadsTheTree) {
    ZV_value *root = ZV_createArray();
    append(root, "a", ZV_createNumber_int(1));
    const std::string once = xml(root);
    EXPECT_EQ(xml(root), once);
    // The single item must still end its list: a writer that used the next pointers to find its
    // way back up would leave a trace here.
    EXPECT_EQ(static_cast<ZV_item *>(root->data)->next, nullptr);
    ZVDestroy(root);
}

// A tree of `levels` arrays below the root with `fanOut` items each, mixed leaves.
ZV_value *makeWideTree(int levels, int fanOut) {
    ZV_value *array = ZV_createArray();
    for (int i = 0; i < fanOut; ++i) {
        const std::string key = "k" + std::to_string(i);
        // levels counts down to 1, where the leaves sit: numbers at even positions, strings that
        // need escaping at odd ones. The root's level is included, so makeWideTree(4, 12) has 12 *
        // 12 * 12 * 12 = 20,736 leaves. Each child belongs to its array once appended, and
        // destroying the root frees them all.
        ZV_value *child = levels > 1   ? makeWideTree(levels - 1, fanOut)
                          : i % 2 == 0 ? ZV_createNumber_int(i)
                                       : ZV_createString(nullptr, nullptr, "v&<", 0);
        append(array, key.c_str(), child);
    }
    return array;
}

TEST_F(XmlText, LargeTreeCostsLogarithmicallyManyAllocations) {
    ZV_value *root = makeWideTree(4, 12);  // 20,736 leaves
    const long allocations = log().allocations;
    const std::size_t liveBlocks = log().live.size();
    char *text = ZV_toXmlStr(root);
    ASSERT_NE(text, nullptr);
    const double bytes = static_cast<double>(std::strlen(text) + 1);
    EXPECT_GT(bytes, 1e6);
    // Holds for a buffer that doubles: for a million bytes log2 is about 20, which allows some 22
    // allocations. Growth by a fixed amount or a block for each item would soon exceed that.
    EXPECT_LE(static_cast<double>(log().allocations - allocations), 2 + std::log2(bytes));
    EXPECT_EQ(log().live.size(), liveBlocks + 1) << "the text is the only block left";
    EXPECT_EQ(log().live.at(text), static_cast<std::size_t>(bytes)) << "trimmed to its length";
    releaseText(text);
    ZVDestroy(root);
}

TEST_F(XmlText, ChainOfAMillionArraysSerialisesWithoutRecursion) {
    constexpr long kDepth = 1'000'000;
    ZV_value *root = zvtest::makeChain(kDepth);
    ASSERT_NE(root, nullptr);
    const long allocations = log().allocations;
    char *text = ZV_toXmlStr(root);
    ASSERT_NE(text, nullptr);
    const double bytes = static_cast<double>(std::strlen(text) + 1);
    // Counts every allocation of the call, so whatever keeps track of the million open arrays has
    // to grow geometrically too.
    EXPECT_LE(static_cast<double>(log().allocations - allocations), 2 + std::log2(bytes));
    // A plain truth check, so that a failure does not print megabytes of text.
    EXPECT_TRUE(text == zvtest::chainText(kDepth));
    releaseText(text);
    ZVDestroy(root);
}

// libxml2 keeps these defaults per thread: the setup changes them for the
// calling thread only, as the header says. Both threads stay alive until the
// other has looked, so libxml2 cannot take one for the other (it tells
// threads apart by their pthread id, which a finished thread hands on).
TEST(XmlParserSetup, LineNumbersOnAndBlanksDroppedForTheCallingThreadOnly) {
    std::latch changed(1);
    std::latch looked(1);
    std::thread caller([&] {
        xmlIndentTreeOutput = 0;
        ZV_fromXmlStr();
        // These libxml2 calls set a default and return the previous one. Passing the value that is
        // expected reads the setting without changing it.
        EXPECT_EQ(xmlLineNumbersDefault(1), 1);
        EXPECT_EQ(xmlKeepBlanksDefault(0), 0);
        EXPECT_EQ(xmlIndentTreeOutput, 1);
        changed.count_down();
        // Keeps this thread alive until the other has checked its own defaults.
        looked.wait();
    });
    std::thread other([&] {
        // Looks only after the change has been made; earlier, the untouched defaults would prove
        // nothing.
        changed.wait();
        EXPECT_EQ(xmlLineNumbersDefault(0), 0);
        EXPECT_EQ(xmlKeepBlanksDefault(1), 1);
        looked.count_down();
    });
    // Both threads use the latches by reference, so they must end before the latches go out of
    // scope.
    caller.join();
    other.join();
}

}  // namespace
