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

// The sample tree shared by many tests here: two strings, two numbers and a nested array. Its
// shape and number of allocations are fixed by kConfigurationXml and by the counts of the
// allocation sweep, so a change here has to be made there too.
zv::Array configuration() {
    zv::Array root = zv::Value::array();
    root.append("name", zv::Value::string("demo & co"));
    root.append("port", zv::Value::number(8080));
    root.append("ratio", zv::Value::number(0.5));
    zv::Array paths = zv::Value::array();
    // The length 3 is given so that the zero byte and the "b" after it become part of the string.
    // A plain literal would stop at "a".
    paths.append("p", zv::Value::string(std::string("a\0b", 3), "fr", "latin-1"));
    root.append("paths", std::move(paths));
    return root;
}

// The exact text of configuration(). The string "a\0b" appears only as "a", because the text form
// ends at the zero byte, so parsing this text gives a tree that is not equal to the one built in
// memory.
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
    // The view borrows from root and is used up before any item is removed below.
    const zv::ValueView path = *root.find_array("paths")->find("p");
    EXPECT_EQ(path.text(), std::string_view("a\0b", 3)) << "all the string's bytes";
    EXPECT_EQ(path.label(), "fr:latin-1");
    std::vector<std::string> keys;
    for (zv::Item item : root.items()) {
        keys.emplace_back(item.key());
        EXPECT_EQ(item.instance(), 0);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "port", "ratio", "paths"}));
    EXPECT_TRUE(root.remove("ratio"));
    // Removing a key that is no longer there is an answer, false, and not an error.
    EXPECT_FALSE(root.remove("ratio"));
    EXPECT_EQ(root.items().size(), 3U);
}

TEST_F(CppInterface, WrongKindsAreReported) {
    zv::Value number = zv::Value::number(1);
    EXPECT_THROW((void)number.label(), zv::type_error);
    EXPECT_THROW((void)number.as_array(), zv::type_error);
    EXPECT_THROW((void)number.view().items(), zv::type_error);
    zv::Array array = zv::Value::array();
    EXPECT_THROW((void)array.text(), zv::type_error);
    // The block comes from the counting hooks and the test never frees it, so the check in
    // TearDown passes only if destroying the object releases it.
    void *owned = zvtest::countingMalloc(8);
    zv::Value object(ZV_createObject(&owned, sizeof owned));
    EXPECT_THROW((void)object.to_xml(), zv::type_error);
}

TEST_F(CppInterface, OwnershipMovesAndReleases) {
    zv::Value a = zv::Value::string("x");
    zv::Value b = std::move(a);
    EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.text(), "x");
    // After release() the raw pointer is the only owner. Wrapping it in another Value hands the
    // duty to destroy it back to the C++ side.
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
    // Empty input is a parse error, not an empty value.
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
    // The lambda captures nothing, so that it converts to the plain function pointer the C hook
    // needs. The vector reaches it through the context argument instead.
    auto collect = [](void *context, const char *line, size_t length) {
        static_cast<std::vector<std::string> *>(context)->emplace_back(line, length);
    };
    // The context points at a local vector. No string is made after the test body ends, and
    // TearDown puts the default hook back.
    ZV_setNoticeHook(collect, &lines);
    {
        // Silences notices for this block only. Its destructor has to bring back both the hook and
        // its context, otherwise "heard" would not land in the vector.
        const zv::NoticeScope quiet;
        (void)zv::Value::string("silent");
    }
    (void)zv::Value::string("heard");
    // One line proves both halves: "silent" was not reported and "heard" was.
    EXPECT_EQ(lines, std::vector<std::string>{"String created: heard (en_EN:utf-8)\n"});
}

// Every allocation of building, writing and reading through the C++
// interface refused in turn: bad_alloc each time, nothing left behind.
TEST_F(CppInterface, EveryRefusedAllocationThrowsBadAllocAndLeaksNothing) {
    // A tree read or copied is carved from chunks: the big one is read
    // into several, so that refusals come between them.
    static const std::string big = [] {
        // Built once with std::string, whose memory does not pass through the hooks, so this text
        // adds nothing to the counted allocations.
        std::string text = "<array>";
        for (int i = 0; i < 30; ++i) {
            text += "<item key='c' instance='0'>" + std::string(kConfigurationXml) + "</item>";
        }
        return text + "</array>";
    }();
    // The results are compared by position with the list of counts at the end, so adding, removing
    // or moving an operation means changing that list in step.
    const std::function<void()> operations[] = {
        [] { (void)zv::parse(big); },
        [] { (void)zv::parse(big).clone(); },
        [] { (void)configuration(); },
        [] { (void)configuration().to_xml(); },
        [] {
            std::ostringstream out;
            configuration().write(out);
        },
        [] { (void)zv::parse(kConfigurationXml); },
        [] {
            // The stream is made inside the operation because each sweep runs the operation many
            // times and a stream can be read only once.
            std::istringstream in(kConfigurationXml);
            (void)zv::parse(in);
        },
        [] { (void)configuration().clone(); },
        [] {
            // One set appends a new key and the other replaces an existing one, so refusals hit
            // both ways through set.
            zv::Array root = configuration();
            root.set("fresh", zv::Value::number(1));
            root.set("port", zv::Value::number(2));
        },
        [] {
            zv::Array root = configuration();
            // As with set, the first path appends below a nested array and the second replaces an
            // item at the top.
            root.set_path("paths/q", zv::Value::number(1));
            root.set_path("name", zv::Value::number(2));
        },
        [] {
            zv::Array root = configuration();
            root.merge(zv::parse(kConfigurationXml));
        },
        [] {
            const zv::Array a = configuration();
            zv::Array b = configuration();
            b.set_path("paths/p", zv::Value::number(1));
            (void)zv::diff(a, b);
        },
        [] {
            zv::Positions positions;
            (void)zv::parse(kConfigurationXml, positions);
        },
    };
    std::vector<long> swept;
    for (const auto &operation : operations) {
        // The sweep refuses allocation 1, then 2, and so on, until a run finishes with nothing
        // refused, and returns the number of refusals. Building the configuration takes 24, and
        // turning it into text takes one more, 25.
        const long points = sweep(
            [&] {
                try {
                    operation();
                    return true;
                } catch (const std::bad_alloc &) {
                    // Only bad_alloc counts as the expected failure. Another exception type would
                    // leave the sweep and fail the test.
                    return false;
                }
            },
            [](bool) { EXPECT_TRUE(log().live.empty()) << "a block left behind"; });
        swept.push_back(points);
    }
    // The blocks each operation takes, every one refused in turn.
    EXPECT_EQ(swept, (std::vector<long>{6, 11, 24, 25, 25, 2, 2, 25, 29, 30, 31, 51, 2}));
}

TEST_F(CppInterface, NumbersKeepTheirValueForEveryArithmeticType) {
    // The cases pair a made value with its stored text. The unsigned char has to be taken as the
    // number 200, not as a character. The float 0.1F is widened to double first, which is why its
    // text shows the digits of the nearest float.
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
    // An exponent mark without digits is not a number, and neither is empty text. Both are refused
    // when the value is made rather than when it is read.
    EXPECT_THROW((void)zv::Value::number_text("1e"), std::invalid_argument);
    EXPECT_THROW((void)zv::Value::number_text(""), std::invalid_argument);

    // Conversion goes by value and not by spelling, so exponent form can be read as an integer
    // when the result is whole.
    EXPECT_EQ(zv::Value::number_text("1e3").as_int64(), 1000);
    EXPECT_EQ(zv::Value::number(0.1).as_double(), 0.1);
    EXPECT_EQ(zv::Value::number_text("300").as<std::uint16_t>(), 300);
    EXPECT_EQ(zv::Value::number(std::uint64_t{UINT64_MAX}).as<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(zv::Value::number(2.5).as<float>(), 2.5F);
    // Values that do not fit are refused and not wrapped or rounded: 300 exceeds the 127 of
    // int8_t, -1 has no unsigned value, 1.5 is not whole, and 1e400 is beyond the range of a
    // double.
    EXPECT_THROW((void)zv::Value::number_text("300").as<std::int8_t>(), std::range_error);
    EXPECT_THROW((void)zv::Value::number_text("-1").as<unsigned>(), std::range_error);
    EXPECT_THROW((void)zv::Value::number(1.5).as_int64(), std::range_error);
    EXPECT_THROW((void)zv::Value::number_text("1e400").as_double(), std::range_error);
    // The kind is checked before the text, so a string that looks like a number is still a type
    // error.
    EXPECT_THROW((void)zv::Value::string("1").as_int64(), zv::type_error);
}

TEST_F(CppInterface, ArraysSetLookUpChainedCopyAndCompare) {
    zv::Array root = configuration();
    zv::Array server = zv::Value::array();
    server.set("port", zv::Value::number(80));
    // Setting a key that exists replaces its value. The size check below finds one item, where
    // append would have left two.
    server.set("port", zv::Value::number(8080));
    root.set("server", std::move(server));
    EXPECT_EQ(root["server"]["port"].as_int64(), 8080);
    EXPECT_EQ(root.at("port").as<int>(), 8080);
    EXPECT_EQ(root.size(), 5U);
    EXPECT_EQ(root["server"].size(), 1U);
    // A missing key is out_of_range, while using a key on something that is not an array, as with
    // the number "port" below, is type_error.
    EXPECT_THROW((void)root["server"]["missing"], std::out_of_range);
    EXPECT_THROW((void)root.at("missing"), std::out_of_range);
    EXPECT_THROW((void)root["port"]["x"], zv::type_error);

    // The clone has a tree of its own. That is why the later change of root's port makes the two
    // unequal while the copy keeps 8080.
    const zv::Value copy = root.clone();
    EXPECT_TRUE(copy == root);
    EXPECT_EQ(copy.as_array().size(), 5U);
    root.set("port", zv::Value::number(1));
    EXPECT_FALSE(copy == root);

    std::ostringstream out;
    out << copy;
    EXPECT_EQ(out.str(), copy.to_xml());
    std::vector<std::string> keys;
    // begin() and end() come from separate items() calls, so iterators must compare by position in
    // the tree and must not depend on the temporary range they came from.
    for (auto it = copy.as_array().items().begin(); it != copy.as_array().items().end(); ++it) {
        keys.emplace_back(it->key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "port", "ratio", "paths", "server"}));

    zv::Array read = zv::parse(copy.to_xml());  // a Value holding an array converts
    EXPECT_FALSE(read == copy) << "the text form ends the string \"a\\0b\" at its zero byte";
    // With the string that lost its tail taken out of both trees, the rest must be equal. root is
    // first reset from the copy because its port was changed above.
    read.as_array().find_array("paths")->remove("p");
    root = copy.clone();
    root.find_array("paths")->remove("p");
    EXPECT_TRUE(read == root);
    zv::Value number = zv::Value::number(1);
    // The kind has to be checked before the tree is taken over, so that a refused conversion
    // leaves the source intact.
    EXPECT_THROW(zv::Array wrong = std::move(number), zv::type_error);
    // NOLINTNEXTLINE(bugprone-use-after-move): the refused move left it whole
    EXPECT_EQ(number.text(), "1") << "the refused value keeps its tree";
    void *owned = zvtest::countingMalloc(8);
    zv::Array holder = zv::Value::array();
    // The object lies one level down, so clone meets it inside the array. TearDown then shows that
    // the refused clone left no blocks behind.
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
    // The process id keeps test processes that run at the same time from using the same file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zv_parse_file_" + std::to_string(getpid()));
    {
        // The inner block closes the file, and so flushes it, before it is read back.
        std::ofstream out(path);
        out << kConfigurationXml;
    }
    EXPECT_EQ(zv::parse_file(path).to_xml(), kConfigurationXml);
    // With the file gone, the same call must report the system's error code instead of a fault in
    // the text.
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
        // A directory is a failure of reading too, and its own code has to come through.
        EXPECT_EQ(error.code().value(), EISDIR);
    }
}

TEST_F(CppInterface, WritesIndentedAndChecked) {
    zv::Array root = zv::Value::array();
    root.append("n", zv::Value::number(1));
    // Indentation goes around items only. A number stays on the line of its item, and the indented
    // form ends in a newline, which the compact form does not have.
    EXPECT_EQ(root.to_xml(zv::write_options().indent(2)),
              "<array>\n  <item key='n' instance='0'><numeric>1</numeric></item>\n</array>\n");
    std::ostringstream out;
    root.write(out, zv::write_options().indent(1).checked());
    EXPECT_EQ(out.str(),
              "<array>\n <item key='n' instance='0'><numeric>1</numeric></item>\n</array>\n");
    root.append("bad", zv::Value::string("\xFF"));
    // Without the check the byte 0xFF is written as it is. The checked option below refuses it, as
    // it can be no part of UTF-8 text.
    EXPECT_NO_THROW((void)root.to_xml());
    EXPECT_THROW((void)root.to_xml(zv::write_options().checked()), std::invalid_argument);
    // Options given as the plain C struct pass the same validation, and a refusal comes out as
    // invalid_argument.
    EXPECT_THROW((void)root.to_xml(ZV_writeOptions{17, 0}), std::invalid_argument);
}

// A stream buffer that fails: writes are refused after `room` bytes, reads
// throw after handing out `text`.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t room, std::string text = "")
        : room_(room), text_(std::move(text)) {}

protected:
    // No put area is set, so each byte written ends up here. With room for 10, ten bytes are taken
    // and the eleventh returns eof, which the stream turns into its bad state.
    int_type overflow(int_type c) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        // not_eof keeps a byte from being returned as the value that means failure.
        return traits_type::not_eof(c);
    }
    // The first call exposes the whole text as the get area, and the next, made once that text is
    // used up, throws. A reader therefore gets real input before the device fails.
    int_type underflow() override {
        if (given_) {
            throw std::runtime_error("the device failed");
        }
        given_ = true;
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return text_.empty() ? traits_type::eof() : traits_type::to_int_type(text_[0]);
    }

private:
    std::size_t room_;
    // The get area points into this string, so it must stay unchanged while the buffer is being
    // read.
    std::string text_;
    bool given_ = false;
};

TEST_F(CppInterface, AStreamThatFailsOrThrowsIsReportedAndLeaksNothing) {
    zv::Array root = configuration();
    {  // a refused write without exceptions: the stream's state says so
        FailingBuffer buffer(10);
        std::ostream out(&buffer);
        // Without stream exceptions write() returns normally, so a caller has to look at the
        // stream's state to learn of the failure.
        root.write(out);
        EXPECT_TRUE(out.bad());
    }
    {  // with exceptions on, the stream's own exception comes through the C writer
        FailingBuffer buffer(10);
        std::ostream out(&buffer);
        out.exceptions(std::ios::badbit);
        EXPECT_THROW(root.write(out), std::ios_base::failure);
    }
    // Forty bytes end inside the opening tag of the first string, so the failure comes in the
    // middle of a document.
    const std::string half = std::string(kConfigurationXml).substr(0, 40);
    // A standard stream catches what its buffer throws and sets badbit, and throws again only if
    // badbit is in its exception mask. Reading has to report EIO in both settings, so callers need
    // to handle one kind of error.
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
        // Reaching the end of input sets these bits in normal use, so a stream set up to throw on
        // them would otherwise fail on a complete document.
        in.exceptions(std::ios::eofbit | std::ios::failbit);
        EXPECT_EQ(zv::parse(in).to_xml(), kConfigurationXml);
    }
}

TEST_F(CppInterface, ViewsAndRefsAnswerEveryQuestion) {
    zv::Array root = configuration();
    // Keys are accepted as std::string and std::string_view as well as literals, here on the Array
    // and further down on the ArrayRef.
    root.append(std::string("s"), zv::Value::number(1));
    root.append(std::string_view("v"), zv::Value::number(2));
    const zv::ValueView view = root.view();
    EXPECT_TRUE(view.is_array());
    EXPECT_TRUE(view["name"].is_string());
    EXPECT_TRUE(view.at("port").is_number());
    EXPECT_FALSE(view["port"].is_array());
    EXPECT_TRUE(view["s"] != view["v"]);
    // The view and the reference must lead to the same node, not to equal copies.
    EXPECT_EQ(view["v"].get(), root.as_array().at("v").get());
    EXPECT_FALSE(root.items().empty());
    const zv::Array empty = zv::Value::array();
    EXPECT_TRUE(empty.items().empty());
    auto it = root.items().begin();
    // The postfix form returns the old position while the iterator itself moves on, so both stay
    // usable.
    const auto was = it++;
    EXPECT_EQ(was->key(), "name");
    EXPECT_EQ(it->key(), "port");
    EXPECT_TRUE(was != it);
    zv::ArrayRef ref = root.as_array();
    EXPECT_EQ(ref["ratio"].text(), "0.5");
    // find_array gives the same empty answer for a key that holds something else and for one that
    // is missing. Use find to tell them apart.
    EXPECT_FALSE(ref.find_array("port"));     // not an array
    EXPECT_FALSE(ref.find_array("missing"));  // not there
    ASSERT_TRUE(ref.find_array("paths"));
    EXPECT_EQ(ref.find_array("paths")->get(), root["paths"].get());
    ref.append(std::string("t"), zv::Value::number(3));
    ref.append(std::string_view("u"), zv::Value::number(4));
    // Appending through the reference changes root itself: the 4 items of the configuration, "s"
    // and "v", then "t" and "u", make 8.
    EXPECT_EQ(ref.size(), 8U);
    zv::Value copy = root.clone();
    EXPECT_FALSE(copy != root);
    // One more than the largest 64-bit value is refused, while the largest itself is read exactly
    // at the end of this test.
    EXPECT_THROW((void)zv::Value::number_text("18446744073709551616").as<std::uint64_t>(),
                 std::range_error);
    EXPECT_THROW((void)zv::Value::number_text("1e30").as<std::uint64_t>(), std::range_error);
    EXPECT_EQ(zv::Value::number_text("18446744073709551615").as<std::uint64_t>(),
              UINT64_C(18446744073709551615));
}

TEST(ReadFile, ANullStreamIsRefused) {
    // Cleared first so that an EINVAL left over from earlier code cannot pass for this one.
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
    // Flattens an event to kind:key:label:text@offset, with fields that do not apply left empty.
    // The pieces are copied into a string, so nothing refers to the event after the handler
    // returns.
    const auto record = [&](const zv::Event &event) {
        seen.push_back(std::to_string(event.kind) + ":" + std::string(event.key) + ":" +
                       std::string(event.label) + ":" + std::string(event.text) + "@" +
                       std::to_string(event.offset));
    };
    EXPECT_TRUE(zv::read_events(xml, record));
    // The offsets are those of the tags: the first item starts after the 7 bytes of "<array>", its
    // tag is 27 bytes long, so the number is at 34, and 20 bytes later the item closes at 54. The
    // text of the second item arrives unescaped as x&y.
    const std::vector<std::string> expected = {"1:::@0",   "3:a::@7",     "5:::1@34", "4:::@54",
                                               "3:b::@61", "6::e:x&y@75", "4:::@112", "2:::@119"};
    EXPECT_EQ(seen, expected);
    // From a stream; a handler that returns false stops at once.
    std::istringstream in(xml);
    std::size_t count = 0;
    // The handler answers true for the first event and false for the second. Reading stops there,
    // and the call itself returns false.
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
        // The tag <x/> follows 7 + 14 + 20 + 7 = 48 bytes on one line, which makes it column 49.
        EXPECT_STREQ(error.what(), "1:49: unknown element <x>");
        // The events before the fault were already delivered: array start, item start, number,
        // item end. A handler with side effects has to allow for a document that fails later.
        EXPECT_EQ(seen.size(), 4U);
    }
    // Options: strict reading and limits.
    EXPECT_THROW((void)zv::parse("<string encoding='e'>\xFF</string>", zv::read_options{}.strict()),
                 zv::parse_error);
    // Reading is lenient unless told otherwise, and the byte 0xFF comes back unchanged.
    EXPECT_EQ(zv::parse("<string encoding='e'>\xFF</string>").get<std::string>(), "\xFF");
    // strict(false) takes back the earlier strict(), so a prepared set of options can be relaxed
    // again.
    EXPECT_EQ(
        zv::parse("<string encoding='e'>\xFF</string>", zv::read_options{}.strict().strict(false))
            .get<std::string>(),
        "\xFF");
    try {
        (void)zv::parse(xml.substr(0, 7) + "<item key='d'><array/></item></array>",
                        zv::read_options{}.max_depth(1));
        ADD_FAILURE() << "no parse_error";
    } catch (const zv::parse_error &error) {
        // The outer array is level 1 and the inner one level 2, so a limit of 1 admits the first
        // and refuses the second.
        EXPECT_STREQ(error.message(), "nesting deeper than the limit of 1 arrays");
    }
    // The options are built from the C struct with a value the readers do not accept. This has to
    // surface as invalid_argument, since the caller is at fault and not the text.
    const zv::read_options unknown(ZV_readOptions{4, 0, 0, 0, nullptr, nullptr});
    EXPECT_THROW((void)zv::parse(xml, unknown), std::invalid_argument);
    EXPECT_THROW(zv::read_events(xml, record, unknown), std::invalid_argument);
    std::istringstream again(xml);
    EXPECT_THROW(zv::read_events(again, record, unknown), std::invalid_argument);
    // Offsets only: the same events and offsets, line and column left 0.
    std::vector<std::string> where;
    EXPECT_TRUE(zv::read_events(
        xml,
        [&](const zv::Event &event) {
            where.push_back(std::to_string(event.offset) + ":" + std::to_string(event.line) + ":" +
                            std::to_string(event.column));
        },
        zv::read_options{}.offsets_only()));
    ASSERT_EQ(where.size(), expected.size());
    EXPECT_EQ(where[1], "7:0:0");
    EXPECT_EQ(where.back(), "119:0:0");
}

TEST_F(CppInterface, FindsByPathAndGivesThePathOfAnItem) {
    const zv::Value tree = zv::parse(
        "<array><item key='db'><array><item key='host'><numeric>1</numeric></item>"
        "<item key='host'><numeric>2</numeric></item></array></item></array>");
    // The number after # counts items with the same key from 0, so host#1 is the second host.
    EXPECT_EQ(tree.view().at_path("db/host#1").text(), "2");
    // A path that leads nowhere gives an empty result from find_path but an exception from
    // at_path. A malformed path, with an empty segment, is refused by find_path as well.
    EXPECT_FALSE(tree.view().find_path("db/port").has_value());
    // The empty path stands for the root when reading. When setting or erasing it is refused.
    EXPECT_EQ(tree.view().at_path("").type(), zv::Type::array);
    EXPECT_THROW((void)tree.view().at_path("db/port"), std::out_of_range);
    EXPECT_THROW((void)tree.view().find_path("db//host"), std::invalid_argument);
    const zv::Item second = *std::next(tree.view()["db"].items().begin());
    // The path carries "#1" because an earlier item has the same key, and without it the path
    // would lead to the first host.
    EXPECT_EQ(zv::path_of(tree.view(), second), "db/host#1");
    const zv::Value other = zv::parse("<array/>");
    // An item is found by its identity in the tree, so one that belongs to another tree has no
    // path here.
    EXPECT_THROW((void)zv::path_of(other.view(), second), std::out_of_range);
}

TEST_F(CppInterface, KeepsWhereEachValueWasRead) {
    zv::Positions positions;
    const zv::Value tree = zv::parse(
        "<array>\n  <item key='port'><numeric>70000</numeric></item>\n</array>", positions);
    const zv::ValueView port = tree.view()["port"];
    EXPECT_EQ(positions.of(port).line, 2U);
    // On the second line the item starts at column 3, after two spaces. Its tag is 17 bytes long,
    // which puts the number's tag at column 20.
    EXPECT_EQ(positions.of(port).column, 20U);
    EXPECT_EQ(positions.of(tree.view()).offset, 0U);
    const zv::Item item = *tree.view().items().begin();
    // Places are kept by the address of the node, so the tree must still exist when they are
    // looked up.
    EXPECT_EQ(positions.items.at(item.get()).column, 3U);
    // The root array counts as a value besides the number, which makes two.
    EXPECT_EQ(positions.values.size(), 2U);
    EXPECT_THROW((void)zv::parse("<array><x/></array>", positions), zv::parse_error);
    // A failed read must not leave the places of the earlier tree, which would look like results
    // of this one.
    EXPECT_TRUE(positions.values.empty());
}

TEST_F(CppInterface, MergesAndDiffs) {
    zv::Value base = zv::parse(
        "<array><item key='db'><array><item key='host'><numeric>1</numeric></item></array>"
        "</item></array>");
    const zv::Value overlay = zv::parse(
        "<array><item key='db'><array><item key='port'><numeric>2</numeric></item>"
        "</array></item></array>");
    // merge changes its target in place, so the state before has to be cloned to have something to
    // compare with.
    const zv::Value before = base.clone();
    base.as_array().merge(overlay.view());
    // Arrays under the same key are merged item by item: port is added to db, and host, which the
    // overlay does not mention, stays.
    EXPECT_EQ(base.view().at_path("db/port").text(), "2");
    EXPECT_EQ(base.view().at_path("db/host").text(), "1");
    EXPECT_THROW(base.as_array().merge(zv::Value::number(1)), std::invalid_argument);
    std::vector<std::string> seen;
    zv::diff(before.view(), base.view(), [&](const zv::Difference &d) {
        seen.push_back(std::to_string(d.kind) + " " + std::string(d.path) + " " +
                       (d.before ? "b" : "-") + (d.after ? std::string(d.after->text()) : "-"));
    });
    // Reads as an added item (kind 1) at db/port with no value before and "2" after.
    EXPECT_EQ(seen, std::vector<std::string>{"1 db/port -2"});
    // The same two items as in the merged base, but with port ahead of host, so order is the only
    // difference.
    const zv::Value swapped = zv::parse(
        "<array><item key='db'><array><item key='port'><numeric>2</numeric></item>"
        "<item key='host'><numeric>1</numeric></item></array></item></array>");
    std::vector<zv::Difference::Kind> kinds;
    zv::diff(base.view(), swapped.view(), [&](const zv::Difference &d) {
        kinds.push_back(d.kind);
        // A change of order is reported once, with the path of the array, and not for each item
        // that moved.
        EXPECT_EQ(d.path, "db");
    });
    EXPECT_EQ(kinds, std::vector<zv::Difference::Kind>{zv::Difference::reordered});
    // What the handler throws has to reach the caller of diff unchanged.
    EXPECT_THROW(zv::diff(before.view(), base.view(),
                          [](const zv::Difference &) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

// What must not compile is refused by the compiler (tests/cpp/cpp_refusals.cpp);
// these are the traits and conversions behind it.
static_assert(std::is_convertible_v<const zv::Value &, zv::ValueView>);
static_assert(std::is_convertible_v<zv::Array &, zv::ValueView>);
static_assert(std::is_convertible_v<zv::ArrayRef, zv::ValueView>);
// A temporary would be destroyed at the end of the statement and leave the view pointing at a
// released tree, so the conversion is ruled out at compile time.
static_assert(!std::is_constructible_v<zv::ValueView, zv::Value &&>, "a view of a temporary");
static_assert(!std::is_constructible_v<zv::ValueView, zv::Array &&>, "a view of a temporary");
// A handler may return nothing, which means go on, or a bool that says whether to go on. Other
// return types are refused so that a status code is not read as that answer.
static_assert(zv::is_event_handler_v<void (*)(const zv::Event &)>);
static_assert(zv::is_event_handler_v<bool (*)(const zv::Event &)>);
static_assert(!zv::is_event_handler_v<int (*)(const zv::Event &)>, "1 is not 'go on'");
static_assert(!zv::is_event_handler_v<void (*)(const zv::Difference &)>);
static_assert(zv::is_difference_handler_v<bool (*)(const zv::Difference &)>);
static_assert(!zv::is_difference_handler_v<int (*)(const zv::Difference &)>);
// A pointer would convert to bool without a word, and a non-null one would then mean go on.
static_assert(!zv::is_difference_handler_v<const char *(*)(const zv::Difference &)>);

// Owners go wherever a view goes, as they stand.
TEST_F(CppInterface, OwnersAreViewsOfTheirTrees) {
    const zv::Value tree = zv::parse(
        "<array><item key='db'><array><item key='host'><numeric>1</numeric></item>"
        "<item key='host'><numeric>2</numeric></item></array></item></array>");
    EXPECT_EQ(tree.at_path("db/host#1").text(), "2");
    EXPECT_FALSE(tree.find_path("db/port").has_value());
    EXPECT_EQ(tree.items().size(), 1U);
    EXPECT_TRUE(tree.is_array());
    const zv::Item second = *std::next(tree["db"].items().begin());
    EXPECT_EQ(zv::path_of(tree, second), "db/host#1");

    zv::Array base = zv::Value::array();
    base.append("db", zv::parse("<array><item key='host'><numeric>1</numeric></item></array>"));
    zv::Array overlay = zv::Value::array();
    // On an array without items the path's single key is appended, so set_path can build a tree
    // from nothing.
    overlay.set_path("port", zv::Value::number(5));
    base.merge(overlay);  // an Array as the overlay, and Array::merge
    EXPECT_EQ(base.at_path("port").text(), "5");
    zv::Value asValue = base.clone();
    asValue.merge(tree);  // Value::merge, a Value as the overlay
    EXPECT_EQ(asValue.at_path("db/host").text(), "2") << "the later host laid over the first";
    const zv::Value copy = base.clone();
    EXPECT_TRUE(zv::diff(base, copy).empty());
    // Only db/host differs, 1 against 2. The two hosts of the overlay went into the one host of
    // the target and did not add a second.
    EXPECT_EQ(zv::diff(base, asValue).size(), 1U);
    zv::Value number = zv::Value::number(1);
    // A target of the wrong kind is a type_error, while an overlay of the wrong kind is an
    // invalid_argument.
    EXPECT_THROW(number.merge(overlay), zv::type_error);
    // Returns the text of the refusal, or "merged" if there was none, so an unexpected success
    // shows up as a plain mismatch in the comparison.
    const auto refusal = [&](const zv::ValueView &over) {
        try {
            base.merge(over);
        } catch (const std::invalid_argument &error) {
            return std::string(error.what());
        }
        return std::string("merged");
    };
    EXPECT_EQ(refusal(base), "zv: an array cannot be merged into itself");
    EXPECT_EQ(refusal(number), "zv: the overlay of a merge is not an array");
    void *owned = zvtest::countingMalloc(8);
    zv::Array holder = zv::Value::array();
    holder.append("o", zv::Value(ZV_createObject(&owned, sizeof owned)));
    // The object is found before the target is touched, so the merge is refused as a whole.
    EXPECT_EQ(refusal(holder), "zv: the overlay holds an object to copy");
    EXPECT_EQ(base.at_path("port").text(), "5") << "refused merges changed nothing";
}

// set_path and erase_path on Value, Array and ArrayRef alike: what they
// change, and that a refusal changes nothing and leaves the value the
// caller's.
TEST_F(CppInterface, SetsAndErasesByPath) {
    const char *const start =
        "<array><item key='db'><array><item key='host'><numeric>1</numeric></item></array>"
        "</item><item key='n'><numeric>7</numeric></item></array>";
    // done means the value was placed, malformed expects invalid_argument for the path's spelling,
    // and nowhere expects out_of_range for a well-formed path without a place in the tree.
    enum Outcome { done, malformed, nowhere };
    const struct {
        const char *path;
        Outcome outcome;
        const char *after;  // the value at path afterwards ("" for a refusal)
    } cases[] = {
        {"db/host", done, "9"},       // replaced
        {"db/port", done, "9"},       // appended
        {"#1", done, "9"},            // by position
        {"db/x/y", nowhere, ""},      // no array x
        {"n/x", nowhere, ""},         // below a number
        {"db/host#3", nowhere, ""},   // only a KEY is appended
        {"db//host", malformed, ""},  // empty segment
        {"", malformed, ""},          // the root
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // 0 sets through a Value, 1 through an Array and 2 through the ArrayRef of that Array. The
        // three must behave alike for each path.
        for (int holder = 0; holder < 3; ++holder) {
            // Parsed anew in each round, so that one case cannot see what another changed.
            zv::Value value = zv::parse(start);
            zv::Array array = zv::parse(start);
            zv::Value put = zv::Value::number(9);
            const auto set = [&] {
                if (holder == 0) {
                    value.set_path(c.path, std::move(put));
                } else if (holder == 1) {
                    array.set_path(c.path, std::move(put));
                } else {
                    array.as_array().set_path(c.path, std::move(put));
                }
            };
            // Bound before set() runs, so it has to refer to the holder itself and not to a copy
            // in order to see the change.
            const zv::Value &tree = holder == 0 ? static_cast<const zv::Value &>(value) : array;
            if (c.outcome == done) {
                set();
                EXPECT_EQ(put.get(), nullptr) << "the tree took it";
                // For "#1" the second item, n, is replaced: its number goes from 7 to 9, and the
                // same path then finds the 9.
                EXPECT_EQ(tree.at_path(c.path).text(), c.after);
            } else {
                if (c.outcome == malformed) {
                    EXPECT_THROW(set(), std::invalid_argument);
                } else {
                    EXPECT_THROW(set(), std::out_of_range);
                }
                // Ownership passes only on success. The value was handed over with std::move, yet
                // a throwing set_path must leave it filled, so the caller can try again or let it
                // go.
                EXPECT_EQ(put.text(), "9") << "the refused value is still the caller's";
                EXPECT_EQ(tree.to_xml(), zv::parse(start).to_xml()) << "nothing changed";
            }
        }
    }
    zv::Array tree = zv::parse(start);
    // Erasing the only item leaves db as an empty array and does not remove db itself. The last
    // check of this test relies on that.
    EXPECT_TRUE(tree.erase_path("db/host"));
    EXPECT_FALSE(tree.erase_path("db/host"));
    // A path below a number finds nothing to erase and gives false, whereas set_path throws for
    // the same path.
    EXPECT_FALSE(tree.erase_path("n/x"));
    EXPECT_TRUE(tree.as_array().erase_path("#1"));
    // The clone is emptied below to show that the erasing does not reach the tree it came from.
    zv::Value asValue = tree.clone();
    EXPECT_TRUE(asValue.erase_path("db"));
    EXPECT_EQ(asValue.to_xml(), "<array/>");
    // The root cannot be erased from its own holder, so the empty path counts as malformed here.
    EXPECT_THROW((void)tree.erase_path(""), std::invalid_argument);
    EXPECT_THROW((void)tree.erase_path("a~"), std::invalid_argument);
    EXPECT_EQ(tree.to_xml(), "<array><item key='db' instance='0'><array/></item></array>");
}

// The list form: each difference owns its path (here longer than any
// short-string buffer) and views the two trees, which outlive it.
TEST_F(CppInterface, DiffListsDifferencesThatOwnTheirPaths) {
    const std::string key(40, 'k');
    const zv::Value a = zv::parse("<array><item key='" + key +
                                  "'><array><item key='x'><numeric>1</numeric></item>"
                                  "<item key='gone'><numeric>3</numeric></item></array></item>"
                                  "</array>");
    const zv::Value b = zv::parse("<array><item key='" + key +
                                  "'><array><item key='x'><numeric>2</numeric></item></array>"
                                  "</item><item key='new'><string encoding='e'>s</string></item>"
                                  "</array>");
    const std::vector<zv::Difference> found = zv::diff(a, b);
    // Three differences are expected in this order: x changed from 1 to 2, gone removed, and new
    // added at the top level.
    ASSERT_EQ(found.size(), 3U);
    EXPECT_EQ(found[0].kind, zv::Difference::changed);
    EXPECT_EQ(found[0].path, key + "/x");
    // Compares addresses, not contents: the entries point into a and b, so both trees must outlive
    // the list.
    EXPECT_EQ(found[0].before->get(), a.at_path(key + "/x").get()) << "a view into a";
    EXPECT_EQ(found[0].after->get(), b.at_path(key + "/x").get()) << "a view into b";
    EXPECT_EQ(found[1].kind, zv::Difference::removed);
    EXPECT_EQ(found[1].path, key + "/gone");
    // A removed item has no value afterwards. Code that reads after has to test it first.
    EXPECT_FALSE(found[1].after.has_value());
    EXPECT_EQ(found[2].kind, zv::Difference::added);
    EXPECT_EQ(found[2].path, "new");
    EXPECT_EQ(found[2].after->text(), "s");

    // The handler form: the same differences; false stops the walk.
    std::vector<std::string> paths;
    EXPECT_TRUE(zv::diff(a, b, [&](const zv::Difference &d) { paths.push_back(d.path); }));
    EXPECT_EQ(paths, (std::vector<std::string>{key + "/x", key + "/gone", "new"}));
    std::size_t calls = 0;
    // The first difference is answered with true and the second with false, so the third is never
    // handed over and the call returns false.
    EXPECT_FALSE(zv::diff(a, b, [&](const zv::Difference &) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2U);
    // The result is false only when a handler stopped the walk. Equal trees never call the
    // handler, so the answer is true although it would return false.
    EXPECT_TRUE(zv::diff(a, a.clone(), [](const zv::Difference &) { return false; }))
        << "no difference, nothing to stop";
}

TEST_F(CppInterface, KindsAndDifferencesPrintByName) {
    // Generic, so the same helper prints kinds, events and whole differences through their stream
    // operators.
    const auto print = [](const auto &what) {
        std::ostringstream out;
        out << what;
        return out.str();
    };
    EXPECT_EQ(print(zv::Type::numeric), "numeric");
    EXPECT_EQ(print(zv::Type::string), "string");
    EXPECT_EQ(print(zv::Type::array), "array");
    EXPECT_EQ(print(zv::Type::object), "object");
    // A value outside the enumeration prints as its number instead of being dropped or misnamed.
    EXPECT_EQ(print(static_cast<zv::Type>(9)), "type 9");
    EXPECT_EQ(print(zv::Difference::added), "added");
    EXPECT_EQ(print(zv::Difference::removed), "removed");
    EXPECT_EQ(print(zv::Difference::changed), "changed");
    EXPECT_EQ(print(zv::Difference::reordered), "reordered");
    EXPECT_EQ(print(static_cast<zv::Difference::Kind>(9)), "difference 9");
    EXPECT_EQ(print(zv::Event::array_start), "array_start");
    EXPECT_EQ(print(zv::Event::string), "string");
    EXPECT_EQ(print(static_cast<zv::Event::Kind>(0)), "event 0");

    const zv::Value a = zv::parse(
        "<array><item key='p'><numeric>80</numeric></item>"
        "<item key='q'><numeric>1</numeric></item></array>");
    const zv::Value b = zv::parse(
        "<array><item key='p'><numeric>81</numeric></item>"
        "<item key='u'><string encoding='en:x'>ada</string></item></array>");
    std::vector<std::string> lines;
    for (const zv::Difference &d : zv::diff(a, b)) {
        lines.push_back(print(d));
    }
    // The sign gives the kind: ~ for changed with both values, - for removed with the old one, +
    // for added with the new one.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "~ p: <numeric>80</numeric> -> <numeric>81</numeric>",
                         "- q: <numeric>1</numeric>",
                         "+ u: <string encoding=\"en:x\">ada</string>",
                     }));
    const zv::Value one = zv::Value::number(1);
    void *owned = zvtest::countingMalloc(8);
    const zv::Value object(ZV_createObject(&owned, sizeof owned));
    // Put together by hand to reach two cases at once: an empty path, printed as (root), and an
    // object, for which there is no XML text.
    zv::Difference root{zv::Difference::changed, "", one, object};
    EXPECT_EQ(print(root), "~ (root): <numeric>1</numeric> -> (no text form)");
    const zv::Value moved = zv::parse(
        "<array><item key='q'><numeric>1</numeric></item>"
        "<item key='p'><numeric>80</numeric></item></array>");
    const std::vector<zv::Difference> order = zv::diff(a, moved);
    ASSERT_EQ(order.size(), 1U);
    // A reordering is printed without values, since the items themselves are the same.
    EXPECT_EQ(print(order[0]), "^ (root): items in another order");
    root.kind = static_cast<zv::Difference::Kind>(9);
    EXPECT_EQ(print(root), "difference 9 (root): <numeric>1</numeric> -> (no text form)");
}

// One builder for every reader, each reader refusing the same way.
TEST_F(CppInterface, ReadOptionsGoToEveryReader) {
    // Sized for the limits below: two nested arrays and a text of 10 bytes, the 9 of "long text"
    // and the byte 0xFF.
    const std::string xml =
        "<array><item key='k'><array><item key='t'><string encoding='e'>long text\xFF"
        "</string></item></array></item></array>";
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zv_read_options_" + std::to_string(getpid()));
    {
        // Binary mode keeps the file byte for byte equal to the string, which the size limit
        // depends on.
        std::ofstream out(path, std::ios::binary);
        out << xml;
    }
    // The same options go through text, stream and file, with and without positions, and through
    // the event reader on text and stream.
    const std::function<void(zv::read_options)> readers[] = {
        [&](zv::read_options o) { (void)zv::parse(xml, o); },
        [&](zv::read_options o) {
            // A new stream for each call, as the previous one has been read to its end or left in
            // the middle.
            std::istringstream in(xml);
            (void)zv::parse(in, o);
        },
        [&](zv::read_options o) { (void)zv::parse_file(path, o); },
        [&](zv::read_options o) {
            zv::Positions positions;
            (void)zv::parse(xml, positions, o);
        },
        [&](zv::read_options o) {
            (void)zv::read_events(
                xml, [](const zv::Event &) {}, o);
        },
        [&](zv::read_options o) {
            std::istringstream in(xml);
            (void)zv::read_events(
                in, [](const zv::Event &) {}, o);
        },
    };
    // The second case sets each limit exactly to what the document needs (depth 2, 10 text bytes,
    // its full size) and must pass, so limits are inclusive. The cases with depth 1 and 9 text
    // bytes are one short and fail.
    const struct {
        zv::read_options options;
        const char *message;  // nullptr: read
    } cases[] = {
        {zv::read_options{}, nullptr},
        {zv::read_options{}.max_depth(2).max_text_bytes(10).max_document_bytes(xml.size()),
         nullptr},
        {zv::read_options{}.strict(), "byte 0xFF is not part of an XML character"},
        {zv::read_options{}.max_depth(1), "nesting deeper than the limit of 1 arrays"},
        {zv::read_options{}.max_text_bytes(9), "text longer than the limit of 9 bytes"},
        {zv::read_options{}.max_document_bytes(20), "input longer than the limit of 20 bytes"},
    };
    for (const auto &c : cases) {
        int reader = 0;
        for (const auto &read : readers) {
            // The index names the reader in a failure message, since the loop itself would not
            // show which one failed.
            SCOPED_TRACE(reader++);
            if (c.message == nullptr) {
                EXPECT_NO_THROW(read(c.options));
                continue;
            }
            try {
                read(c.options);
                ADD_FAILURE() << "no parse_error";
            } catch (const zv::parse_error &error) {
                // rfind from position 0 tests for a prefix, so a message may carry further detail
                // after the expected words.
                EXPECT_EQ(std::string(error.message()).rfind(c.message, 0), 0U) << error.message();
            }
        }
    }
    std::filesystem::remove(path);
}

// Positions from text, a stream and a file: the same places, for values
// and items.
TEST_F(CppInterface, PositionsFromEverySource) {
    const std::string xml = "<array>\n  <item key='port'><numeric>70000</numeric></item>\n</array>";
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zv_positions_" + std::to_string(getpid()));
    {
        std::ofstream out(path, std::ios::binary);
        out << xml;
    }
    const std::function<zv::Value(zv::Positions &)> readers[] = {
        [&](zv::Positions &p) { return zv::parse(xml, p); },
        [&](zv::Positions &p) {
            std::istringstream in(xml);
            return zv::parse(in, p, zv::read_options{}.strict());
        },
        [&](zv::Positions &p) { return zv::parse_file(path, p); },
    };
    for (const auto &read : readers) {
        zv::Positions positions;
        // A leftover entry under a null key. If a reader did not clear the map, the size check
        // below would find 3 values and not 2.
        positions.values[nullptr] = {1, 1, 1};  // cleared first
        const zv::Value tree = read(positions);
        const zv::Item item = *tree.items().begin();
        EXPECT_EQ(positions.of(tree).offset, 0U);
        EXPECT_EQ(positions.of(tree["port"]).line, 2U);
        EXPECT_EQ(positions.of(tree["port"]).column, 20U);
        EXPECT_EQ(positions.of(item).line, 2U);
        EXPECT_EQ(positions.of(item).column, 3U);
        EXPECT_EQ(positions.values.size(), 2U);
        EXPECT_EQ(positions.items.size(), 1U);
        // Parsed from the same text but made of other nodes, so its places are unknown here
        // although the contents are equal.
        const zv::Value other = zv::parse(xml);
        EXPECT_THROW((void)positions.of(other), std::out_of_range);
        EXPECT_THROW((void)positions.of(*other.items().begin()), std::out_of_range);
    }
    // The temporary stream replaces the file's contents and closes at the end of this statement,
    // before the file is read again.
    std::ofstream(path, std::ios::binary) << "<array><x/></array>";
    zv::Positions positions;
    EXPECT_THROW((void)zv::parse_file(path, positions), zv::parse_error);
    // The places recorded before the fault must be dropped, because the nodes they belonged to no
    // longer exist.
    EXPECT_TRUE(positions.values.empty());
    std::filesystem::remove(path);
    // A file that cannot be opened is a system_error in the form with positions too, and not a
    // parse error.
    EXPECT_THROW((void)zv::parse_file(path, positions), std::system_error);
}
