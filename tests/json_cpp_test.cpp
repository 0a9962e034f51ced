// zv::to_json and zv::parse_json: the C interface's JSON with exceptions.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zelqavalue.hpp"

namespace {

// Checks the C++ JSON functions from three sides: values read from text and written back, options
// and refusals on reading, and writing to a stream. Expected failures are caught by type, and the
// path, line, column or message they carry is often compared too. One table of readers holds text,
// stream and file input to the same results, and the string form of zv::to_json is the reference
// for the stream form. Each test holds its own NoticeScope until it ends.
TEST(JsonCpp, WritesReadsAndThrowsWithThePath) {
    const zv::NoticeScope quiet;
    zv::Value config = zv::parse_json(R"({"db": {"port": 5432, "tags": ["a", true]}})");
    EXPECT_EQ(config["db"]["port"].as<int>(), 5432);
    EXPECT_EQ(zv::to_json(config), R"({"db":{"port":5432,"tags":["a",true]}})");
    EXPECT_EQ(zv::to_json(config["db"]["port"]), "5432");
    // An indented document ends with a newline, even a lone number; the unindented results above
    // have none.
    EXPECT_EQ(
        zv::to_json(zv::Value::number(1), zv::json_mapping::plain, zv::write_options{}.indent(2)),
        "1\n");

    // Both items have key a and instance 0, so only their order tells them apart. Occurrences
    // count from 0, which makes the second one a#1 in the error's path.
    zv::Value repeated = zv::parse(
        "<array><item key='a' instance='0'><numeric>1</numeric></item>"
        "<item key='a' instance='0'><numeric>2</numeric></item></array>");
    try {
        (void)zv::to_json(repeated);
        FAIL() << "plain showed a repeated key";
    } catch (const zv::json_error &error) {
        EXPECT_STREQ(error.path(), "a#1");
        EXPECT_NE(std::string(error.what()).find("at 'a#1'"), std::string::npos);
    }
    const std::string exact = zv::to_json(repeated, zv::json_mapping::exact);
    EXPECT_EQ(zv::parse_json(exact, zv::json_mapping::exact), repeated);

    try {
        (void)zv::parse_json("[1,\n x]");
        FAIL() << "read what is not JSON";
    } catch (const zv::parse_error &error) {
        // Line and column count from 1: x stands after one space on the second line, so both are
        // 2.
        EXPECT_EQ(error.line(), 2U);
        EXPECT_EQ(error.column(), 2U);
    }
    EXPECT_THROW((void)zv::parse_json(""), zv::parse_error);
}

// zv::read_options go to the JSON readers as to the others: from text, a
// stream and a file alike, each refusing the same way.
TEST(JsonCpp, ReadOptionsGoToEveryJsonReader) {
    const zv::NoticeScope quiet;
    // The string is 10 bytes, nine of ASCII and one 0xFF that is not valid UTF-8, inside two
    // levels, an object and an array. The limits below lie at these sizes or under them: 10 bytes
    // and depth 2 pass, 9 bytes or depth 1 are refused.
    const std::string json = "{\"k\": [\"long text\xFF\"]}";
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zv_json_options_" + std::to_string(getpid()));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a reader opens it.
    std::ofstream(path, std::ios::binary) << json;
    const std::function<zv::Value(zv::read_options)> readers[] = {
        [&](zv::read_options o) { return zv::parse_json(json, o); },
        [&](zv::read_options o) { return zv::parse_json(json, zv::json_mapping::exact, o); },
        [&](zv::read_options o) {
            // Reading uses up a stream, so each call makes a new one.
            std::istringstream in(json);
            return zv::parse_json(in, o);
        },
        [&](zv::read_options o) {
            std::istringstream in(json);
            return zv::parse_json(in, zv::json_mapping::plain, o);
        },
        [&](zv::read_options o) { return zv::parse_json_file(path, o); },
        [&](zv::read_options o) { return zv::parse_json_file(path, zv::json_mapping::exact, o); },
    };
    const struct {
        zv::read_options options;
        const char *message;  // nullptr: read
    } cases[] = {
        {zv::read_options{}, nullptr},
        {zv::read_options{}.max_depth(2).max_text_bytes(10).max_document_bytes(json.size()),
         nullptr},
        {zv::read_options{}.strict(), "byte 0xFF"},
        {zv::read_options{}.max_depth(1), "nesting deeper than the limit of 1"},
        {zv::read_options{}.max_text_bytes(9), "string longer than the limit of 9 bytes"},
        {zv::read_options{}.max_document_bytes(5), "input longer than the limit of 5 bytes"},
    };
    for (const auto &c : cases) {
        int reader = 0;
        for (const auto &read : readers) {
            SCOPED_TRACE(reader++);
            if (c.message == nullptr) {
                EXPECT_EQ(read(c.options).get<std::vector<std::string>>("k").at(0),
                          "long text\xFF");
                continue;
            }
            try {
                (void)read(c.options);
                ADD_FAILURE() << "no parse_error";
            } catch (const zv::parse_error &error) {
                // rfind from position 0 matches only at the start, so the message may go on after
                // the expected words.
                EXPECT_EQ(std::string(error.message()).rfind(c.message, 0), 0U) << error.message();
            }
        }
    }
    const zv::read_options unknown(ZV_readOptions{8, 0, 0, 0, nullptr, nullptr});
    for (const auto &read : readers) {
        EXPECT_THROW((void)read(unknown), std::invalid_argument);
    }
    // Removing the file also sets up the next check: a missing file is a system_error with ENOENT,
    // not a parse_error.
    std::filesystem::remove(path);
    try {
        (void)zv::parse_json_file(path);
        ADD_FAILURE() << "no system_error";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    std::istringstream bad("[1,\n x]");
    try {
        (void)zv::parse_json(bad);
        ADD_FAILURE() << "no parse_error";
    } catch (const zv::parse_error &error) {
        EXPECT_EQ(error.line(), 2U);
        EXPECT_EQ(error.column(), 2U);
    }
}

// The stream form writes the bytes of the string form, and refuses alike.
TEST(JsonCpp, WritesToAStream) {
    const zv::NoticeScope quiet;
    const zv::Value tree = zv::Value::object(
        {{"name", "demo"}, {"tags", zv::list{"a", 1, true}}, {"none", zv::list{}}});
    for (const auto mapping : {zv::json_mapping::plain, zv::json_mapping::exact}) {
        for (const std::uint32_t indent : {0U, 2U}) {
            std::ostringstream out;
            zv::to_json(out, tree, mapping, zv::write_options{}.indent(indent));
            EXPECT_EQ(out.str(), zv::to_json(tree, mapping, zv::write_options{}.indent(indent)));
        }
    }
    std::ostringstream view;
    zv::to_json(view, tree["tags"]);
    EXPECT_EQ(view.str(), R"(["a",1,true])");
    zv::Array repeated = zv::Value::array();
    repeated.append("a", 1);
    repeated.append("a", 2);
    std::ostringstream refused;
    try {
        zv::to_json(refused, repeated);
        ADD_FAILURE() << "plain showed a repeated key";
    } catch (const zv::json_error &error) {
        EXPECT_STREQ(error.path(), "a#1");
    }
    std::ostringstream wide;
    EXPECT_THROW(zv::to_json(wide, tree, zv::json_mapping::plain, zv::write_options{}.indent(99)),
                 std::invalid_argument);
    std::ostringstream closed;
    // A stream that is already bad does not make to_json throw, so a caller has to look at the
    // stream's state afterwards.
    closed.setstate(std::ios::badbit);
    zv::to_json(closed, tree);
    EXPECT_TRUE(closed.bad()) << "the stream's state tells";
}

}  // namespace
