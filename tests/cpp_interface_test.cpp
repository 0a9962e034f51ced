// The C++ interface: value semantics, arrays, reading, streams, notices, and
// that no exception path leaves a block behind.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "zelqavalue.hpp"

namespace {

using CppInterface = zvtest::QuietCountingHooks;

// Builds a new tree on each call, so a test can change its root or fail halfway without touching
// another test. The order of the appends matters: kConfigurationXml and the key lists in the tests
// below expect name, port, ratio, paths in that order.
zv::Array configuration() {
    zv::Array root = zv::Value::array();
    root.append("name", zv::Value::string("demo & co"));
    root.append("port", zv::Value::number(8080));
    root.append("ratio", zv::Value::number(0.5));
    zv::Array paths = zv::Value::array();
    // The explicit length of 3 carries the zero byte and the b into the string; a bare literal
    // would end at "a". The two further arguments are joined with a colon, so the label reads back
    // as "fr:latin-1".
    paths.append("p", zv::Value::string(std::string("a\0b", 3), "fr", "latin-1"));
    root.append("paths", std::move(paths));
    return root;
}

// Must be kept in step with configuration(), byte for byte, because it serves both as the expected
// output and as parser input. It also pins down that the ampersand is escaped, that a string made
// without a label gets en_EN:utf-8, and that the three bytes of p shrink to "a", since the written
// form stops at the zero byte.
const char *const kConfigurationXml =
    "<array><item key='name' instance='0'><string encoding=\"en_EN:utf-8\">demo &amp; co"
    "</string></item><item key='port' instance='0'><numeric>8080</numeric></item>"
    "<item key='ratio' instance='0'><numeric>0.5</numeric></item>"
    "<item key='paths' instance='0'><array><item key='p' instance='0'>"
    "<string encoding=\"fr:latin-1\">a</string></item></array></item></array>";

TEST_F(CppInterface, BuildsFindsIteratesAndRemoves) {
    zv::Array root = configuration();
    EXPECT_EQ(root.to_xml(), kConfigurationXml);
    EXPECT_EQ(root.type(), zv::Type::array);
    ASSERT_TRUE(root.find("port").has_value());
    EXPECT_EQ(root.find("port")->text(), "8080");
    EXPECT_FALSE(root.find("missing").has_value());
    // The path view is taken out of a temporary array reference and used after it, which works
    // because the nodes belong to root; it must not be used once root has dropped them.
    const zv::ValueView path = *root.find_array("paths")->find("p");
    EXPECT_EQ(path.text(), std::string_view("a\0b", 3)) << "all the string's bytes";
    EXPECT_EQ(path.label(), "fr:latin-1");
    std::vector<std::string> keys;
    for (zv::Item item : root.items()) {
        keys.emplace_back(item.key());
        EXPECT_EQ(item.instance(), 0);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "port", "ratio", "paths"}));
    // The first call finds the item and takes it out, so the second finds nothing and answers
    // false instead of throwing. Three of the four items remain.
    EXPECT_TRUE(root.remove("ratio"));
    EXPECT_FALSE(root.remove("ratio"));
    EXPECT_EQ(root.items().size(), 3U);
}

TEST_F(CppInterface, WrongKindsAreReported) {
    zv::Value number = zv::Value::number(1);
    // Each accessor is tried on a kind that lacks what it asks for: a number has no label and no
    // items, and an array has no text of its own.
    EXPECT_THROW((void)number.label(), zv::type_error);
    EXPECT_THROW((void)number.as_array(), zv::type_error);
    EXPECT_THROW((void)number.view().items(), zv::type_error);
    zv::Array array = zv::Value::array();
    EXPECT_THROW((void)array.text(), zv::type_error);
    // The block comes from the counting allocator, and its pointer is handed over by address. The
    // test does not free it itself.
    void *owned = zvtest::countingMalloc(8);
    zv::Value object(ZV_createObject(&owned, sizeof owned));
    EXPECT_THROW((void)object.to_xml(), zv::type_error);
}

TEST_F(CppInterface, OwnershipMovesAndReleases) {
    zv::Value a = zv::Value::string("x");
    zv::Value b = std::move(a);
    EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.text(), "x");
    // From here until the next wrapper takes raw, no C++ object owns the tree, so an early return
    // between the two would leak it.
    ZV_value *raw = b.release();
    EXPECT_EQ(b.get(), nullptr);
    zv::Value again(raw);
    again = zv::Value::number(2.5);  // the string is released here
    EXPECT_EQ(again.text(), "2.5");
}

TEST_F(CppInterface, ParsesAndReportsWhereReadingStopped) {
    zv::Value read = zv::parse(kConfigurationXml);
    EXPECT_EQ(read.to_xml(), kConfigurationXml);
    EXPECT_EQ(read.as_array().find("port")->text(), "8080");
    try {
        (void)zv::parse("<array>\n  <item key='k'></array>");
        FAIL() << "no parse_error";
    } catch (const zv::parse_error &error) {
        EXPECT_STREQ(error.what(), "2:17: expected </item>, found </array>");
        EXPECT_STREQ(error.message(), "expected </item>, found </array>");
        EXPECT_EQ(error.line(), 2U);
        EXPECT_EQ(error.column(), 17U);
        EXPECT_EQ(error.offset(), 24U);
    }
    EXPECT_THROW((void)zv::parse(""), zv::parse_error);
}

TEST_F(CppInterface, WritesToAStream) {
    zv::Array root = configuration();
    std::ostringstream out;
    root.write(out);
    EXPECT_EQ(out.str(), kConfigurationXml);
}

TEST_F(CppInterface, NoticeScopePutsBackThePreviousHook) {
    std::vector<std::string> lines;
    // The lambda captures nothing, because only then does it convert to the plain function pointer
    // the C hook takes. The vector travels through the context pointer instead, and it has to
    // outlive the time the hook is set.
    auto collect = [](void *context, const char *line, size_t length) {
        static_cast<std::vector<std::string> *>(context)->emplace_back(line, length);
    };
    ZV_setNoticeHook(collect, &lines);
    {
        // The inner braces set the lifetime of the scope object: its destructor puts collect back,
        // so a string made after the closing brace is reported again.
        const zv::NoticeScope quiet;
        (void)zv::Value::string("silent");
    }
    (void)zv::Value::string("heard");
    // A single entry proves both halves at once: "silent" never reached the hook, and "heard" did,
    // with the line's own newline included in its length.
    EXPECT_EQ(lines, std::vector<std::string>{"String created: heard (en_EN:utf-8)\n"});
}

// Every allocation of building, writing and reading through the C++
// interface refused in turn: bad_alloc each time, nothing left behind.
TEST_F(CppInterface, EveryRefusedAllocationThrowsBadAllocAndLeaksNothing) {
    // Each operation starts from nothing and keeps no state outside itself, so it can be run again
    // after any of its allocations was refused.
    const std::function<void()> operations[] = {
        [] { (void)configuration(); },
        [] { (void)configuration().to_xml(); },
        [] {
            std::ostringstream out;
            configuration().write(out);
        },
        [] { (void)zv::parse(kConfigurationXml); },
        [] {
            std::istringstream in(kConfigurationXml);
            (void)zv::parse(in);
        },
        [] { (void)configuration().clone(); },
        [] {
            zv::Array root = configuration();
            // The first set adds a key and the second replaces an existing one, so both ways
            // through set are swept.
            root.set("fresh", zv::Value::number(1));
            root.set("port", zv::Value::number(2));
        },
    };
    for (const auto &operation : operations) {
        // The first lambda tells sweep whether the operation ran to its end. It catches bad_alloc
        // alone, so a refusal that surfaces as another exception is not mistaken for a handled
        // one. The second lambda then checks that no block is still live, after success as well as
        // after failure.
        const long points = sweep(
            [&] {
                try {
                    operation();
                    return true;
                } catch (const std::bad_alloc &) {
                    return false;
                }
            },
            [](bool) { EXPECT_TRUE(log().live.empty()) << "a block left behind"; });
        // Guards against an empty pass: if the operation hardly allocated, the leak check above
        // would have proved next to nothing.
        EXPECT_GT(points, 4);
    }
}

TEST_F(CppInterface, NumbersKeepTheirValueForEveryArithmeticType) {
    // Each row pairs a value with its exact text. An unsigned char is written as a number, not a
    // character. 0.1F is widened to double first, which shows the float's rounding as
    // 0.10000000149011612. The fixed form has six decimals, and number_text keeps the spelling it
    // was given, so "1e5" does not become 100000.
    const struct {
        zv::Value made;
        const char *text;
    } cases[] = {
        {zv::Value::number(7), "7"},
        {zv::Value::number(-7L), "-7"},
        {zv::Value::number(-7LL), "-7"},
        {zv::Value::number(std::size_t{7}), "7"},
        {zv::Value::number(std::int64_t{INT64_MIN}), "-9223372036854775808"},
        {zv::Value::number(std::uint64_t{UINT64_MAX}), "18446744073709551615"},
        {zv::Value::number(static_cast<unsigned char>(200)), "200"},
        {zv::Value::number(0.1), "0.1"},
        {zv::Value::number(0.1F), "0.10000000149011612"},
        {zv::Value::number_fixed(0.1), "0.100000"},
        {zv::Value::number_text("1e5"), "1e5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.made.text(), c.text);
    }
    // Text that is not a complete number, such as an exponent without digits, is refused when the
    // value is made, not later when it is converted.
    EXPECT_THROW((void)zv::Value::number_text("1e"), std::invalid_argument);
    EXPECT_THROW((void)zv::Value::number_text(""), std::invalid_argument);

    // Conversion goes by the value and not the spelling: "1e3" has an exponent but is whole, so it
    // converts to the integer 1000.
    EXPECT_EQ(zv::Value::number_text("1e3").as_int64(), 1000);
    EXPECT_EQ(zv::Value::number(0.1).as_double(), 0.1);
    EXPECT_EQ(zv::Value::number_text("300").as<std::uint16_t>(), 300);
    EXPECT_EQ(zv::Value::number(std::uint64_t{UINT64_MAX}).as<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(zv::Value::number(2.5).as<float>(), 2.5F);
    // A number is never wrapped or cut to fit: 300 is above the int8_t maximum of 127, -1 has no
    // unsigned value, 1.5 is not whole, and 1e400 is beyond the largest double. The string "1"
    // fails differently, with type_error, because its kind is wrong whatever its text says.
    EXPECT_THROW((void)zv::Value::number_text("300").as<std::int8_t>(), std::range_error);
    EXPECT_THROW((void)zv::Value::number_text("-1").as<unsigned>(), std::range_error);
    EXPECT_THROW((void)zv::Value::number(1.5).as_int64(), std::range_error);
    EXPECT_THROW((void)zv::Value::number_text("1e400").as_double(), std::range_error);
    EXPECT_THROW((void)zv::Value::string("1").as_int64(), zv::type_error);
}

TEST_F(CppInterface, ArraysSetLookUpChainedCopyAndCompare) {
    zv::Array root = configuration();
    zv::Array server = zv::Value::array();
    server.set("port", zv::Value::number(80));
    // A second set under the same key replaces the first value, where append would add another
    // item. The size of 1 and the port 8080 checked below depend on it.
    server.set("port", zv::Value::number(8080));
    root.set("server", std::move(server));
    EXPECT_EQ(root["server"]["port"].as_int64(), 8080);
    EXPECT_EQ(root.at("port").as<int>(), 8080);
    EXPECT_EQ(root.size(), 5U);
    EXPECT_EQ(root["server"].size(), 1U);
    // The two failures stay apart: a key that is absent from an array gives out_of_range, while a
    // lookup inside something that is not an array, here the number under port, gives type_error.
    EXPECT_THROW((void)root["server"]["missing"], std::out_of_range);
    EXPECT_THROW((void)root.at("missing"), std::out_of_range);
    EXPECT_THROW((void)root["port"]["x"], zv::type_error);

    // The clone shares no nodes with root. Changing port in root afterwards makes the two unequal,
    // and the later checks rely on copy still holding the original five items.
    const zv::Value copy = root.clone();
    EXPECT_TRUE(copy == root);
    EXPECT_EQ(copy.as_array().size(), 5U);
    root.set("port", zv::Value::number(1));
    EXPECT_FALSE(copy == root);

    std::ostringstream out;
    out << copy;
    EXPECT_EQ(out.str(), copy.to_xml());
    std::vector<std::string> keys;
    // begin() and end() come from separate items() calls, so iterators must compare by their place
    // in the array and not by the range object that made them.
    for (auto it = copy.as_array().items().begin(); it != copy.as_array().items().end(); ++it) {
        keys.emplace_back(it->key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "port", "ratio", "paths", "server"}));

    zv::Array read = zv::parse(copy.to_xml());  // a Value holding an array converts
    EXPECT_FALSE(read == copy) << "the text form ends the string \"a\\0b\" at its zero byte";
    read.as_array().find_array("paths")->remove("p");
    // Root still has port set to 1 from above, so it is rebuilt from copy before the comparison.
    // With p removed from both sides, the only item that the text form had changed is gone and the
    // trees are equal.
    root = copy.clone();
    // The array reference edits the tree in place; no copy of paths is made that would have to be
    // set back.
    root.find_array("paths")->remove("p");
    EXPECT_TRUE(read == root);
    zv::Value number = zv::Value::number(1);
    EXPECT_THROW(zv::Array wrong = std::move(number), zv::type_error);
    // NOLINTNEXTLINE(bugprone-use-after-move): the refused move left it whole
    EXPECT_EQ(number.text(), "1") << "the refused value keeps its tree";
    // An object nested in an array makes the whole clone fail with type_error, rather than leaving
    // a gap in the copy.
    void *owned = zvtest::countingMalloc(8);
    zv::Array holder = zv::Value::array();
    holder.append("o", zv::Value(ZV_createObject(&owned, sizeof owned)));
    EXPECT_THROW((void)holder.clone(), zv::type_error);
}

TEST_F(CppInterface, ParsesStreamsAndFiles) {
    std::istringstream in(kConfigurationXml);
    zv::Value fromStream = zv::parse(in);
    EXPECT_EQ(fromStream.to_xml(), kConfigurationXml);
    std::istringstream bad("<array>\n<x/>");
    try {
        (void)zv::parse(bad);
        ADD_FAILURE() << "no parse_error";
    } catch (const zv::parse_error &error) {
        EXPECT_EQ(error.line(), 2U);
        EXPECT_EQ(error.column(), 1U);
    }
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zv_parse_file_" + std::to_string(getpid()));
    {
        // The stream lives in its own block so that its destructor flushes and closes the file
        // before parse_file opens it.
        std::ofstream out(path);
        out << kConfigurationXml;
    }
    EXPECT_EQ(zv::parse_file(path).to_xml(), kConfigurationXml);
    // Removing the file cleans up and also sets up the next check, which needs a path that does
    // not exist.
    std::filesystem::remove(path);
    try {
        (void)zv::parse_file(path);
        ADD_FAILURE() << "no system_error";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    try {
        (void)zv::parse_file("/");
        ADD_FAILURE() << "no system_error";
    } catch (const std::system_error &error) {
        // A directory is reported as a system error with its own code, not as a parse_error about
        // empty text.
        EXPECT_EQ(error.code().value(), EISDIR);
    }
}

TEST_F(CppInterface, WritesIndentedAndChecked) {
    zv::Array root = zv::Value::array();
    root.append("n", zv::Value::number(1));
    EXPECT_EQ(root.to_xml(zv::write_options().indent(2)),
              "<array>\n  <item key='n' instance='0'><numeric>1</numeric></item>\n</array>\n");
    std::ostringstream out;
    root.write(out, zv::write_options().indent(1).checked());
    EXPECT_EQ(out.str(),
              "<array>\n <item key='n' instance='0'><numeric>1</numeric></item>\n</array>\n");
    // The byte 0xFF cannot occur in UTF-8, yet the string carries the default utf-8 label. Plain
    // writing lets it through, and only the checked option compares the bytes with the label and
    // throws.
    root.append("bad", zv::Value::string("\xFF"));
    EXPECT_NO_THROW((void)root.to_xml());
    EXPECT_THROW((void)root.to_xml(zv::write_options().checked()), std::invalid_argument);
    EXPECT_THROW((void)root.to_xml(ZV_writeOptions{17, 0}), std::invalid_argument);
}

// A stream buffer that fails: writes are refused after `room` bytes, reads
// throw after handing out `text`.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t room, std::string text = "")
        : room_(room), text_(std::move(text)) {}

protected:
    // No put area is ever set up, so each character written arrives here and room_ counts single
    // characters: with a room of 10 the eleventh is refused. Returning eof is how a buffer signals
    // failure, and not_eof makes sure that a success can't be taken for one.
    int_type overflow(int_type c) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        return traits_type::not_eof(c);
    }
    // The first call exposes the whole text as the get area and returns its first character
    // without consuming it, as the streambuf contract asks. Once the text is used up the stream
    // calls again, and given_ turns that second call into the exception. An empty text gives a
    // plain end of input the first time.
    int_type underflow() override {
        if (given_) {
            throw std::runtime_error("the device failed");
        }
        given_ = true;
        // The get area points into text_ itself, so the member must not be changed or moved while
        // the buffer is being read.
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return text_.empty() ? traits_type::eof() : traits_type::to_int_type(text_[0]);
    }

private:
    std::size_t room_;
    std::string text_;
    bool given_ = false;
};

TEST_F(CppInterface, AStreamThatFailsOrThrowsIsReportedAndLeaksNothing) {
    zv::Array root = configuration();
    {  // a refused write without exceptions: the stream's state says so
        FailingBuffer buffer(10);
        std::ostream out(&buffer);
        root.write(out);
        EXPECT_TRUE(out.bad());
    }
    {  // with exceptions on, the stream's own exception comes through the C writer
        FailingBuffer buffer(10);
        std::ostream out(&buffer);
        out.exceptions(std::ios::badbit);
        EXPECT_THROW(root.write(out), std::ios_base::failure);
    }
    // Forty characters end inside the first string tag, after "<st", so the reader has to ask for
    // more and runs into the exception.
    const std::string half = std::string(kConfigurationXml).substr(0, 40);
    // With exceptions off, the stream swallows what the buffer throws and sets badbit; with badbit
    // enabled it rethrows. Both must come out of parse as the same system_error with EIO, and the
    // buffer's own runtime_error would not be caught below.
    for (const bool exceptions : {false, true}) {
        FailingBuffer buffer(0, half);
        std::istream in(&buffer);
        if (exceptions) {
            in.exceptions(std::ios::badbit);
        }
        try {
            (void)zv::parse(in);
            ADD_FAILURE() << "no system_error";
        } catch (const std::system_error &error) {
            EXPECT_EQ(error.code().value(), EIO);
        }
    }
    {  // end-of-input exceptions end the input: the text is read as it is
        std::istringstream in(kConfigurationXml);
        in.exceptions(std::ios::eofbit | std::ios::failbit);
        EXPECT_EQ(zv::parse(in).to_xml(), kConfigurationXml);
    }
}

TEST_F(CppInterface, ViewsAndRefsAnswerEveryQuestion) {
    zv::Array root = configuration();
    root.append(std::string("s"), zv::Value::number(1));
    root.append(std::string_view("v"), zv::Value::number(2));
    const zv::ValueView view = root.view();
    EXPECT_TRUE(view.is_array());
    EXPECT_TRUE(view["name"].is_string());
    EXPECT_TRUE(view.at("port").is_number());
    EXPECT_FALSE(view["port"].is_array());
    EXPECT_TRUE(view["s"] != view["v"]);
    // Equal pointers show that views and references reach the same node by different routes and do
    // not copy it.
    EXPECT_EQ(view["v"].get(), root.as_array().at("v").get());
    EXPECT_FALSE(root.items().empty());
    EXPECT_TRUE(zv::Value::array().items().empty());
    auto it = root.items().begin();
    // Post-increment hands back the old position, so was stays on name while it moves on to port.
    const auto was = it++;
    EXPECT_EQ(was->key(), "name");
    EXPECT_EQ(it->key(), "port");
    EXPECT_TRUE(was != it);
    zv::ArrayRef ref = root.as_array();
    EXPECT_EQ(ref["ratio"].text(), "0.5");
    EXPECT_FALSE(ref.find_array("port"));     // not an array
    EXPECT_FALSE(ref.find_array("missing"));  // not there
    ASSERT_TRUE(ref.find_array("paths"));
    EXPECT_EQ(ref.find_array("paths")->get(), root["paths"].get());
    ref.append(std::string("t"), zv::Value::number(3));
    ref.append(std::string_view("u"), zv::Value::number(4));
    // Four items from configuration() plus s, v, t and u. The last two were appended through the
    // reference, yet they count as part of root.
    EXPECT_EQ(ref.size(), 8U);
    zv::Value copy = root.clone();
    EXPECT_FALSE(copy != root);
    // This is 2 to the power 64, one more than the largest uint64_t. The check after next shows
    // that the largest value itself still converts, so the limit is exact.
    EXPECT_THROW((void)zv::Value::number_text("18446744073709551616").as<std::uint64_t>(),
                 std::range_error);
    EXPECT_THROW((void)zv::Value::number_text("1e30").as<std::uint64_t>(), std::range_error);
    EXPECT_EQ(zv::Value::number_text("18446744073709551615").as<std::uint64_t>(),
              UINT64_C(18446744073709551615));
}

TEST(ReadFile, ANullStreamIsRefused) {
    // Cleared first so that the EINVAL checked below can only come from this call.
    errno = 0;
    ZV_parseError error{};
    EXPECT_EQ(ZV_readXmlFile(nullptr, &error), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace

TEST_F(CppInterface, ReadsEventsAndOptions) {
    const std::string xml =
        "<array><item key='a' instance='3'><numeric>1</numeric></item>"
        "<item key='b'><string encoding='e'>x&amp;y</string></item></array>";
    std::vector<std::string> seen;
    // Flattens an event to "kind:key:label:text@offset" and copies its fields, so seen does not
    // depend on the event after the handler returns. The handler returns nothing, which
    // read_events takes as a wish to go on; the counting handler below returns a bool instead.
    const auto record = [&](const zv::Event &event) {
        seen.push_back(std::to_string(event.kind) + ":" + std::string(event.key) + ":" +
                       std::string(event.label) + ":" + std::string(event.text) + "@" +
                       std::to_string(event.offset));
    };
    EXPECT_TRUE(zv::read_events(xml, record));
    // Offsets count bytes of the source, at the start of the tag behind the event. The opening tag
    // takes 7 bytes and the first item tag 27, which puts the number at 34. The string's text
    // arrives unescaped as x&y, but its end is still found by the seven bytes of x&amp;y, so the
    // item closes at 112.
    const std::vector<std::string> expected = {"1:::@0",   "3:a::@7",     "5:::1@34", "4:::@54",
                                               "3:b::@61", "6::e:x&y@75", "4:::@112", "2:::@119"};
    EXPECT_EQ(seen, expected);
    // From a stream; a handler that returns false stops at once.
    std::istringstream in(xml);
    std::size_t count = 0;
    // The first event gives 1 < 2 and goes on, the second gives 2 < 2 and stops. A stop asked for
    // by the handler is reported as false, not as an exception.
    EXPECT_FALSE(zv::read_events(in, [&](const zv::Event &) { return ++count < 2; }));
    EXPECT_EQ(count, 2U);
    // What the handler throws comes out, after the reader has let go.
    EXPECT_THROW(zv::read_events(xml, [](const zv::Event &) { throw std::runtime_error("h"); }),
                 std::runtime_error);
    // A fault after some events: parse_error, as parse says.
    seen.clear();
    try {
        (void)zv::read_events("<array><item key='a'><numeric>1</numeric></item><x/></array>",
                              record);
        ADD_FAILURE() << "no parse_error";
    } catch (const zv::parse_error &error) {
        EXPECT_STREQ(error.what(), "1:49: unknown element <x>");
        // Events are delivered while reading, so the four before the fault (array start, item
        // start, number, item end) have already reached the handler when parse_error is thrown. A
        // handler with side effects must allow for that.
        EXPECT_EQ(seen.size(), 4U);
    }
    // Options: strict reading and limits.
    const ZV_readOptions strict{ZV_READ_STRICT, 0, 0, 0, nullptr, nullptr};
    // The same input is tried twice: strict reading refuses the byte 0xFF, and default reading
    // passes it through unchanged.
    EXPECT_THROW((void)zv::parse("<string encoding='e'>\xFF</string>", &strict), zv::parse_error);
    EXPECT_EQ(zv::parse("<string encoding='e'>\xFF</string>").text(), "\xFF");
    // The limit counts the outermost array too: with a limit of 1 the root is allowed and the
    // array inside item d is already too deep.
    const ZV_readOptions shallow{0, 1, 0, 0, nullptr, nullptr};
    try {
        (void)zv::parse(xml.substr(0, 7) + "<item key='d'><array/></item></array>", &shallow);
        ADD_FAILURE() << "no parse_error";
    } catch (const zv::parse_error &error) {
        EXPECT_STREQ(error.message(), "nesting deeper than the limit of 1 arrays");
    }
    // Options that are not understood are a caller's mistake, so both entry points throw
    // invalid_argument and not parse_error, although the text itself is well formed.
    const ZV_readOptions unknown{4, 0, 0, 0, nullptr, nullptr};
    EXPECT_THROW((void)zv::parse(xml, &unknown), std::invalid_argument);
    EXPECT_THROW(zv::read_events(xml, record, &unknown), std::invalid_argument);
}

TEST_F(CppInterface, FindsByPathAndGivesThePathOfAnItem) {
    const zv::Value tree = zv::parse(
        "<array><item key='db'><array><item key='host'><numeric>1</numeric></item>"
        "<item key='host'><numeric>2</numeric></item></array></item></array>");
    // A slash separates the keys, and #1 picks the second of two items with the same key, counting
    // from 0.
    EXPECT_EQ(tree.view().at_path("db/host#1").text(), "2");
    EXPECT_FALSE(tree.view().find_path("db/port").has_value());
    // The empty path has no steps and so names the starting value itself.
    EXPECT_EQ(tree.view().at_path("").type(), zv::Type::array);
    EXPECT_THROW((void)tree.view().at_path("db/port"), std::out_of_range);
    // An empty step between two slashes makes the path malformed. That throws even from find_path,
    // which answers a merely absent item with an empty result.
    EXPECT_THROW((void)tree.view().find_path("db//host"), std::invalid_argument);
    const zv::Item second = *std::next(tree.view()["db"].items().begin());
    // The path given back has the same form that at_path takes, including the #1 needed to tell
    // the two host items apart.
    EXPECT_EQ(zv::path_of(tree.view(), second), "db/host#1");
    const zv::Value other = zv::parse("<array/>");
    EXPECT_THROW((void)zv::path_of(other.view(), second), std::out_of_range);
}

TEST_F(CppInterface, KeepsWhereEachValueWasRead) {
    zv::Positions positions;
    const zv::Value tree = zv::parse(
        "<array>\n  <item key='port'><numeric>70000</numeric></item>\n</array>", positions);
    const zv::ValueView port = tree.view()["port"];
    // Positions point at the value's own tag, not at the item around it: 2 spaces and the 17 bytes
    // of the item tag put the number at column 20, while the item is looked up separately and
    // starts at column 3.
    EXPECT_EQ(positions.of(port).line, 2U);
    EXPECT_EQ(positions.of(port).column, 20U);
    EXPECT_EQ(positions.of(tree.view()).offset, 0U);
    const zv::Item item = *tree.view().items().begin();
    EXPECT_EQ(positions.items.at(item.get()).column, 3U);
    // The array and the number are counted here; the item has its entry in the other map.
    EXPECT_EQ(positions.values.size(), 2U);
    EXPECT_THROW((void)zv::parse("<array><x/></array>", positions), zv::parse_error);
    // A failed parse also clears what the earlier one had recorded, so no stale positions remain
    // for the caller to look up.
    EXPECT_TRUE(positions.values.empty());
}

TEST_F(CppInterface, MergesAndDiffs) {
    zv::Value base = zv::parse(
        "<array><item key='db'><array><item key='host'><numeric>1</numeric></item></array>"
        "</item></array>");
    const zv::Value overlay = zv::parse(
        "<array><item key='db'><array><item key='port'><numeric>2</numeric></item>"
        "</array></item></array>");
    // Merging changes base in place, so the earlier state has to be cloned first for the diff
    // below.
    const zv::Value before = base.clone();
    // Both trees hold an array under db, so the merge goes into it instead of replacing it: port
    // is added from the overlay and host stays.
    base.as_array().merge(overlay.view());
    EXPECT_EQ(base.view().at_path("db/port").text(), "2");
    EXPECT_EQ(base.view().at_path("db/host").text(), "1");
    EXPECT_THROW(base.as_array().merge(zv::Value::number(1).view()), std::invalid_argument);
    std::vector<std::string> seen;
    // Either side of a difference may be absent, so each is tested before use. For the added port
    // there is no value before and a 2 after, which gives "1 db/port -2".
    zv::diff(before.view(), base.view(), [&](const zv::Difference &d) {
        seen.push_back(std::to_string(d.kind) + " " + std::string(d.path) + " " +
                       (d.before ? "b" : "-") + (d.after ? std::string(d.after->text()) : "-"));
    });
    EXPECT_EQ(seen, std::vector<std::string>{"1 db/port -2"});
    const zv::Value swapped = zv::parse(
        "<array><item key='db'><array><item key='port'><numeric>2</numeric></item>"
        "<item key='host'><numeric>1</numeric></item></array></item></array>");
    std::vector<zv::Difference::Kind> kinds;
    zv::diff(base.view(), swapped.view(), [&](const zv::Difference &d) {
        kinds.push_back(d.kind);
        EXPECT_EQ(d.path, "db");
    });
    // When the same items only change places, there is one difference for the array that holds
    // them, with the path db, and none for host or port.
    EXPECT_EQ(kinds, std::vector<zv::Difference::Kind>{zv::Difference::reordered});
    // An exception thrown by the callback leaves diff unchanged and reaches the caller.
    EXPECT_THROW(zv::diff(before.view(), base.view(),
                          [](const zv::Difference &) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}
