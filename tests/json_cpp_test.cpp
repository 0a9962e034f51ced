// zv::to_json and zv::parse_json: the C interface's JSON with exceptions.
#include <gtest/gtest.h>

#include <string>

#include "zelqavalue.hpp"

namespace {

// Reads, writes and refuses through the C++ calls in one run: a configuration goes in and out
// again, a tree with a repeated key is refused by plain and kept by exact, and malformed or empty
// text throws. A json_error carries the item's path, a parse_error the line and column.
TEST(JsonCpp, WritesReadsAndThrowsWithThePath) {
    const zv::NoticeScope quiet;
    zv::Value config = zv::parse_json(R"({"db": {"port": 5432, "tags": ["a", true]}})");
    EXPECT_EQ(config["db"]["port"].as<int>(), 5432);
    EXPECT_EQ(zv::to_json(config), R"({"db":{"port":5432,"tags":["a",true]}})");
    EXPECT_EQ(zv::to_json(config["db"]["port"]), "5432");
    EXPECT_EQ(
        zv::to_json(zv::Value::number(1), zv::json_mapping::plain, zv::write_options{}.indent(2)),
        "1\n");

    zv::Value repeated = zv::parse(
        "<array><item key='a' instance='0'><numeric>1</numeric></item>"
        "<item key='a' instance='0'><numeric>2</numeric></item></array>");
    try {
        (void)zv::to_json(repeated);
        FAIL() << "plain showed a repeated key";
    } catch (const zv::json_error &error) {
        // Both items have instance 0, so the second a is named by its occurrence, #1.
        EXPECT_STREQ(error.path(), "a#1");
        EXPECT_NE(std::string(error.what()).find("at 'a#1'"), std::string::npos);
    }
    const std::string exact = zv::to_json(repeated, zv::json_mapping::exact);
    EXPECT_EQ(zv::parse_json(exact, zv::json_mapping::exact), repeated);

    try {
        (void)zv::parse_json("[1,\n x]");
        FAIL() << "read what is not JSON";
    } catch (const zv::parse_error &error) {
        EXPECT_EQ(error.line(), 2U);
        EXPECT_EQ(error.column(), 2U);
    }
    EXPECT_THROW((void)zv::parse_json(""), zv::parse_error);
}

}  // namespace
