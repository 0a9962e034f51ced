// Reading the XML text form back: what is accepted and the tree it gives,
// what is refused and where, round trips, refused allocations and depth.
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "paged_hooks.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;

// Expected trees are given as text: a test parses its input with ZV_parseXmlStr, writes the tree
// out again and compares strings, so a change in the writer's form shows up here as well as a
// change in the reader. The fixture's log of blocks taken and released serves the tests on leaks,
// working memory and refused allocations, which set its counters themselves just before the read
// they measure. Each test destroys the trees it was given, since a block left alive would upset
// those checks. The cost of appending is tested apart from the fixture, with other memory hooks in
// a child process.
class XmlReader : public zvtest::QuietCountingHooks {
protected:
    // Reads input, writes the tree out again and destroys it.
    static std::string reread(const std::string &input, ZV_parseError *error = nullptr) {
        // The size is passed as it is, so an empty input would be taken as length 0, which means
        // reading up to the first zero byte; a std::string has one at its end, so that reads as
        // empty too.
        ZV_value *value = ZV_parseXmlStr(input.data(), input.size(), error);
        // The marker cannot be mistaken for a tree, whose text begins with '<'. The details of the
        // refusal stay in the caller's error, if it passed one.
        if (value == nullptr) {
            return "(refused)";
        }
        std::string text = xml(value);
        ZVDestroy(value);
        return text;
    }
};

// Where the two texts differ, the row shows what is not kept as it was written: the order of
// attributes, the quotes, an instance left out (written as 0), references and CDATA sections.
struct Accepted {
    std::string input;
    std::string written;  // the tree it gives, as ZV_toXmlStr writes it
};

TEST_F(XmlReader, AcceptsTheTextFormByTheRulesOfXml) {
    // This is exactly what the writer gives for such a tree, so it stands both as an input that
    // comes back unchanged and as the result of the rows that vary only the markup around the same
    // tree.
    const std::string item =
        "<array><item key='k' instance='0'><numeric>1</numeric></item></array>";
    // Some rows hang on one character. In instance='-&#52;2' the reference is the digit 4, so the
    // value is -42; twenty digits ending in 42 are accepted because the value counts and not the
    // length. In an attribute a literal tab or line end becomes a blank, with \r\n giving one
    // blank, while &#10; stays a line feed and is written as a reference again. In text &#13; is
    // written back as a reference, as a bare carriage return would be read as a line feed.
    const Accepted cases[] = {
        // values
        {"<numeric>42</numeric>", "<numeric>42</numeric>"},
        {"<numeric>-1.500000</numeric>", "<numeric>-1.500000</numeric>"},
        {"<numeric>007</numeric>", "<numeric>007</numeric>"},
        {"<numeric>nan</numeric>", "<numeric>nan</numeric>"},
        {"<numeric>-nan</numeric>", "<numeric>-nan</numeric>"},
        {"<numeric>-inf</numeric>", "<numeric>-inf</numeric>"},
        {"<numeric>1&#48;</numeric>", "<numeric>10</numeric>"},
        {"<string encoding=\"en_EN:utf-8\">wotrel</string>",
         "<string encoding=\"en_EN:utf-8\">wotrel</string>"},
        {"<string encoding='no colon'/>", "<string encoding=\"no colon\"></string>"},
        {"<array/>", "<array/>"},
        {"<array></array>", "<array/>"},
        {item, item},
        {"<array><item key='a' instance='-2147483648'><array/></item>"
         "<item instance='2147483647' key='b'><string encoding='e'>t</string></item></array>",
         "<array><item key='a' instance='-2147483648'><array/></item>"
         "<item key='b' instance='2147483647'><string encoding=\"e\">t</string></item></array>"},
        {"<array><item key='z' instance='00000000000000000042'><array/></item>"
         "<item key='r' instance='-&#52;2'><array/></item></array>",
         "<array><item key='z' instance='42'><array/></item>"
         "<item key='r' instance='-42'><array/></item></array>"},
        // markup rules
        {"<array ><item key = \"k\"\n\tinstance\t=\r\n'0' ><numeric >1</numeric ></item "
         "></array\n>",
         item},
        {"<array><item key='k'><numeric>1</numeric></item></array>", item},
        {"<?xml version=\"1.0\"?>" + item, item},
        {"<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n" + item, item},
        {"\xEF\xBB\xBF" + item, item},
        {"<!-- a - comment -->\n<?pi data?>" + item + "<!---->\n<?end?>\n", item},
        {"<array> <!--c--> <item key='k' instance='0'> <?p?> "
         "<numeric>1</numeric>\n</item>\r\n</array>",
         item},
        // references, CDATA, line ends, attribute normalisation
        {"<string encoding='&amp;&lt;&gt;&quot;&apos;'>&amp;&lt;&gt;&quot;&apos;</string>",
         "<string encoding=\"&amp;&lt;&gt;&quot;'\">&amp;&lt;&gt;\"'</string>"},
        {"<string encoding='l'>&#65;&#x41;&#x20AC;&#128512;&#13;&#9;</string>",
         "<string encoding=\"l\">AA\xE2\x82\xAC\xF0\x9F\x98\x80&#13;\t</string>"},
        {"<string encoding='l'><![CDATA[<a>&amp;]]]]></string>",
         "<string encoding=\"l\">&lt;a&gt;&amp;amp;]]</string>"},
        {"<string encoding='l'>a\r\nb\rc\n<![CDATA[d\r\ne]]></string>",
         "<string encoding=\"l\">a\nb\nc\nd\ne</string>"},
        {"<string encoding='a\tb\nc\r\nd\re&#10;f'>x</string>",
         "<string encoding=\"a b c d e&#10;f\">x</string>"},
        {"<string encoding='l'>a<!-- x -->b<?p q?>c</string>",
         "<string encoding=\"l\">abc</string>"},
        {"<string encoding='l'>]>]]&gt;</string>", "<string encoding=\"l\">]&gt;]]&gt;</string>"},
        // bytes kept as they are
        {"<string encoding='\x01\xff'>\x02\x80\xc3</string>",
         "<string encoding=\"\x01\xff\">\x02\x80\xc3</string>"},
        // items almost in the writer's form: read by the general rules
        {"<array><item key='k' instance='0'><string encoding=\"l&amp;\">a&lt;]b<!--c--></string>"
         "</item></array>",
         "<array><item key='k' instance='0'><string encoding=\"l&amp;\">a&lt;]b</string>"
         "</item></array>"},
        {"<array><item key='k' instance='0'><numeric>1</numeric> </item></array>", item},
        {"<array><item key='k' instance='0'><string encoding='l'>t</string></item></array>",
         "<array><item key='k' instance='0'><string encoding=\"l\">t</string></item></array>"},
    };
    for (const Accepted &c : cases) {
        // Zeroed for each row, so the message printed with a mismatch is empty when the input was
        // accepted but gave another tree.
        ZV_parseError error{};
        EXPECT_EQ(reread(c.input, &error), c.written) << c.input << "\n" << error.message;
    }
}

// Instances are read from the item structures themselves, then the array is changed at both ends,
// to show that a tree from the reader can be edited like one built by calls.
TEST_F(XmlReader, KeepsInstancesAndBuildsArraysThatAppendAndRemove) {
    const std::string input =
        "<array><item key='a' instance='7'><numeric>1</numeric></item>"
        "<item key='b' instance='-3'><numeric>2</numeric></item>"
        "<item key='c'><numeric>3</numeric></item></array>";
    ZV_value *array = ZV_parseXmlStr(input.c_str(), 0, nullptr);
    ASSERT_NE(array, nullptr);
    // An array's data points to its first item, and the items are linked through next in the order
    // of the input.
    const auto *first = static_cast<const ZV_item *>(array->data);
    EXPECT_EQ(first->instance, 7);
    EXPECT_EQ(first->next->instance, -3);
    // The third item has no instance attribute, which reads as 0.
    EXPECT_EQ(first->next->next->instance, 0);
    // The last item goes before anything is appended, so the new one has to be joined to 'b'. An
    // array that still took 'c' for its end would lose 'd' or write into a removed item.
    EXPECT_EQ(ZV_delItem(array, "c"), 0);
    append(array, "d", ZV_createNumber_int(4));
    // Removing the first item makes 'b' the head of the list; the text below then shows both ends
    // to be right.
    EXPECT_EQ(ZV_delItem(array, "a"), 0);
    EXPECT_EQ(xml(array),
              "<array><item key='b' instance='-3'><numeric>2</numeric></item>"
              "<item key='d' instance='0'><numeric>4</numeric></item></array>");
    ZVDestroy(array);
}

struct Refused {
    std::string input;
    std::string message;
    std::size_t offset;
    std::uint32_t line;
    std::uint32_t column;
};

TEST_F(XmlReader, RefusesEverythingElseSayingWhereAndWhy) {
    // The position depends on the kind of fault. A missing attribute is told at the '<' of its
    // tag, a bad instance at the first byte of its value (7 + 6 + 8 + 10 = 31 in those rows), and
    // an unclosed element at the end of the input. Faults such as ']]>' in text come both alone
    // and inside an item in the writer's form, since that form is read on a path of its own and
    // must give the same errors. The row with a zero byte passes its length, 21, because a string
    // built from the bare literal would end at that byte.
    const Refused cases[] = {
        {"", "no value in the input", 0, 1, 1},
        {"  <!-- only -->\n", "no value in the input", 16, 2, 1},
        {"<number>1</number>", "unknown element <number>", 0, 1, 1},
        {"<array><item key='k' instance='0'><numeric>1</numeric></array>",
         "expected </item>, found </array>", 54, 1, 55},
        {"<array>\n<numeric>1</numeric></array>", "expected <item> or </array>, found <numeric>", 8,
         2, 1},
        {"<item key='k'><numeric>1</numeric></item>",
         "expected <numeric>, <string> or <array>, found <item>", 0, 1, 1},
        {"</array>", "end tag </array> without its start tag", 0, 1, 1},
        {"<array>", "unclosed <array> at the end of the input", 7, 1, 8},
        {"<array><item key='k'>", "unclosed <item> at the end of the input", 21, 1, 22},
        {"<numeric>1", "unclosed <numeric> at the end of the input", 10, 1, 11},
        {"<numeric>1</numeric><numeric>2</numeric>", "content after the root value", 20, 1, 21},
        {"<numeric>1</numeric>x", "text after the root value", 20, 1, 21},
        {"x<numeric>1</numeric>", "text before the root value", 0, 1, 1},
        {"<array>x<item key='k'><array/></item></array>", "text between elements", 7, 1, 8},
        {"<array>&#9;</array>", "text between elements", 7, 1, 8},  // only literal blanks
        {"<array><item key='k'><array/><array/></item></array>", "second value in one <item>", 29,
         1, 30},
        {"<array><item key='k'></item></array>", "item 'k' holds no value", 21, 1, 22},
        {"<array><item key='obj' instance='0'/></array>",
         "item 'obj' has no value (an object cannot be read back)", 7, 1, 8},
        {"<numeric>1.</numeric>", "numeric text '1.' is not a number", 9, 1, 10},
        {"<array><item key='k' instance='0'><numeric>1e</numeric></item></array>",
         "numeric text '1e' is not a number", 43, 1, 44},
        {"<array><item key='k' instance='0'><numeric>1</numeric></array>",
         "expected </item>, found </array>", 54, 1, 55},
        {"<array><item key='k' instance='0'><string encoding=\"l\">a]]>b</string></item></array>",
         "']]>' in text", 56, 1, 57},
        {"<array><item key='k' instance='0'><string encoding=\"l\">t</string>",
         "unclosed <item> at the end of the input", 65, 1, 66},
        {"<numeric> 1</numeric>", "numeric text ' 1' is not a number", 9, 1, 10},
        {"<numeric>1e+</numeric>", "numeric text '1e+' is not a number", 9, 1, 10},
        {"<numeric/>", "numeric text '' is not a number", 10, 1, 11},
        {"<numeric x='1'>1</numeric>", "unknown attribute 'x' on <numeric>", 9, 1, 10},
        {"<string>t</string>", "missing attribute 'encoding' on <string>", 0, 1, 1},
        {"<string encoding='a' encoding='b'/>", "duplicate attribute 'encoding' on <string>", 21, 1,
         22},
        {"<array><item instance='1'><array/></item></array>", "missing attribute 'key' on <item>",
         7, 1, 8},
        {"<array><item key='k' instance='2147483648'><array/></item></array>",
         "instance out of the 32-bit range", 31, 1, 32},
        {"<array><item key='k' instance='-99999999999999999999'><array/></item></array>",
         "instance out of the 32-bit range", 31, 1, 32},
        {"<array><item key='k' instance='1&#48;000000000'><array/></item></array>",
         "instance out of the 32-bit range", 31, 1, 32},
        {"<array><item key='k' instance='+1'><array/></item></array>",
         "instance is not a 32-bit decimal number", 31, 1, 32},
        {"<array><item key='k'instance='1'><array/></item></array>",
         "expected blank before an attribute", 20, 1, 21},
        {"<string encoding='a<b'/>", "'<' in an attribute value", 19, 1, 20},
        {"<string encoding='l'>&nbsp;</string>", "unknown entity '&nbsp;'", 21, 1, 22},
        {"<string encoding='l'>&amp</string>", "malformed reference", 21, 1, 22},
        {"<string encoding='l'>&#0;</string>",
         "character reference to a code point XML does not allow", 21, 1, 22},
        {"<string encoding='l'>&#xD800;</string>",
         "character reference to a code point XML does not allow", 21, 1, 22},
        {"<string encoding='l'>&#x110000;</string>",
         "character reference to a code point XML does not allow", 21, 1, 22},
        {"<string encoding='l'>&#x;</string>", "malformed character reference", 21, 1, 22},
        {"<string encoding='l'>a]]>b</string>", "']]>' in text", 22, 1, 23},
        {"<string encoding='l'><b/></string>", "element <b> inside <string>", 21, 1, 22},
        {"<!-- a -- b --><array/>", "'--' inside a comment", 7, 1, 8},
        {"<!-- a ---><array/>", "'--' inside a comment", 7, 1, 8},
        {"<!DOCTYPE array [<!ENTITY e 'x'>]><array/>", "document type declarations are not read", 0,
         1, 1},
        {"<array/><?xml version='1.0'?>", "XML declaration not at the start of the input", 8, 1, 9},
        {"<?xml version='1.0' encoding='latin1'?><array/>",
         "unsupported encoding 'latin1': bytes are read as UTF-8", 30, 1, 31},
        {"<array></array >x", "text after the root value", 16, 1, 17},
        {"<array></arr>", "expected </array>, found </arr>", 7, 1, 8},
        {"<array/", "unexpected end of input in a start tag", 7, 1, 8},
        {"<string encoding='l'>a<?\xf1?>b</string>", "processing instruction without a target", 24,
         1, 25},
        {"<?0i x?><array/>", "processing instruction without a target", 2, 1, 3},
        {"<array/><?XmL x?>", "XML declaration not at the start of the input", 8, 1, 9},
        {std::string("<numeric>1\0</numeric>", 21), "zero byte in the input", 10, 1, 11},
    };
    for (const Refused &c : cases) {
        ZV_parseError error{};
        // Without this, the EINVAL left by the row before would satisfy the check even if this
        // refusal set nothing.
        errno = 0;
        // Many rows fail after part of the tree has been built. The count of live blocks must come
        // back to this number, which shows that the partial tree was released.
        const long live = static_cast<long>(log().live.size());
        EXPECT_EQ(ZV_parseXmlStr(c.input.data(), c.input.size(), &error), nullptr) << c.input;
        EXPECT_EQ(errno, EINVAL) << c.input;
        // The expected side is a std::string, so the characters are compared and not the
        // addresses.
        EXPECT_EQ(error.message, c.message) << c.input;
        EXPECT_EQ(error.offset, c.offset) << c.input;
        EXPECT_EQ(error.line, c.line) << c.input;
        EXPECT_EQ(error.column, c.column) << c.input;
        EXPECT_EQ(static_cast<long>(log().live.size()), live) << "leak for " << c.input;
    }
}

TEST_F(XmlReader, LengthZeroMeansUpToTheFirstZeroByteAndSuccessTouchesNothing) {
    ZV_parseError error{};
    // The message and errno are given values that no reader would set, so a write to either one
    // during a successful read would show.
    std::strcpy(error.message, "untouched");
    errno = 4242;
    // The array holds 20 bytes of document, a zero byte, 7 more bytes and the literal's own
    // terminator.
    const char text[] = "<numeric>5</numeric>\0garbage";
    ZV_value *value = ZV_parseXmlStr(text, 0, &error);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(errno, 4242);
    EXPECT_STREQ(error.message, "untouched");
    ZVDestroy(value);
    // Here the length is 28, without the terminator, so the zero byte at offset 20 is part of the
    // input and is refused. No error structure is passed: the refusal must then be told by errno
    // alone.
    EXPECT_EQ(ZV_parseXmlStr(text, sizeof text - 1, nullptr), nullptr) << "the zero byte counts";
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(XmlReader, ReadingMakesNoNotices) {
    std::vector<std::string> lines;
    // A lambda without captures converts to the plain function pointer that a hook is, so the
    // vector has to reach it through the context pointer.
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
    // The root's data is its first item, whose value is the string; that value's data holds the
    // text's length and its label.
    const auto *string =
        static_cast<const ZV_stringData *>(static_cast<ZV_item *>(value->data)->value->data);
    EXPECT_EQ(string->len, 3);
    // The label is the whole encoding attribute, colon included, not split into parts.
    EXPECT_STREQ(string->label, "x:y");
    ZVDestroy(value);
}

// Trees of every kind, with every byte value in keys, labels and texts.
std::vector<ZV_value *> roundTripTrees() {
    // Zero is left out because the strings are passed as C strings, which it would end. The
    // counter is an int: an unsigned char could never reach 256, and the loop would not stop.
    std::string everyByte;
    for (int c = 1; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    const std::string longText(100000, 'L');
    // The caller takes over each tree in the list and has to destroy it.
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
    // An empty key must still be written and read as a key, since an item without one is refused.
    append(mixed, "", ZV_createArray());
    ZV_value *inner = ZV_createArray();
    append(inner, "\xc3\xa9t\xc3\xa9", ZV_createNumber_fp(2.5F));
    // Two items share a key, so their order and their instances are all that tells them apart
    // after the round trip.
    append(inner, "same", ZV_createNumber_int(1));
    append(inner, "same", ZV_createNumber_int(2));
    append(mixed, "inner", inner);
    // Set directly in the first item, the one whose key holds every byte, so that a negative
    // instance makes the round trip as well.
    static_cast<ZV_item *>(mixed->data)->instance = -99;
    trees.push_back(mixed);
    // A million nested levels would exhaust the call stack of a reader, writer or destroyer that
    // used a call for each level.
    trees.push_back(zvtest::makeChain(1'000'000));
    return trees;
}

TEST_F(XmlReader, WriteReadWriteIsByteIdentical) {
    for (ZV_value *tree : roundTripTrees()) {
        ASSERT_NE(tree, nullptr);
        const std::string written = xml(tree);
        ZV_parseError error{};
        // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both texts in
        // full on a mismatch, and these run to megabytes; the first 200 bytes and the error's
        // position are shown instead.
        EXPECT_TRUE(reread(written, &error) == written) << written.substr(0, 200) << "\n"
                                                        << error.message << " at " << error.offset;
        ZVDestroy(tree);
    }
}

// Beyond the tree, reading takes only its stack of open elements: nothing
// at all for a flat array (the stack's first levels are on hand), O(depth)
// for a deep chain, and it releases nothing it took.
TEST_F(XmlReader, WorkingMemoryIsOneStackOfOpenElements) {
    // Items alternate between numbers and strings, all in the writer's form, and no more than
    // three elements are open at once: the array, an item and its value.
    std::string flat = "<array>";
    for (int i = 0; i < 10000; ++i) {
        flat += "<item key='k" + std::to_string(i) + "' instance='0'>" +
                (i % 2 == 0 ? "<numeric>" + std::to_string(i) + "</numeric>"
                            : "<string encoding=\"l\">t" + std::to_string(i) + "</string>") +
                "</item>";
    }
    flat += "</array>";
    constexpr long kDepth = 100000;
    // The extra memory allowed is bytesPerLevel times depth: 0 for the flat array, and 512 *
    // 100000 = 51,200,000 bytes for the chain.
    const struct {
        std::string text;
        std::size_t bytesPerLevel;
        long depth;
    } cases[] = {{flat, 0, 0}, {zvtest::chainText(kDepth), 512, kDepth}};
    for (const auto &c : cases) {
        const std::size_t before = log().liveBytes;
        const long allocations = log().allocations;
        const long releases = log().releases;
        // The peak is brought down to the present level first; otherwise the higher peak of an
        // earlier read or of building the inputs could be counted against this one.
        log().peakBytes = before;
        ZV_value *value = ZV_parseXmlStr(c.text.data(), c.text.size(), nullptr);
        ASSERT_NE(value, nullptr);
        const std::size_t tree = log().liveBytes - before;
        // What the read held at its highest, less what the tree still holds, is its working
        // memory. With 1000 bytes live before, a peak of 6000 and 5500 live after, the tree is
        // 4500 and the rest 500. The tree must therefore be measured before it is destroyed.
        EXPECT_LE(log().peakBytes - before - tree,
                  c.bytesPerLevel * static_cast<std::size_t>(c.depth));
        if (c.depth == 0) {
            EXPECT_EQ(log().releases, releases) << "a block taken and given back";
            // This compares with all live blocks, so it holds only if none was live before the
            // read; each case destroys its tree for that reason too.
            EXPECT_EQ(log().allocations - allocations, static_cast<long>(log().live.size()))
                << "every block taken is one of the tree's";
        }
        ZVDestroy(value);
    }
}

// The input is only read: on a read-only page, a write to it would fault.
TEST_F(XmlReader, OnlyReadsTheInput) {
    // The text has a reference and a \r\n, which both get shorter when read. A reader that decoded
    // them in place would write to the page just there.
    const std::string text =
        "<array><item key='k&amp;' instance='0'><string encoding='l'>a\r\nb</string></item>"
        "<item key='n'><numeric>1</numeric></item></array>";
    const long page = sysconf(_SC_PAGESIZE);
    void *block = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    // The copy has to come before mprotect, after which this write would fault as well. The
    // string's terminator is not copied, so the read below is given the length.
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

TEST_F(XmlReader, RefusedAllocationsLeaveNothingBehind) {
    // References in the instance, key, label and text, together with a CDATA section, keep this
    // input off the plain writer's form, so the blocks taken while decoding are refused in turn as
    // well.
    const std::string input =
        "<array><item key='n' instance='&#51;'><numeric>1.5</numeric></item>"
        "<item key='s&amp;'><string encoding='l&lt;'>t&gt;<![CDATA[x]]></string></item>"
        "<item key='a'><array><item key='e'><array/></item></array></item></array>";
    // A hundred arrays, each with an open item, leave 200 elements open when the number is
    // reached, so a refusal can strike with a long partial chain to release.
    std::string deep;
    for (int i = 0; i < 100; ++i) {
        deep += "<array><item key='d'>";
    }
    deep += "<numeric>7</numeric>";
    for (int i = 0; i < 100; ++i) {
        deep += "</item></array>";
    }
    // The writer's own form, which is read on a path of its own.
    const std::string written =
        "<array><item key='n' instance='0'><numeric>1</numeric></item>"
        "<item key='s' instance='0'><string encoding=\"en_EN:utf-8\">t</string></item></array>";
    for (const std::string &text : {input, deep, written}) {
        const std::string expected = reread(text);
        ASSERT_NE(expected, "(refused)");
        long points = 0;
        // Each round refuses one allocation later than the last, until a read gets through without
        // reaching the refused one. If a read takes 12 blocks, rounds 1 to 12 fail, round 13
        // succeeds and points ends at 12.
        for (long k = 1;; ++k) {
            // The count restarts for each round, so that k is counted from the start of this read
            // and not from the start of the test.
            log().allocations = 0;
            log().failed = 0;
            log().failAt = k;
            errno = 0;
            ZV_value *value = ZV_parseXmlStr(text.data(), text.size(), nullptr);
            // Refusals are switched off before anything else runs, or writing the tree out for the
            // comparison could meet the refusal meant for the read.
            log().failAt = 0;
            if (log().failed == 0) {
                ASSERT_NE(value, nullptr);
                EXPECT_EQ(xml(value), expected);
                ZVDestroy(value);
                break;
            }
            ++points;
            EXPECT_EQ(value, nullptr) << "refusal " << k;
            EXPECT_EQ(errno, ENOMEM) << "refusal " << k;
            // Nothing at all may be live here, so a block leaked in one round makes the later
            // rounds fail too; the first one reported is the one to look at.
            EXPECT_TRUE(log().live.empty()) << "leak after refusal " << k;
        }
        // A floor on the refusals guards the test itself: if the hooks no longer refused anything,
        // the first round would succeed and the loop would prove nothing.
        EXPECT_GE(points, 10);
    }
}

TEST(XmlReaderAppendCost, ReadArraysAppendWithoutWalking) {
    // EXPECT_EXIT runs the block in a child process, so the memory hooks installed there do not
    // reach the other tests. The child has to end by exiting with code 0: the last call must do
    // that itself, since returning from the block fails the test, and so does a death by signal,
    // as from touching an unreadable page.
    EXPECT_EXIT(
        {
            initZV(zvtest::pagedMalloc, zvtest::pagedRealloc, zvtest::pagedFree, nullptr, nullptr);
            ZV_setNoticeHook(nullptr, nullptr);
            ZV_value *array = ZV_parseXmlStr(
                "<array><item key='a'><array/></item><item key='b'><array/></item>"
                "<item key='c'><array/></item></array>",
                0, nullptr);
            if (array == nullptr) {
                // A code of its own keeps a failed parse apart from a fault while appending, and
                // _Exit ends the child without running the exit handlers inherited from the test
                // program.
                std::_Exit(2);
            }
            zvtest::appendWhileEarlierItemsAreUnreadable(array, 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
