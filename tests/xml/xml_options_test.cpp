// Writer options: the compact form unchanged, the indented form exactly,
// checked output that any XML reader accepts, and the options refused.
#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

using zvtest::append;

// The tests hand a tree to with() for the text or to streamed() for the hook form and compare
// strings; a refusal is a string too, so one EXPECT_EQ serves both outcomes. Options go by value,
// which lets a call spell them as {indent, flags}.
class WriterOptions : public zvtest::QuietCountingHooks {
protected:
    // The text with options, through ZV_toXmlStrWith; "(errno N)" when refused.
    static std::string with(const ZV_value *value, ZV_writeOptions options) {
        // Cleared first so that N in the refusal string comes from this call and not from an
        // earlier one.
        errno = 0;
        char *text = ZV_toXmlStrWith(value, &options);
        if (text == nullptr) {
            return "(errno " + std::to_string(errno) + ")";
        }
        std::string copy = text;
        releaseText(text);
        return copy;
    }

    // The same through the streaming writer, in pieces joined again.
    static std::string streamed(const ZV_value *value, ZV_writeOptions options, int *status) {
        // Returned even when the writer fails, so a caller must look at status to tell a whole
        // document from a part.
        std::string joined;
        *status = ZV_writeXmlWith(
            value, &options,
            [](void *context, const char *bytes, size_t length) {
                static_cast<std::string *>(context)->append(bytes, length);
                return 0;
            },
            &joined);
        return joined;
    }

    // The string gets null for both names and 0 for its length; the exact test below shows what
    // that gives: the label en_EN:utf-8 and the text up to its zero byte. The caller destroys the
    // tree.
    static ZV_value *configuration() {
        ZV_value *root = ZV_createArray();
        append(root, "port", ZV_createNumber_int(80));
        ZV_value *db = ZV_createArray();
        append(db, "host", ZV_createString(nullptr, nullptr, "h", 0));
        append(root, "db", db);
        return root;
    }
};

TEST_F(WriterOptions, NoOptionsWriteTheCompactBytes) {
    ZV_value *tree = configuration();
    const std::string compact = xml(tree);
    EXPECT_EQ(with(tree, {0, 0}), compact);
    char *text = ZV_toXmlStrWith(tree, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), compact);
    releaseText(text);
    int status = -1;
    EXPECT_EQ(streamed(tree, {0, 0}, &status), compact);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ZV_writeXmlWith(
                  tree, nullptr, [](void *, const char *, size_t) { return 0; }, nullptr),
              0);
    ZVDestroy(tree);
}

TEST_F(WriterOptions, IndentedFormIsExact) {
    ZV_value *tree = configuration();
    // Arrays and items both count as levels: the db item is at level 1 (2 blanks), its array at 2
    // (4 blanks) and the host item at 3 (6 blanks). An item holding a number or a string stays on
    // one line.
    const char *expected =
        "<array>\n"
        "  <item key='port' instance='0'><numeric>80</numeric></item>\n"
        "  <item key='db' instance='0'>\n"
        "    <array>\n"
        "      <item key='host' instance='0'><string encoding=\"en_EN:utf-8\">h</string></item>\n"
        "    </array>\n"
        "  </item>\n"
        "</array>\n";
    EXPECT_EQ(with(tree, {2, 0}), expected);
    int status = -1;
    EXPECT_EQ(streamed(tree, {2, ZV_WRITE_CHECKED}, &status), expected);
    EXPECT_EQ(status, 0);
    ZVDestroy(tree);

    ZV_value *number = ZV_createNumber_int(5);
    EXPECT_EQ(with(number, {4, 0}), "<numeric>5</numeric>\n");
    ZVDestroy(number);
    ZV_value *empty = ZV_createArray();
    EXPECT_EQ(with(empty, {4, 0}), "<array/>\n");
    ZV_value *text = ZV_createString(nullptr, nullptr, "a\nb", 0);
    EXPECT_EQ(with(text, {1, 0}), "<string encoding=\"en_EN:utf-8\">a\nb</string>\n")
        << "text bytes stay as they are";
    ZVDestroy(text);
    void *owned = zvtest::countingMalloc(4);
    append(empty, "e", ZV_createArray());
    append(empty, "o", ZV_createObject(&owned, sizeof owned));
    // An empty array still takes a line of its own at level 2, while an object leaves its item
    // without content.
    EXPECT_EQ(with(empty, {1, 0}),
              "<array>\n"
              " <item key='e' instance='0'>\n"
              "  <array/>\n"
              " </item>\n"
              " <item key='o' instance='0'/>\n"
              "</array>\n");
    ZVDestroy(empty);
}

// Blanks between tags must vanish on reading while those inside a string must survive; the string
// s, with a line feed and two trailing blanks, would show either mistake.
TEST_F(WriterOptions, IndentedTextReadsBackToAnEqualTree) {
    ZV_value *tree = configuration();
    ZV_value *inner = ZV_createArray();
    append(inner, "deep", zvtest::makeChain(5));
    append(inner, "s", ZV_createString("l", "e", "x\ny  ", 0));
    append(tree, "inner", inner);
    for (std::uint32_t indent = 1; indent <= 16; ++indent) {
        const std::string text = with(tree, {indent, 0});
        ZV_value *read = ZV_parseXmlStr(text.data(), text.size(), nullptr);
        ASSERT_NE(read, nullptr) << text;
        EXPECT_EQ(ZV_equals(tree, read), 1) << text;
        ZVDestroy(read);
    }
    ZVDestroy(tree);
    // A link adds an array level and an item level, so in a chain of 1000 the innermost item is at
    // level 2 * 999 + 1 = 1999.
    ZV_value *chain = zvtest::makeChain(1000);
    const std::string text = with(chain, {3, 0});
    const std::string compact = with(chain, {0, 0});
    // Indentation stops growing at this depth: 3 blanks a level for 32 levels make 96, however
    // deep the line.
    const std::string deepest(std::size_t{3} * ZV_INDENT_LEVELS, ' ');
    EXPECT_NE(text.find("\n" + deepest + "<item key='d' instance='0'><numeric>7"),
              std::string::npos)
        << "the innermost item, at level 1999, indented as level 32";
    EXPECT_NE(text.find("\n" + deepest.substr(3) + "<item key='d'"), std::string::npos)
        << "level 31 is indented as itself";
    EXPECT_EQ(text.find("\n" + deepest + " "), std::string::npos) << "no line is deeper";
    // A link is 49 bytes in compact form and gains at most 4 * (96 + 1) = 388 bytes of blanks and
    // line feeds, together 437 and under ten times 49. Without the cap the size would grow with
    // the square of the depth.
    EXPECT_LT(text.size(), 10 * compact.size())
        << "linear in the depth: 4 lines of 96 blanks a level";
    ZV_value *read = ZV_parseXmlStr(text.data(), text.size(), nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ZV_equals(chain, read), 1);
    ZVDestroy(read);
    ZVDestroy(chain);
}

TEST_F(WriterOptions, BadOptionsAndRootsAreRefused) {
    ZV_value *tree = configuration();
    // 17 is one past the largest indent. The strings hold errno as a number, 22 for EINVAL, so
    // these comparisons depend on Linux numbering.
    EXPECT_EQ(with(tree, {17, 0}), "(errno 22)");
    EXPECT_EQ(with(tree, {0, 2}), "(errno 22)");
    EXPECT_EQ(with(tree, {2, ZV_WRITE_CHECKED | 4}), "(errno 22)");
    int status = 0;
    // The empty string shows that the options are looked at before the hook gets a first byte.
    EXPECT_EQ(streamed(tree, {17, 0}, &status), "");
    EXPECT_EQ(status, EINVAL);
    void *owned = zvtest::countingMalloc(4);
    ZV_value *object = ZV_createObject(&owned, sizeof owned);
    // An object writes no element, so as a root it would give no document; inside an item it is
    // accepted.
    EXPECT_EQ(with(object, {2, 0}), "(errno 22)");
    ZVDestroy(object);
    ZVDestroy(tree);
}

TEST_F(WriterOptions, CheckedOutputRefusesWhatIsNoXmlCharacter) {
    // A text with a zero byte needs its length given: 4 + 1 + 10 = 15. Key and label go through
    // c_str() and would end at such a byte, so they are tried with other bad bytes.
    const struct {
        std::string key, label, text;
        int status;
    } cases[] = {
        {"k", "l", "plain \t\n\r text, caf\xC3\xA9, \xE2\x82\xAC, \xF0\x9F\x98\x80", 0},
        {"k", "l", "\x7F is allowed", 0},
        {"k", "l", std::string("zero\0within len", 15), EILSEQ},
        {"k", "l", "\x01", EILSEQ},
        {"k", "l", "\xC3", EILSEQ},              // cut short
        {"k", "l", "\xC0\x80", EILSEQ},          // overlong
        {"k", "l", "\xE0\x80\xAF", EILSEQ},      // overlong
        {"k", "l", "\xED\xA0\x80", EILSEQ},      // surrogate
        {"k", "l", "\xEF\xBF\xBE", EILSEQ},      // U+FFFE
        {"k", "l", "\xF4\x90\x80\x80", EILSEQ},  // beyond U+10FFFF
        {"k", "l", "\xFF", EILSEQ},
        {"k\x1F", "l", "t", EILSEQ},
        {"k", "l\xFE", "t", EILSEQ},
    };
    for (const auto &c : cases) {
        ZV_value *root = ZV_createArray();
        append(root, c.key.c_str(),
               ZV_createString(c.label.c_str(), "", c.text.data(),
                               static_cast<int32_t>(c.text.size())));
        const std::string unchecked = with(root, {0, 0});
        EXPECT_EQ(unchecked.rfind("<array>", 0), 0U) << "unchecked writes anything";
        const std::string checked = with(root, {0, ZV_WRITE_CHECKED});
        // Turns the comparison into a status: equal text counts as 0, a difference as EILSEQ. The
        // exact refusal string is pinned just below.
        EXPECT_EQ(checked == unchecked ? 0 : EILSEQ, c.status) << c.text;
        if (c.status != 0) {
            EXPECT_EQ(checked, "(errno 84)");
        }
        int status = -1;
        (void)streamed(root, {2, ZV_WRITE_CHECKED}, &status);
        EXPECT_EQ(status, c.status) << c.text;
        ZVDestroy(root);
    }
    std::size_t offset = 0;
    // Three ASCII bytes and the two of é come before the surrogate, so its sequence starts at 5.
    // The offset is that of the sequence's first byte, not of the second byte that shows it to be
    // wrong.
    EXPECT_EQ(ZV_checkXmlText("ok \xC3\xA9\xED\xA0\x80", 8, &offset), EILSEQ);
    EXPECT_EQ(offset, 5U);
    EXPECT_EQ(ZV_checkXmlText("ok", 2, nullptr), 0);
}

// ZV_checkTree says where the checked writer stops: the part, the item, the
// offset and byte, and the keys down to it.
TEST_F(WriterOptions, CheckTreeSaysWhereACheckedWriteStops) {
    ZV_value *root = ZV_createArray();
    append(root, "ok", ZV_createString("l", "e", "fine", 0));
    ZV_value *db = ZV_createArray();
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape.
    append(db, "host",
           ZV_createString("l", "e",
                           "a\xFF"
                           "b",
                           0));
    append(root, "db", db);
    ZV_checkFault fault{};
    EXPECT_EQ(ZV_checkTree(root, &fault), EILSEQ);
    EXPECT_EQ(fault.part, static_cast<uint32_t>(ZV_PART_TEXT));
    EXPECT_STREQ(fault.path, "db/host");
    EXPECT_EQ(fault.item, static_cast<const ZV_item *>(db->data));
    EXPECT_EQ(fault.offset, 1U);
    EXPECT_EQ(fault.byte, 0xFF);
    append(db, "k\x01", ZV_createNumber_int(1));  // after the fault: not reached
    EXPECT_EQ(ZV_checkTree(root, &fault), EILSEQ);
    EXPECT_STREQ(fault.path, "db/host");
    ZV_value *first = ZV_createArray();
    append(first, "k\x01", ZV_createNumber_int(1));
    EXPECT_EQ(ZV_checkTree(first, &fault), EILSEQ);
    EXPECT_EQ(fault.part, static_cast<uint32_t>(ZV_PART_KEY));
    // The path ends with the faulty key itself, its control byte unescaped.
    EXPECT_STREQ(fault.path, "k\x01");
    EXPECT_EQ(fault.offset, 1U);
    ZVDestroy(first);
    ZV_value *label = ZV_createString("\xC3", "e", "t", 0);
    EXPECT_EQ(ZV_checkTree(label, &fault), EILSEQ);
    EXPECT_EQ(fault.part, static_cast<uint32_t>(ZV_PART_LABEL));
    // A root string sits in no item, hence the null item and the empty path.
    EXPECT_EQ(fault.item, nullptr);
    EXPECT_STREQ(fault.path, "");
    EXPECT_EQ(with(label, {0, ZV_WRITE_CHECKED}), "(errno 84)");
    ZVDestroy(label);
    EXPECT_EQ(ZV_checkTree(nullptr, &fault), EINVAL);
    ZV_value *good = configuration();
    EXPECT_EQ(ZV_checkTree(good, nullptr), 0);
    ZVDestroy(good);
    ZVDestroy(root);
}

// Below 32 levels the walk takes a block: refused, ENOMEM; the path of a
// deep fault is cut with "...".
TEST_F(WriterOptions, CheckTreeWalksAnyDepth) {
    ZV_value *root = zvtest::makeChain(200);
    // Follows first items down while they hold arrays and stops at the innermost array. It reads
    // data without a test, so it relies on the chain having no empty array.
    ZV_value *bottom = root;
    while (static_cast<ZV_item *>(bottom->data)->value->type == ZV_ARRAY) {
        bottom = static_cast<ZV_item *>(bottom->data)->value;
    }
    ZV_item *last = static_cast<ZV_item *>(bottom->data);
    // The old value is destroyed before its pointer is overwritten, or nothing would be left to
    // free it by.
    ZVDestroy(last->value);
    last->value = ZV_createString(nullptr, nullptr, "\x02", 0);
    ZV_checkFault fault{};
    EXPECT_EQ(ZV_checkTree(root, &fault), EILSEQ);
    EXPECT_EQ(fault.item, last);
    // 200 keys of one letter joined by slashes make 399 characters, more than the field takes, so
    // the path fills it up to the terminator.
    EXPECT_EQ(std::string(fault.path).size(), sizeof fault.path - 1);
    EXPECT_EQ(std::string(fault.path).substr(0, 6), "d/d/d/");
    EXPECT_EQ(std::string(fault.path).substr(sizeof fault.path - 4), "...");
    // Refuses the very next allocation, which is the walk's own, and is set back to 0 before the
    // tree is destroyed.
    log().failAt = log().allocations + 1;
    EXPECT_EQ(ZV_checkTree(root, &fault), ENOMEM);
    log().failAt = 0;
    ZVDestroy(root);
}

// Trees of random bytes: whatever the checked writer lets out, libxml2 reads
// as well-formed; whatever it refuses holds a byte that is no XML character.
TEST_F(WriterOptions, CheckedOutputIsWellFormedToLibxml2) {
    // mt19937's numbers are fixed by the standard, and plain remainders keep them so; the
    // library's distributions may differ between implementations.
    std::mt19937 random(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    const auto bytes = [&random] {
        std::string text;
        const std::size_t length = random() % 6;
        for (std::size_t i = 0; i < length; ++i) {
            const auto pick = random() % 100;
            // Of 100 picks, 85 give printable ASCII (0x20 to 0x7E), 12 a valid character of two or
            // three bytes and 3 a byte of any value, so both outcomes turn up often.
            if (pick < 85) {
                text += static_cast<char>(' ' + random() % 95);
            } else if (pick < 97) {
                text += random() % 2 == 0 ? "\xC3\xA9" : "\xE2\x82\xAC";
            } else {
                text += static_cast<char>(random() % 256);
            }
        }
        return text;
    };
    int written = 0;
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        ZV_value *root = ZV_createArray();
        std::vector<std::string> pieces;
        for (int i = 0; i < 3; ++i) {
            std::string key = bytes();
            std::string label = bytes();
            std::string text = bytes();
            // c_str() ends at a zero byte, so the copy checked later must end there too. find
            // gives npos when there is none, and min then keeps the size: a zero at index 2 of 4
            // cuts to 2.
            key.resize(std::min(key.find('\0'), key.size()));  // up to the first zero byte
            label.resize(std::min(label.find('\0'), label.size()));
            append(
                root, key.c_str(),
                ZV_createString(label.c_str(), "", text.data(), static_cast<int32_t>(text.size())));
            // Kept apart so that a lead byte ending one piece cannot be completed by the next. The
            // colon is ASCII and changes no verdict.
            pieces.insert(pieces.end(), {key, label + ":", text});
        }
        const std::string checked =
            with(root, {static_cast<std::uint32_t>(round % 3), ZV_WRITE_CHECKED});
        bool allXml = true;
        for (const std::string &piece : pieces) {
            allXml = allXml && ZV_checkXmlText(piece.data(), piece.size(), nullptr) == 0;
        }
        EXPECT_EQ(ZV_checkTree(root, nullptr), checked == "(errno 84)" ? EILSEQ : 0);
        if (checked == "(errno 84)") {
            ++refused;
            EXPECT_FALSE(allXml);
        } else {
            ++written;
            EXPECT_TRUE(allXml);
            // The flags forbid network access and keep libxml2 from printing; t.xml is a nominal
            // name, as the data comes from memory.
            xmlDoc *doc =
                xmlReadMemory(checked.data(), static_cast<int>(checked.size()), "t.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            EXPECT_NE(doc, nullptr) << checked;
            xmlFreeDoc(doc);
        }
        ZVDestroy(root);
    }
    // Guards against a generator that drifts to one side and leaves the other branch untested.
    EXPECT_GT(written, 100);
    EXPECT_GT(refused, 100);
}

TEST_F(WriterOptions, RefusedAllocationsLeaveNothingBehind) {
    ZV_value *chain = zvtest::makeChain(100);
    const std::string expected = with(chain, {4, ZV_WRITE_CHECKED});
    std::string got;
    const long points = sweep(
        [&] {
            // Keeps the text in got so that the second hook can inspect it, and counts as success
            // only a text equal to the undisturbed one.
            return (got = with(chain, {4, ZV_WRITE_CHECKED})) == expected;
        },
        [&](bool succeeded) {
            // A refused final trim still gives the whole text.
            EXPECT_TRUE(succeeded || got == "(errno 12)") << got;
        });
    EXPECT_GT(points, 2);
    ZVDestroy(chain);
}

}  // namespace
