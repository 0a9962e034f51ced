// JSON: both mappings out (the plain one's refusals with their paths), JSON
// in by RFC 8259 (and back out as the same JSON), the exact round trip,
// errors with their positions, read options, depth without recursion, read
// hooks in pieces, and every allocation refused in turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "counting_hooks_fixture.h"
#include "tree_builders.h"
#include "zelqavalue.h"

namespace {

// Tests the JSON writer and reader of the ZV value library by building trees, turning them into
// text and back, and comparing the results. Trees mostly come from the XML text form through
// fromXml or from JSON through parse; toJson writes them and take turns the library's text into a
// std::string. Failures are checked by errno, the fault or error struct, and the exact place told.
// The tests share no data of their own, and each destroys the trees it makes. The fixture's base
// class supplies the log and the sweep over refused allocations that two tests use.
class Json : public zvtest::QuietCountingHooks {};

// The tree the text form spells.
ZV_value *fromXml(const std::string &xml) {
    // Zeroed first, so that the message printed by the check below is an empty string and not
    // stray bytes if the parser leaves it alone.
    ZV_parseError error{};
    ZV_value *value = ZV_parseXmlStr(xml.c_str(), xml.size(), &error);
    // A failed parse is recorded but does not stop the test, and the null goes back to the caller.
    // The text is part of the message because the callers loop over many cases.
    EXPECT_NE(value, nullptr) << xml << ": " << error.message;
    return value;
}

// Takes ownership of the library's text: it is copied first and released after, so the caller has
// nothing to free. A null, which is how the writers refuse, becomes "(null)", so a refusal can be
// compared like any other result.
std::string take(char *text) {
    std::string taken = text != nullptr ? text : "(null)";
    ZV_releaseText(text);
    return taken;
}

// Null means a refusal and comes out as "(null)" through take. Callers may read errno afterwards,
// as the escaping test does, so nothing added here may overwrite it.
std::string toJson(const ZV_value *value, uint32_t mapping, uint32_t indent = 0,
                   ZV_jsonFault *fault = nullptr) {
    const ZV_writeOptions options{indent, 0};
    return take(ZV_toJsonStr(value, mapping, &options, fault));
}

// Passes the string's data and size, not a C string, so zero bytes within the input reach the
// reader; the UTF-16 case depends on that. The caller owns the tree that comes back, and null
// means the text was refused.
ZV_value *parse(const std::string &json, uint32_t mapping = ZV_JSON_PLAIN,
                ZV_parseError *error = nullptr, const ZV_readOptions *options = nullptr) {
    return ZV_parseJsonStr(json.data(), json.size(), mapping, options, error);
}

std::string xmlOf(const ZV_value *value) {
    return take(ZV_toXmlStr(value));
}

const std::string kDefault = "encoding=\"en_EN:utf-8\"";
// Text and label are pasted in without XML escaping, so a case may use only bytes that the XML
// reader takes as they stand. Raw bytes such as 0xFF pass through here into the tree.
std::string str(const std::string &text, const std::string &label = "en_EN:utf-8") {
    return "<string encoding=\"" + label + "\">" + text + "</string>";
}
using zvtest::text::array;
using zvtest::text::item;
// The text is not checked here, which lets the cases build numerics that JSON has no spelling for,
// such as nan, inf or 007.
std::string num(const std::string &text) {
    return "<numeric>" + text + "</numeric>";
}

// Each case makes a full circle: XML to tree, tree to JSON, JSON back to a tree, and both trees to
// XML for the comparison.
TEST_F(Json, PlainShowsValuesAsJsonReadersExpectThem) {
    struct Case {
        std::string xml;
        std::string json;
    };
    // Two near pairs matter here. An empty key makes a JSON array element only with instance -1;
    // with instance 0 it is a member named "", as in the last case. An empty array is written {},
    // so the JSON text [] needs a value of its own, the string "[]" labelled json:literal, to come
    // back as [].
    const std::vector<Case> cases = {
        {num("-12.5e3"), "-12.5e3"},
        {str("a \"q\" \\ / \n\t\x01 é"), "\"a \\\"q\\\" \\\\ / \\n\\t\\u0001 é\""},
        {"<array/>", "{}"},
        {array(item("db", array(item("port", num("5432")) + item("host", str("h"))))),
         "{\"db\":{\"port\":5432,\"host\":\"h\"}}"},
        // a JSON object's duplicate names, numbered by occurrence
        {array(item("a", num("1")) + item("b", num("2")) + item("a", num("3"), 1)),
         "{\"a\":1,\"b\":2,\"a\":3}"},
        // JSON arrays and literals
        {array(item("", num("1"), -1) + item("", str("true", "json:literal"), -1) +
               item("", str("[]", "json:literal"), -1) + item("", "<array/>", -1)),
         "[1,true,[],{}]"},
        {str("null", "json:literal"), "null"},
        {array(item("", num("1")) + item("x", num("2"))), "{\"\":1,\"x\":2}"},
    };
    for (const Case &c : cases) {
        ZV_value *value = fromXml(c.xml);
        EXPECT_EQ(toJson(value, ZV_JSON_PLAIN), c.json) << c.xml;
        // Plain JSON reads back to the same tree.
        ZV_value *back = parse(c.json);
        ASSERT_NE(back, nullptr) << c.json;
        EXPECT_EQ(xmlOf(back), xmlOf(value)) << c.json;
        ZVDestroy(back);
        ZVDestroy(value);
    }
    // Zero bytes within a string's text.
    ZV_value *zeros = ZV_createString(nullptr, nullptr, "a\0b", 3);
    // The length 3 was given along with the text, so the zero byte is part of the string and is
    // written as an escape instead of ending it after the a.
    EXPECT_EQ(toJson(zeros, ZV_JSON_PLAIN), "\"a\\u0000b\"");
    ZVDestroy(zeros);
}

// Each refusal is checked in two forms: ZV_toJsonStr returns null and sets errno, while
// ZV_writeJson returns the same status directly. The exact mapping must then be able to write the
// very tree that plain refused.
TEST_F(Json, PlainRefusesWhatItCannotShowWithThePath) {
    struct Case {
        std::string xml;
        int status;
        std::string path;
        std::string message;  // a part of it
    };
    const std::string nested = "<array/>";
    // Paths join keys with a slash, write an element as ~e and leave the root empty. The number
    // after # counts earlier items of the same name and is not the stored instance: the k in x/k
    // has instance 2 but is the first k, so it gets no number, while the second a is a#1.
    const std::vector<Case> cases = {
        {array(item("a", num("1")) + item("a", num("2"))), EINVAL, "a#1", "repeated key \"a\""},
        {array(item("x", array(item("k", num("1"), 2)))), EINVAL, "x/k", "instance 2"},
        {array(item("s", str("t", "fr_FR:latin1"))), EINVAL, "s", "label \"fr_FR:latin1\""},
        {array(item("n", num("nan"))), EINVAL, "n", "\"nan\" is not a JSON number"},
        {array(item("n", num("007"))), EINVAL, "n", "\"007\" is not a JSON number"},
        {array(item("", num("1"), -1) + item("b", num("2"))), EINVAL, "b", "named item among"},
        {array(item("b", num("1")) + item("", num("2"), -1)), EINVAL, "~e", "element among"},
        {array(item("b", num("1"), -2)), EINVAL, "b", "instance -2"},
        // an outer array plain cannot show comes first, whatever lies inside
        {array(item("a", num("1")) + item("n", num("nan")) + item("a", num("2"))), EINVAL, "a#1",
         "repeated key \"a\""},
        {array(item("x", array(item("n", num("nan")))) + item("x", num("1"))), EINVAL, "x#1",
         "repeated key \"x\""},
        {array(item("x", array(item("n", num("nan")))) + item("y", num("1"))), EINVAL, "x/n",
         "\"nan\""},
        {num("inf"), EINVAL, "", "not a JSON number"},
        {array(item("t", str("\xff"))), EILSEQ, "t", "not UTF-8"},
        {array(item("k\xff", num("1"))), EILSEQ, "k\xff", "key is not UTF-8"},
    };
    for (const Case &c : cases) {
        ZV_value *value = fromXml(c.xml);
        ZV_jsonFault fault{};
        // Cleared for each case, since a value left over from the case before could otherwise
        // satisfy the check on errno.
        errno = 0;
        EXPECT_EQ(ZV_toJsonStr(value, ZV_JSON_PLAIN, nullptr, &fault), nullptr) << c.xml;
        EXPECT_EQ(errno, c.status) << c.xml;
        EXPECT_EQ(std::string(fault.path), c.path) << c.xml;
        EXPECT_NE(std::string(fault.message).find(c.message), std::string::npos) << fault.message;
        // Every refusal in this table must also point the user to the mapping that can write the
        // tree, so the word is looked for whatever the reason given.
        EXPECT_NE(std::string(fault.message).find("exact"), std::string::npos) << fault.message;
        // The fault names an item exactly when there is a path to one. For a lone value such as
        // the numeric inf the fault lies in the root itself, which is in no item.
        EXPECT_EQ(fault.item == nullptr, c.path.empty()) << c.xml;
        // The stream says the same, and the exact mapping shows the tree.
        std::string streamed;
        // A write hook that gathers the pieces in the string behind context. It returns 0 to go
        // on; any other number would stop the writer and become its result.
        const auto collect = [](void *context, const char *bytes, size_t length) {
            static_cast<std::string *>(context)->append(bytes, length);
            return 0;
        };
        EXPECT_EQ(ZV_writeJson(value, ZV_JSON_PLAIN, nullptr, collect, &streamed, nullptr),
                  c.status);
        EXPECT_NE(toJson(value, ZV_JSON_EXACT), "(null)") << c.xml;
        ZVDestroy(value);
    }
    // Objects have no JSON form in either mapping.
    void *owned = zvtest::countingMalloc(1);
    ZV_value *object = ZV_createObject(&owned, sizeof owned);
    ZV_value *root = ZV_createArray();
    // The object is put under a key and not used as the root, so that the refusal has a path to
    // compare.
    zvtest::append(root, "o", object);
    for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
        ZV_jsonFault fault{};
        errno = 0;
        EXPECT_EQ(ZV_toJsonStr(root, mapping, nullptr, &fault), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_STREQ(fault.path, "o");
    }
    ZVDestroy(root);
}

// Beside the expected text, the test checks what the exact mapping is for: reading the text back
// gives an equal tree, both from the compact and from the indented form.
TEST_F(Json, ExactRoundTripsEveryTreeReadablyPlainWhereItCan) {
    struct Case {
        std::string xml;
        std::string json;  // the exact JSON
    };
    // An $items entry is [key, value] for instance 0 and [key, instance, value] otherwise: a with
    // instance 5 gives ["a",5,1]. Bytes that are not UTF-8 are written in hex, so the label
    // fr:\xe9 becomes 66723ae9. The $items form is used only for the array that needs it, as the
    // last case shows: x stays a plain member. A name like $ref is no tag and needs no wrapping.
    const std::vector<Case> cases = {
        {array(item("a", num("1"))), "{\"a\":1}"},  // plain where plain can
        {num("nan"), "{\"$number\":\"nan\"}"},
        {num("-inf"), "{\"$number\":\"-inf\"}"},
        {num("007"), "{\"$number\":\"007\"}"},
        {str("\xff\xfe"), "{\"$bytes\":\"fffe\"}"},
        {str("t", "fr_FR:latin1"), "{\"$string\":\"t\",\"$label\":\"fr_FR:latin1\"}"},
        {str("\xe9", "fr:\xe9"),
         "{\"$string\":{\"$bytes\":\"e9\"},\"$label\":{\"$bytes\":\"66723ae9\"}}"},
        {array(item("a", num("1")) + item("a", num("2"))), "{\"$items\":[[\"a\",1],[\"a\",2]]}"},
        {array(item("a", num("1"), 5) + item("", num("2")) + item("\xff", "<array/>", -1)),
         "{\"$items\":[[\"a\",5,1],[\"\",2],[{\"$bytes\":\"ff\"},-1,{}]]}"},
        // keys that would read back as tags
        {array(item("$number", str("1"))), "{\"$items\":[[\"$number\",\"1\"]]}"},
        {array(item("$items", "<array/>")), "{\"$items\":[[\"$items\",{}]]}"},
        {array(item("$ref", str("x"))), "{\"$ref\":\"x\"}"},
        {str("[]", "json:literal"), "[]"},
        {str("maybe", "json:literal"), "{\"$string\":\"maybe\",\"$label\":\"json:literal\"}"},
        {array(item("x", array(item("s", str("\xff")) + item("s", num("1"))))),
         "{\"x\":{\"$items\":[[\"s\",{\"$bytes\":\"ff\"}],[\"s\",1]]}}"},
    };
    for (const Case &c : cases) {
        ZV_value *value = fromXml(c.xml);
        const std::string json = toJson(value, ZV_JSON_EXACT);
        EXPECT_EQ(json, c.json) << c.xml;
        ZV_parseError error{};
        ZV_value *back = parse(json, ZV_JSON_EXACT, &error);
        ASSERT_NE(back, nullptr) << json << ": " << error.message;
        // Compared as trees and not as text, so instances, labels and raw bytes all have to match;
        // the XML is printed only to show the difference.
        EXPECT_EQ(ZV_equals(back, value), 1) << json << "\n" << xmlOf(back);
        // Indented, it reads back the same.
        ZV_value *again = parse(toJson(value, ZV_JSON_EXACT, 3), ZV_JSON_EXACT);
        EXPECT_EQ(ZV_equals(again, value), 1) << c.xml;
        ZVDestroy(again);
        ZVDestroy(back);
        ZVDestroy(value);
    }
    // Zero bytes in a text with another label, and an empty key.
    ZV_value *root = ZV_createArray();
    // The first two arguments come out joined by a colon as the label x:y. The item's empty key is
    // a member name here, so the root is written as an object and not as a JSON array.
    zvtest::append(root, "", ZV_createString("x", "y", "a\0b", 3));
    const std::string json = toJson(root, ZV_JSON_EXACT);
    EXPECT_EQ(json, "{\"\":{\"$string\":\"a\\u0000b\",\"$label\":\"x:y\"}}");
    ZV_value *back = parse(json, ZV_JSON_EXACT);
    EXPECT_EQ(ZV_equals(back, root), 1);
    ZVDestroy(back);
    ZVDestroy(root);
}

// Reads and writes in the plain mapping. Blanks are lost and escapes respelled, but member order,
// repeated names and the text of numbers must stay.
TEST_F(Json, ReadsJsonAndWritesItBackUpToBlanks) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {" {\n \"a\" : [ 1 , 2 ] ,\t\"b\":{} }\r\n", "{\"a\":[1,2],\"b\":{}}"},
        {"[true,false,null,[],[[]],{}]", "[true,false,null,[],[[]],{}]"},
        {"{\"a\":1,\"a\":2,\"b\":3,\"a\":4}", "{\"a\":1,\"a\":2,\"b\":3,\"a\":4}"},
        // numbers keep their text, however big or odd
        {"[0,-0,1E400,-1e-400,0.000000000000000000000001,123456789012345678901234567890,1.5E+3]",
         "[0,-0,1E400,-1e-400,0.000000000000000000000001,123456789012345678901234567890,1.5E+3]"},
        // escapes decoded, written back in the writer's spelling
        {"\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\\u001F\"",
         "\"é😀/\\b\\f\\n\\r\\t\\\"\\\\\\u001f\""},
        {"\"\\u0000\"", "\"\\u0000\""},
        {"\xEF\xBB\xBF{}", "{}"},  // a byte order mark is skipped
        {"{\"\":{\"\":[]}}", "{\"\":{\"\":[]}}"},
        {"\"\xff\"", "(null)"},  // kept as it is (lenient); plain refuses to write it
    };
    for (const Case &c : cases) {
        ZV_parseError error{};
        ZV_value *value = parse(c.in, ZV_JSON_PLAIN, &error);
        ASSERT_NE(value, nullptr) << c.in << ": " << error.message;
        // For the lone 0xFF the read succeeds and the write fails, and take turns that null into
        // the "(null)" of the table.
        EXPECT_EQ(toJson(value, ZV_JSON_PLAIN), c.out) << c.in;
        ZVDestroy(value);
    }
    // What the values are: instances count duplicates, elements are keyed "".
    ZV_value *value = parse("{\"a\":[7],\"a\":true}");
    // The first a has instance 0 and the second 1. The 7 is an element, with an empty key and
    // instance -1, and true is a string labelled json:literal.
    EXPECT_EQ(xmlOf(value), array(item("a", array(item("", num("7"), -1))) +
                                  item("a", str("true", "json:literal"), 1)));
    ZVDestroy(value);
}

TEST_F(Json, RefusesWhatIsNotJsonSayingWhere) {
    struct Case {
        std::string in;
        uint32_t line;
        uint32_t column;
        std::string message;
    };
    // Columns start at 1 and name the byte at fault; at the end of the input, the place after the
    // last byte, so the four bytes of "abc give 5. A bad number is reported where it starts, and a
    // bad escape at its backslash. A key with U+0000 is reported at its opening quote, column 2,
    // although the escape stands at column 4. The UTF-16 case gives its length, 6, since it holds
    // zero bytes.
    const std::vector<Case> cases = {
        {"", 1, 1, "expected a value, found end of input"},
        {"   ", 1, 4, "expected a value"},
        {"[1,]", 1, 4, "expected a value, found ]"},
        {"{\"a\":1,}", 1, 8, "expected a name"},
        {"{\"a\" 1}", 1, 6, "expected : after a name"},
        {"{1:2}", 1, 2, "expected a name (a string) or }"},
        {"[1 2]", 1, 4, "expected , or ]"},
        {"{\"a\":1]", 1, 7, "expected , or }"},
        {"{\"a\":1:\"b\":2}", 1, 7, "expected , or }, found :"},
        {"{\"a\":1 ,, \"b\":2}", 1, 9, "expected a name (a string), found ,"},
        {"{\"a\"::1}", 1, 6, "expected a value, found :"},
        {"[1:2]", 1, 3, "expected , or ], found :"},
        {"[1,\t\n,2]", 2, 1, "expected a value, found ,"},
        {"1 2", 1, 3, "expected the end after the JSON value"},
        {"01", 1, 1, "malformed number"},
        {"1.", 1, 1, "malformed number"},
        {"-", 1, 1, "malformed number"},
        {".5", 1, 1, "expected a value"},
        {"+1", 1, 1, "expected a value"},
        {"[NaN]", 1, 2, "expected a value"},
        {"tru", 1, 1, "expected a value"},
        {"\"abc", 1, 5, "unexpected end of input in a string"},
        {"\"a\nb\"", 1, 3, "control byte 0x0A"},
        {"\"\\x\"", 1, 2, "unknown escape \\x"},
        {"\"\\u12G4\"", 1, 2, "malformed escape"},
        {"\"\\ud800\"", 1, 2, "lone surrogate \\ud800"},
        {"\"\\ud800\\u0041\"", 1, 2, "lone surrogate"},
        {"\"\\udc00\"", 1, 2, "lone surrogate"},
        {"[\n  1,\n  x]", 3, 3, "expected a value, found x"},
        {"{\"a\\u0000\":1}", 1, 2, "U+0000 cannot be a key"},
        {"'a'", 1, 1, "expected a value"},
        {"[1] // c", 1, 5, "expected the end"},
        {std::string("\xFF\xFE[\0]\0", 6), 1, 1, "JSON text is UTF-8, not UTF-16"},
        {"\xEF\xBB\xBF[@]", 1, 2, "expected a value, found @"},  // columns begin after the mark
    };
    for (const Case &c : cases) {
        ZV_parseError error{};
        errno = 0;
        EXPECT_EQ(parse(c.in, ZV_JSON_PLAIN, &error), nullptr) << c.in;
        EXPECT_EQ(errno, EINVAL) << c.in;
        EXPECT_EQ(error.line, c.line) << c.in;
        EXPECT_EQ(error.column, c.column) << c.in;
        // Only a part of the message is compared, so a case may leave out the wording it is not
        // about. The next test compares whole messages.
        EXPECT_NE(std::string(error.message).find(c.message), std::string::npos)
            << c.in << ": " << error.message;
    }
    // Offsets count bytes of the input.
    ZV_parseError error{};
    EXPECT_EQ(parse("[\"é\",x]", ZV_JSON_PLAIN, &error), nullptr);
    EXPECT_EQ(error.offset, 6U);
    // Columns count bytes as well: é takes two, so x is at column 7, though it is the sixth
    // character.
    EXPECT_EQ(error.column, 7U);
}

// Compares whole messages, offsets and columns together, for input where a byte and a character
// are not the same thing.
TEST_F(Json, MessagesQuoteWhatTheyFoundAsTheInputHasIt) {
    struct Case {
        std::string json;
        std::size_t offset;
        std::uint32_t column;
        const char *message;
    };
    // E5 would begin a three-byte character, but a ] follows it, so the message spells that one
    // byte as \xE5, while the complete four-byte character is quoted whole. With a byte order
    // mark, the @ is at offset 4, three bytes of mark and one bracket, yet at column 2.
    const Case cases[] = {
        // A character whole; a byte that is none, alone; an escape as written.
        {"{\xF0\x9F\x98\x80}", 1, 2, "expected a name (a string) or }, found \xF0\x9F\x98\x80"},
        {"[1\xE5]\n", 2, 3, "expected , or ], found \\xE5"},
        {"[\"\\ud800\"]", 2, 3, "lone surrogate \\ud800"},
        {"[\"\\q\"]", 2, 3, "unknown escape \\q"},
        // The byte order mark is counted in offsets, not in columns.
        {"\xEF\xBB\xBF[@]", 4, 2, "expected a value, found @"},
    };
    for (const Case &c : cases) {
        ZV_parseError error{};
        EXPECT_EQ(parse(c.json, ZV_JSON_PLAIN, &error), nullptr) << c.json;
        EXPECT_EQ(error.offset, c.offset) << c.json;
        EXPECT_EQ(error.line, 1U) << c.json;
        EXPECT_EQ(error.column, c.column) << c.json;
        EXPECT_STREQ(error.message, c.message) << c.json;
    }
}

TEST_F(Json, CallsWithUnknownOptionsOrMappingSayWhy) {
    ZV_readOptions options{};
    options.flags = 0x80000000U;
    // Each round has one wrong argument: unknown flags with a known mapping, then an unknown
    // mapping with no options. That way the message can have only one cause.
    for (const uint32_t mapping : {uint32_t{ZV_JSON_PLAIN}, uint32_t{5}}) {
        ZV_parseError error{};
        // A line that must be overwritten: the 0 expected below shows that the call resets the
        // struct, and that a bad argument has no place in the input.
        error.line = 7;
        errno = 0;
        EXPECT_EQ(ZV_parseJsonStr("[1]", 3, mapping, mapping == 5U ? nullptr : &options, &error),
                  nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(error.line, 0U);
        // The expected text is built from the mask of known flags, so it stays right when a flag
        // is added to the library.
        char flags[128];
        (void)std::snprintf(flags, sizeof flags,
                            "unknown read flags 0x80000000 (the known ones are 0x%X)",
                            static_cast<unsigned>(ZV_READ_KNOWN_FLAGS));
        EXPECT_STREQ(error.message,
                     mapping == 5U
                         ? "unknown JSON mapping 5 (the known ones are 0, plain, and 1, exact)"
                         : flags);
    }
}

// Every text here is valid JSON, so the refusal comes from the tag rules alone. The plain read at
// the end of each round proves it.
TEST_F(Json, ExactReadingRefusesTagsOfTheWrongShape) {
    // Where the fault is told: the tag's start, or an $items entry's own.
    struct Case {
        const char *json;
        std::uint32_t line;
        std::uint32_t column;
    };
    const Case cases[] = {
        {"{\"$number\":\"x\"}", 1, 1},
        {"{\"$number\":1}", 1, 1},
        {"{\"$number\":\"1\",\"b\":1}", 1, 1},
        {"{\"$bytes\":\"f\"}", 1, 1},
        {"{\"$bytes\":\"zz\"}", 1, 1},
        {"{\"$string\":1}", 1, 1},
        {"{\"$string\":\"t\"}", 1, 1},  // the label is not optional
        {"{\"$string\":\"a\",\"x\":\"b\"}", 1, 1},
        {"{\"$string\":\"a\",\"$label\":\"a\\u0000\"}", 1, 1},
        {"{\"$items\":{}}", 1, 1},
        {"{\"$items\":[1]}", 1, 12},
        {"{\"$items\":[[\"a\"]]}", 1, 12},
        {"{\"$items\":[[\"a\",1.5,2]]}", 1, 12},
        {"{\"$items\":[[\"a\",3000000000,2]]}", 1, 12},
        {"{\"$items\":[[true,1]]}", 1, 12},
        {"{\"$items\":[\n  [\"a\",1],\n  [\"b\",2],\n  [\"c\"]]}", 4, 3},
        {"[{\"$number\":true}]", 1, 2},
    };
    for (const Case &c : cases) {
        ZV_parseError error{};
        errno = 0;
        EXPECT_EQ(parse(c.json, ZV_JSON_EXACT, &error), nullptr) << c.json;
        EXPECT_EQ(errno, EINVAL) << c.json;
        EXPECT_EQ(error.line, c.line) << c.json;
        EXPECT_EQ(error.column, c.column) << c.json;
        EXPECT_NE(std::string(error.message).find("tag is"), std::string::npos) << error.message;
        // Read plainly, a tag is an object like any.
        ZV_value *plain = parse(c.json, ZV_JSON_PLAIN);
        EXPECT_NE(plain, nullptr) << c.json;
        ZVDestroy(plain);
    }
}

TEST_F(Json, ReadOptionsLimitAndStrictReadingChecksUtf8) {
    ZV_parseError error{};
    ZV_readOptions options{};
    options.flags = ZV_READ_STRICT;
    errno = 0;
    // The byte C3 starts a two-byte character, but 28 cannot continue it. The column is that of
    // the C3 within the string, the eighth byte of the input, and not that of the opening quote.
    EXPECT_EQ(parse("[\"ok\",\"\xc3\x28\"]", ZV_JSON_PLAIN, &error, &options), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(error.column, 8U);
    EXPECT_NE(std::string(error.message).find("not UTF-8"), std::string::npos);
    ZV_value *lenient = parse("[\"\xc3\x28\"]");
    ASSERT_NE(lenient, nullptr);
    ZVDestroy(lenient);
    // Strict reading must still accept good two-byte and four-byte characters, here with an escape
    // between them.
    ZV_value *fine = parse("[\"\xc3\xa9\\n\xf0\x9f\x98\x80\"]", ZV_JSON_PLAIN, &error, &options);
    EXPECT_NE(fine, nullptr);
    ZVDestroy(fine);

    struct Limit {
        ZV_readOptions options;
        std::string json;
        // The JSON text just over the limit, which the loop parses and expects to be refused; json
        // is the one that just fits.
        std::string message;
    };
    const std::vector<Limit> limits = {
        {{0, 2, 0, 0, nullptr, nullptr}, "[[1]]", "[[[1]]]"},
        {{0, 0, 3, 0, nullptr, nullptr}, "[\"abc\",\"\\u00e9\"]", "[\"abcd\"]"},
        {{0, 0, 3, 0, nullptr, nullptr}, "{\"abc\":123}", "{\"abcd\":1}"},
        {{0, 0, 3, 0, nullptr, nullptr}, "123", "1234"},
        {{0, 0, 0, 5, nullptr, nullptr}, "[1,2]", "[1,2] "},
    };
    for (const Limit &limit : limits) {
        ZV_value *within = parse(limit.json, ZV_JSON_PLAIN, &error, &limit.options);
        EXPECT_NE(within, nullptr) << limit.json << ": " << error.message;
        ZVDestroy(within);
        errno = 0;
        EXPECT_EQ(parse(limit.message, ZV_JSON_PLAIN, &error, &limit.options), nullptr);
        // Going over a limit has its own errno, so a caller can tell it from malformed input,
        // which gives EINVAL.
        EXPECT_EQ(errno, E2BIG) << limit.message;
        EXPECT_NE(std::string(error.message).find("limit"), std::string::npos) << error.message;
    }
    options = ZV_readOptions{};
    options.flags = 4;
    errno = 0;
    // No error struct is passed here, so errno alone has to carry the reason.
    EXPECT_EQ(parse("1", ZV_JSON_PLAIN, nullptr, &options), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(parse("1", 2), nullptr);
    EXPECT_EQ(errno, EINVAL);
    ZV_value *one = ZV_createNumber_int(1);
    errno = 0;
    EXPECT_EQ(ZV_toJsonStr(one, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // One more than the widest indent allowed, to test the bound itself.
    const ZV_writeOptions tooWide{ZV_INDENT_MAX + 1, 0};
    EXPECT_EQ(ZV_toJsonStr(one, ZV_JSON_PLAIN, &tooWide, nullptr), nullptr);
    ZVDestroy(one);
}

TEST_F(Json, IndentsAsJqDoes) {
    ZV_value *value = parse("{\"a\":[1,{\"b\":null}],\"c\":{},\"d\":[]}");
    // Indented output puts a blank after each colon, keeps empty objects and arrays closed on one
    // line, and ends with a newline. Compact output has none of these. A lone number gets the
    // newline too, as the second check shows.
    EXPECT_EQ(toJson(value, ZV_JSON_PLAIN, 2),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n"
              "  \"d\": []\n}\n");
    ZVDestroy(value);
    ZV_value *leaf = ZV_createNumber_int(3);
    EXPECT_EQ(toJson(leaf, ZV_JSON_PLAIN, 4), "3\n");
    ZVDestroy(leaf);
}

// A million levels each way, with no recursion to overflow the stack.
TEST_F(Json, DepthCostsNoCallStack) {
    constexpr std::size_t kDepth = 1000000;
    log().recordsEachBlock = false;
    // Both kinds of nesting are tried. The object's opening text includes its key, so each level
    // is an object with a single member k.
    for (const char *open : {"[", "{\"k\":"}) {
        std::string json;
        for (std::size_t i = 0; i < kDepth; ++i) {
            json += open;
        }
        json += "7";
        // The closing byte is chosen by the first byte of the opening text, since for objects that
        // text is longer than its bracket.
        json += std::string(kDepth, open[0] == '[' ? ']' : '}');
        ZV_parseError error{};
        ZV_value *value = parse(json, ZV_JSON_PLAIN, &error);
        ASSERT_NE(value, nullptr) << error.message;
        EXPECT_EQ(toJson(value, ZV_JSON_PLAIN), json);
        EXPECT_EQ(toJson(value, ZV_JSON_EXACT), json);
        // Part of the test as well: a destroy that called itself for each level would need a
        // million frames, just as a recursive reader or writer would.
        ZVDestroy(value);
    }
}

// The state readPieces keeps between calls. The text is borrowed, so the string must outlive the
// read.
struct Pieces {
    const std::string *text;
    // The most bytes given in one call. It must not be 0, as every call would then report no
    // bytes, just as at the end of the text.
    std::size_t chunk;
    std::size_t pos = 0;
};

int readPieces(void *context, char *buffer, size_t capacity, size_t *length) {
    auto *pieces = static_cast<Pieces *>(context);
    // The least of the piece size, the room in the buffer and what is left of the text. The last
    // bound keeps pos within the text, and once all is given it makes the size 0, which is the
    // only sign of the end this hook gives.
    std::size_t size = std::min({pieces->chunk, capacity, pieces->text->size() - pieces->pos});
    pieces->text->copy(buffer, size, pieces->pos);
    pieces->pos += size;
    *length = size;
    return 0;
}

// The parse from memory is the standard: for every piece size, the hook must give an equal tree or
// the very same error, message and place included.
TEST_F(Json, ReadsFromAHookInAnyPiecesAsFromMemory) {
    // The texts hold things a piece can cut in two: surrogate pairs, a byte order mark, a
    // four-byte character, numbers and literals. With pieces of 2, the character after the brace
    // is spread over three reads.
    const std::vector<std::string> texts = {
        "{\"a\":[1,2.5e-3,\"x\\ud83d\\ude00y\"],\"a\":{\"$number\":\"nan\"},\"t\":true}",
        "\xEF\xBB\xBF[null]",
        "[\"\\ud83d\\u0041\"]",
        "{\"a\":1,\n\"b\":tru}",
        "[1,2,3,\"unterminated",
        "{\xF0\x9F\x98\x80}",
        "[1\xE5]\n",
        "\xEF\xBB\xBF[@]",
    };
    for (const std::string &text : texts) {
        for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
            ZV_parseError whole{};
            ZV_value *expected = parse(text, mapping, &whole);
            for (std::size_t chunk : {1U, 2U, 3U, 7U, 64U}) {
                // Made anew for each piece size, because a read leaves pos moved on and the next
                // one must start at the beginning.
                Pieces pieces{&text, chunk};
                ZV_parseError error{};
                ZV_value *value = ZV_readJson(readPieces, &pieces, mapping, nullptr, &error);
                // Without a tree to compare, the error has to match in full. The place must count
                // from the start of the input and not from the current piece.
                if (expected == nullptr) {
                    EXPECT_EQ(value, nullptr) << text;
                    EXPECT_EQ(error.offset, whole.offset) << text << " in " << chunk;
                    EXPECT_EQ(error.line, whole.line) << text << " in " << chunk;
                    EXPECT_EQ(error.column, whole.column) << text << " in " << chunk;
                    EXPECT_STREQ(error.message, whole.message) << text << " in " << chunk;
                } else {
                    EXPECT_EQ(ZV_equals(value, expected), 1) << text << " in " << chunk;
                }
                ZVDestroy(value);
            }
            ZVDestroy(expected);
        }
    }
}

TEST_F(Json, StreamsAndFilesWriteTheBytesOfTheString) {
    ZV_value *value = parse("{\"a\":[1,\"two\"],\"b\":{\"c\":null}}");
    for (uint32_t indent : {0U, 2U}) {
        const std::string text = toJson(value, ZV_JSON_PLAIN, indent);
        std::string streamed;
        const auto collect = [](void *context, const char *bytes, size_t length) {
            static_cast<std::string *>(context)->append(bytes, length);
            return 0;
        };
        const ZV_writeOptions options{indent, 0};
        EXPECT_EQ(ZV_writeJson(value, ZV_JSON_PLAIN, &options, collect, &streamed, nullptr), 0);
        EXPECT_EQ(streamed, text);
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ZV_writeJsonFile(value, ZV_JSON_PLAIN, &options, file, nullptr), 0);
        // Needed between writing and reading: C requires a change of position before a stream is
        // switched from output to input, and the read has to start at the first byte.
        std::rewind(file);
        ZV_value *back = ZV_readJsonFile(file, ZV_JSON_PLAIN, nullptr, nullptr);
        EXPECT_EQ(ZV_equals(back, value), 1);
        ZVDestroy(back);
        EXPECT_EQ(std::fclose(file), 0);
    }
    // A hook that refuses its first piece. Its own number must come back unchanged as the writer's
    // result.
    const auto refuse = [](void *, const char *, size_t) { return EPIPE; };
    EXPECT_EQ(ZV_writeJson(value, ZV_JSON_PLAIN, nullptr, refuse, nullptr, nullptr), EPIPE);
    ZVDestroy(value);
}

// Shows the order of the position calls: a value comes before the item that holds it, inner ones
// come before outer ones, and the root is last. The pointers given to the hook are those of the
// finished tree.
TEST_F(Json, TellsWhereEachValueAndItemBegins) {
    struct Place {
        // cppcheck-suppress unusedStructMember ; compared below
        const ZV_value *value;
        const ZV_item *item;
        std::size_t offset;
    };
    std::vector<Place> places;
    ZV_readOptions options{};
    // Only the pointers and the offset are stored, and where is not kept after the call. The
    // return of 0 lets the reader go on.
    options.onPosition = [](void *context, const ZV_value *value, const ZV_item *item,
                            const ZV_position *where) {
        static_cast<std::vector<Place> *>(context)->push_back({value, item, where->offset});
        return 0;
    };
    // The vector must stay alive for all three parses below, as they share these options.
    options.positionContext = &places;
    ZV_value *value = parse("{\"a\": 1, \"b\": [true]}", ZV_JSON_PLAIN, nullptr, &options);
    ASSERT_NE(value, nullptr);
    std::vector<std::size_t> offsets;
    offsets.reserve(places.size());
    for (const Place &place : places) {
        offsets.push_back(place.offset);
    }
    // 1 and a; true and its element; the array and b; the root.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{6, 1, 15, 15, 14, 9, 0}));
    EXPECT_EQ(places.back().value, value);
    // The root is held by no item, so its call passes a null one.
    EXPECT_EQ(places.back().item, nullptr);
    ZVDestroy(value);
    // An empty JSON array, the literal "[]", where its '[' is.
    places.clear();
    value = parse("{\"a\": [], \"b\": [[ ]]}", ZV_JSON_PLAIN, nullptr, &options);
    ASSERT_NE(value, nullptr);
    // Both vectors are used again, so the places and offsets of the parse before have to be
    // dropped first.
    offsets.clear();
    for (const Place &place : places) {
        offsets.push_back(place.offset);
    }
    // [] and a; [ ] and its element; the array and b; the root.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{6, 1, 16, 16, 15, 10, 0}));
    ZVDestroy(value);
    // Exactly, what a tag is made of is not told: only values of the tree.
    places.clear();
    value = parse("{\"a\": {\"$items\": [[\"k\", 2, {\"$number\": \"nan\"}]]}}", ZV_JSON_EXACT,
                  nullptr, &options);
    ASSERT_NE(value, nullptr);
    const ZV_value *a = ZV_getItem(value, "a");
    const ZV_value *k = ZV_getItem(a, "k");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(places.size(), 3U);  // a's value (the $items tag at 6), a, the root
    EXPECT_EQ(places[0].value, a);
    EXPECT_EQ(places[0].offset, 6U);
    // An array's data points to its first item, which is a here.
    EXPECT_EQ(places[1].item, static_cast<const ZV_item *>(value->data));
    EXPECT_EQ(places[2].value, value);
    EXPECT_EQ(places[1].item, static_cast<const ZV_item *>(value->data));  // a
    ZVDestroy(value);
}

// Reading and writing are each tried with allocations refused, and must either succeed or fail
// with ENOMEM. A tree or text is released only after a success, since after a failure there is
// none to release.
TEST_F(Json, EveryRefusedAllocationLeavesNothing) {
    // Repeated so that the tree takes several chunks and refusals come
    // between them.
    std::string json = "{";
    for (int i = 0; i < 20; ++i) {
        json += std::string(i == 0 ? "" : ",") +
                "\"a\":[1,\"two\\n\",true,[]],\"a\":{\"x\":null},"
                "\"t\":{\"$items\":[[\"k\",2,{\"$number\":\"nan\"}],[\"k\",{\"$bytes\":\"ff\"}]]},"
                "\"s\":{\"$string\":\"v\",\"$label\":\"x:y\"}";
    }
    json += "}";
    std::string many = "{";
    // 200 members share 15 names, so names repeat often: k0 comes at 0, 15 and so on up to 195,
    // fourteen times in all. This makes the reader number repeats in a wide object.
    for (int i = 0; i < 200; ++i) {
        many += (i == 0 ? "\"k" : ",\"k") + std::to_string(i % 15) + "\":" + std::to_string(i);
    }
    many += "}";
    std::vector<long> swept;
    for (const std::string *text : {&json, &many}) {
        for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
            ZV_value *tree = nullptr;
            // The first function is the attempt and says whether it succeeded; the second cleans
            // up after it. Both reach the tree by reference.
            const long points = sweep(
                [&] {
                    errno = 0;
                    tree = parse(*text, mapping);
                    // A failed read has to name the lack of memory as its reason. Any other errno
                    // would mean that the text itself had been refused.
                    EXPECT_TRUE(tree != nullptr || errno == ENOMEM);
                    return tree != nullptr;
                },
                [&](bool succeeded) {
                    if (succeeded) {
                        ZVDestroy(tree);
                    }
                });
            swept.push_back(points);
        }
    }
    for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
        // Read before the sweep begins, so that the refusals fall on the writer's allocations
        // alone.
        ZV_value *tree = parse(json, mapping);
        char *text = nullptr;
        sweep(
            [&] {
                errno = 0;
                text = ZV_toJsonStr(tree, mapping, nullptr, nullptr);
                EXPECT_TRUE(text != nullptr || errno == ENOMEM);
                return text != nullptr;
            },
            [&](bool succeeded) {
                if (succeeded) {
                    ZV_releaseText(text);
                }
            });
        ZVDestroy(tree);
    }
    // The blocks each read takes (the two mappings of each text: the tree's
    // chunks and the names' hash tables), every one refused in turn.
    EXPECT_EQ(swept, (std::vector<long>{13, 13, 12, 12}));
}

// The tests' own JSON string escaping, a switch apart from the writer's table.
std::string jsonQuoted(const std::string &raw) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : raw) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast matters where char is signed: the bytes of é would be negative there,
                // count as less than 0x20 and be escaped by mistake.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += std::string("\\u00") + kHex[(c >> 4) & 15] + kHex[c & 15];
                } else {
                    // This also covers 0x7f and the bytes of longer characters, which JSON lets
                    // stand unescaped.
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Keys and texts that need no escape are copied a word at a time: a byte
// that needs one (or is not ASCII) is found wherever it stands in a run,
// and the run is written as the byte-by-byte path writes it.
TEST_F(Json, EscapesAndChecksABytesAtEveryPlaceOfARun) {
    // A mix of bytes that need an escape, ones that do not but are easily mistaken for it (0x7f
    // and é), and 0xff, which is not UTF-8 and must make plain refuse.
    const std::vector<std::string> specials = {"\x01", "\x1f",     "\"",   "\\",
                                               "\n",   "\xc3\xa9", "\x7f", "\xff"};
    // Up to 20 plain bytes surround the special one, enough for more than two words of eight, and
    // the inner loop puts it at every place from the first to the last.
    for (std::size_t length = 0; length <= 20; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const std::string &special : specials) {
                const std::string before(at, 'x');
                const std::string after(length - at, 'y');
                std::string run = before;
                run += special;
                run += after;
                const bool utf8 = special != "\xff";
                // Names and texts are tried in turn, with the other one kept plain, so a failure
                // shows which of them was written wrongly.
                for (const bool inKey : {true, false}) {
                    const std::string plain = before + after;
                    const std::string key = inKey ? run : plain;
                    const std::string text = inKey ? plain : run;
                    ZV_value *value = ZV_createArray();
                    ZV_addItem(value,
                               ZV_arrayItem(key.c_str(), 0,
                                            ZV_createString(nullptr, nullptr, text.c_str(),
                                                            static_cast<int32_t>(text.size()))));
                    ZV_addItem(value, ZV_arrayItem(key.c_str(), 0, ZV_createNumber_int(7)));
                    // Both items were made with instance 0 under the same key, which plain refuses
                    // as a repeated key. Numbering the second one 1 makes them an ordinary
                    // duplicate, so only the special byte decides the outcome.
                    static_cast<ZV_item *>(value->data)->next->instance = 1;  // a repeated name
                    const std::string shown = toJson(value, ZV_JSON_PLAIN);
                    if (utf8) {
                        EXPECT_EQ(shown, "{" + jsonQuoted(key) + ":" + jsonQuoted(text) + "," +
                                             jsonQuoted(key) + ":7}")
                            << run;
                    } else {
                        EXPECT_EQ(shown, "(null)") << run;
                        EXPECT_EQ(errno, EILSEQ) << run;
                    }
                    // Exact has to carry every one of these bytes, 0xff included, so this round
                    // trip is made even where plain refused.
                    ZV_value *back = parse(toJson(value, ZV_JSON_EXACT), ZV_JSON_EXACT);
                    EXPECT_TRUE(back != nullptr && ZV_equals(back, value)) << run;
                    ZVDestroy(back);
                    ZVDestroy(value);
                }
            }
        }
    }
}

// Numeric texts are checked as they are written: JSON's numbers as they
// stand, the others refused in plain.
TEST_F(Json, WritesJsonNumbersAndRefusesOtherNumericTexts) {
    for (const char *number : {"0", "-0", "7", "-12", "10.75", "0.5e-3", "1E+9", "123456789012"}) {
        ZV_value *value = fromXml(array(item("n", num(number))));
        // The text must come out as it went in, for instance 1E+9 with its capital and its sign.
        EXPECT_EQ(toJson(value, ZV_JSON_PLAIN), std::string("{\"n\":") + number + "}");
        ZVDestroy(value);
    }
    // A leading zero may be followed only by a point, an exponent or the end, so 01 and -00 are
    // refused while -0 and 0.5e-3 in the list above are fine. These values are built directly and
    // not read from XML.
    for (const char *other : {"01", "-00", "007.5", "01e3", "nan", "-inf"}) {
        ZV_value *value = ZV_createArray();
        ZV_addItem(value, ZV_arrayItem("n", 0, ZV_createNumber_text(other, 0)));
        EXPECT_EQ(toJson(value, ZV_JSON_PLAIN), "(null)") << other;
        ZVDestroy(value);
    }
}

// Objects too large for a table in the cache count their names by sorting
// hashes: the same instances, the same refusals.
TEST_F(Json, LargeObjectsNumberAndCheckNamesAsSmallOnes) {
    constexpr int kNames = 10000;
    std::string json = "{";
    // Goes through all the names four times, so equal names are 10000 members apart and never next
    // to each other.
    for (int i = 0; i < 4 * kNames; ++i) {
        json += (i == 0 ? "\"k" : ",\"k") + std::to_string(i % kNames) + "\":" + std::to_string(i);
    }
    json += "}";
    ZV_value *value = parse(json);
    ASSERT_NE(value, nullptr);
    int i = 0;
    for (auto *item = static_cast<ZV_item *>(value->data); item != nullptr;
         item = item->next, ++i) {
        // The round gives the instance: member 25003 is the third k5003 and must have instance 2.
        ASSERT_EQ(item->instance, i / kNames) << item->key;
    }
    EXPECT_EQ(toJson(value, ZV_JSON_PLAIN), json);
    ZV_item *last = static_cast<ZV_item *>(value->data);
    while (last->next != nullptr) {
        last = last->next;
    }
    // The last member is k9999 with instance 3. Set to 0, it has the same key and instance as the
    // first k9999.
    last->instance = 0;  // now a repeated key plain cannot show
    ZV_jsonFault fault{};
    EXPECT_EQ(ZV_toJsonStr(value, ZV_JSON_PLAIN, nullptr, &fault), nullptr);
    // The path gives the member's place among its namesakes, 3, and not the 0 now stored in it.
    EXPECT_STREQ(fault.path, ("k" + std::to_string(kNames - 1) + "#3").c_str());
    EXPECT_EQ(fault.item, last);
    ZVDestroy(value);
}

}  // namespace

namespace {

// Objects' names are proven distinct by their hashes, and counted only
// when a hash repeats: at each width that checks them another way, a name
// repeated at either end (or a long one repeated) is numbered 1 when read,
// and refused with its path when written with instance 0; distinct names
// make the object.
TEST_F(Json, RepeatedKeysAreFoundInObjectsOfEveryWidth) {
    // The widths stand in part on both sides of 8 and of 2048, so a mistake of one at either
    // border shows. Keep such neighbours together if a border in the library moves.
    for (const int width : {3, 8, 9, 100, 2048, 2049, 70000}) {
        // -1 repeats nothing, 0 repeats the first name, 1 the long one, and width - 2 the name
        // just before the last. At width 3 the last two are the same case.
        for (const int repeated : {-1, 0, 1, width - 2}) {
            ZV_value *value = ZV_createArray();
            std::string expected = "{";
            for (int i = 0; i < width; ++i) {
                // Only the last member ever repeats a name. With width 8 and repeated 6 the keys
                // are k0, the long one, k2 to k6, and k6 again.
                const bool again = repeated >= 0 && i == width - 1;
                const std::string key =
                    again ? (repeated == 1 ? "long key number 1 of this object"
                                           : "k" + std::to_string(repeated))
                          : (i == 1 ? "long key number 1 of this object" : "k" + std::to_string(i));
                // Every item gets instance 0, the repeated one too. The tree built here is
                // therefore the one plain must refuse, while the same members read from text are
                // numbered by the reader.
                ZV_addItem(value, ZV_arrayItem(key.c_str(), 0, ZV_createNumber_int(i)));
                expected += (i == 0 ? "\"" : ",\"") + key + "\":" + std::to_string(i);
            }
            // Read, the repeated key is numbered 1, every other 0.
            ZV_value *read = parse(expected + "}");
            ASSERT_NE(read, nullptr);
            for (const auto *item = static_cast<const ZV_item *>(read->data); item != nullptr;
                 item = item->next) {
                // The repeat is always the last member, so only the item without a successor may
                // have instance 1, and only when a name was repeated at all.
                ASSERT_EQ(item->instance, repeated >= 0 && item->next == nullptr ? 1 : 0)
                    << width << " " << repeated << " " << item->key;
            }
            ZVDestroy(read);
            ZV_jsonFault fault{};
            char *text = ZV_toJsonStr(value, ZV_JSON_PLAIN, nullptr, &fault);
            if (repeated < 0) {
                EXPECT_EQ(take(text), expected + "}") << width;
            } else {
                EXPECT_EQ(text, nullptr) << width << " " << repeated;
                EXPECT_EQ(errno, EINVAL);
                const std::string key = repeated == 1 ? "long key number 1 of this object"
                                                      : "k" + std::to_string(repeated);
                // The path ends in #1 because the last member is the second of its name, although
                // its stored instance is 0.
                EXPECT_STREQ(fault.path, (key + "#1").c_str()) << width;
                EXPECT_NE(std::strstr(fault.message, "repeated key"), nullptr) << fault.message;
                ZV_releaseText(text);
            }
            ZVDestroy(value);
        }
    }
}

}  // namespace
