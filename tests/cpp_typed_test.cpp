// The C++ interface's typed access, building and handles: get<T> and its
// refusals (each naming the path and what was found), values built from
// scalars and initializer lists (the very trees the C calls make), JSON
// lists and literals, keys holding a zero byte, write_file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "zelqavalue.hpp"

namespace {

using CppTyped = zvtest::QuietCountingHooks;

// Each value is picked for what the tests refuse or accept: 70000 is above the 16-bit unsigned
// limit of 65535, 1e400 is beyond double, 1e-50 is too small for float, and 1.5 fits no integer.
// The key k~/# holds the characters a path gives a meaning to. Changing a value here changes the
// messages expected in several tests.
const char *const kConfig =
    R"({"db": {"host": "db1", "port": 5432, "big": 70000, "ratio": 1.5, "huge": 1e400,
        "tiny": 1e-50, "debug": true, "off": false, "none": null,
        "tags": ["a", "b"], "ports": [80, 443], "empty": []}, "k~/#": 1})";

// Turns a throwing call into text that EXPECT_EQ can compare. A call that throws nothing gives "no
// exception", which differs from the refusal messages, so a missing refusal fails the comparison
// instead of passing unseen. An exception not derived from std::exception goes through to the test
// framework.
std::string refusal(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &error) {
        // The conversion to std::string copies the text before the exception object, which owns
        // what() points to, is destroyed.
        return error.what();
    }
    return "no exception";
}

TEST_F(CppTyped, GetsEachKindAsTheTypeAskedFor) {
    const zv::Value config = zv::parse_json(kConfig);
    // A view points into the tree of config, so config has to stay alive for as long as db is
    // used.
    const zv::ValueView db = config["db"];
    EXPECT_EQ(db.get<int>("port"), 5432);
    EXPECT_EQ(db["port"].get<std::uint16_t>(), 5432U);
    EXPECT_EQ(db.get<std::int64_t>("big"), 70000);
    // 1.5 is exact in binary, both as double and as float, so comparing with == is sound here; a
    // value such as 0.1 would differ between the two types.
    EXPECT_EQ(db.get<double>("ratio"), 1.5);
    EXPECT_EQ(db.get<float>("ratio"), 1.5F);
    EXPECT_TRUE(db.get<bool>("debug"));
    EXPECT_FALSE(db.get<bool>("off"));
    EXPECT_EQ(db.get<std::string>("host"), "db1");
    EXPECT_EQ(db.get<std::string_view>("host"), "db1");
    EXPECT_EQ(db.get<std::vector<std::string>>("tags"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(db.get<std::vector<int>>("ports"), (std::vector<int>{80, 443}));
    EXPECT_TRUE(db.get<std::vector<int>>("empty").empty()) << "the empty list []";
    // Reading from a temporary owner works here because the vector holds its own elements and
    // nothing in it points into the released tree.
    EXPECT_TRUE(zv::Value::array().get<std::vector<int>>().empty()) << "an empty array";
    // For an optional, null is a value that reads as nullopt; the line after shows that a number
    // still comes through as itself.
    EXPECT_EQ(db.get<std::optional<int>>("none"), std::nullopt);
    EXPECT_EQ(db.get<std::optional<int>>("port"), 5432);
    // In a path ~0 stands for ~, ~1 for / and ~2 for #, so k~0~1~2 names the key k~/#. Written
    // unescaped, the slash would split it into two steps.
    EXPECT_EQ(config.get<int>("k~0~1~2"), 1) << "an escaped key in a path";
    EXPECT_EQ(config.at("k~/#").get<int>(), 1) << "a key looked up as it is";
    // The value carries the same two marks, json and literal, that a JSON true has, but its text
    // is none of the literals, so it reads as an ordinary string.
    const zv::Value other = zv::Value::string("yes", "json", "literal");
    EXPECT_EQ(other.get<std::string>(), "yes") << "only true, false, null and [] are literals";
    EXPECT_TRUE(db["none"].is_null());
    EXPECT_TRUE(db["off"].is_bool());
    EXPECT_FALSE(db["host"].is_bool());
    // as<T> is get<T> for numbers
    EXPECT_EQ(db["port"].as<long>(), 5432L);
}

// Every refusal names the value's path and what it is.
TEST_F(CppTyped, RefusalsNameThePathAndTheKindFound) {
    const zv::Value config = zv::parse_json(kConfig);
    // The calls below go through this view, yet the messages expected from them begin at the root:
    // get<int>("host") on db reports 'db/host'. In 'db/tags/~e', ~e is how a path spells the empty
    // key that list elements have.
    const zv::ValueView db = config["db"];
    const struct {
        std::function<void()> call;
        const char *what;
    } cases[] = {
        {[&] { (void)db.get<int>("host"); }, "zv: at 'db/host': expected a number, found a string"},
        {[&] { (void)db.get<std::uint16_t>("big"); },
         "zv: at 'db/big': 70000 does not fit a 16-bit unsigned integer"},
        {[&] { (void)db.get<std::int8_t>("port"); },
         "zv: at 'db/port': 5432 does not fit an 8-bit signed integer"},
        {[&] { (void)db.get<int>("ratio"); },
         "zv: at 'db/ratio': 1.5 does not fit a 32-bit signed integer"},
        {[&] { (void)db.get<unsigned>("ratio"); },
         "zv: at 'db/ratio': 1.5 does not fit a 32-bit unsigned integer"},
        {[&] { (void)db.get<double>("huge"); }, "zv: at 'db/huge': 1e400 does not fit double"},
        {[&] { (void)db.get<float>("huge"); }, "zv: at 'db/huge': 1e400 does not fit float"},
        {[&] { (void)db.get<float>("tiny"); }, "zv: at 'db/tiny': 1e-50 does not fit float"},
        {[&] { (void)db.get<std::string>("port"); },
         "zv: at 'db/port': expected a string, found a number"},
        {[&] { (void)db.get<std::string>("debug"); },
         "zv: at 'db/debug': expected a string, found true"},
        {[&] { (void)db.get<bool>("none"); },
         "zv: at 'db/none': expected true or false, found null"},
        {[&] { (void)db.get<bool>("port"); },
         "zv: at 'db/port': expected true or false, found a number"},
        {[&] { (void)db.get<std::vector<int>>("tags"); },
         "zv: at 'db/tags/~e': expected a number, found a string"},
        {[&] { (void)db.get<std::vector<int>>("host"); },
         "zv: at 'db/host': expected an array, found a string"},
        {[&] { (void)db.get<int>("empty"); },
         "zv: at 'db/empty': expected a number, found an empty list"},
        {[&] { (void)db["port"]["x"]; }, "zv: at 'db/port': expected an array, found a number"},
        {[&] { (void)db["missing"]; }, "zv: at 'db': no item with key 'missing'"},
        {[&] { (void)config["missing"]; }, "zv: no item with key 'missing'"},
        {[&] { (void)db.get<int>("missing/x"); }, "zv: at 'db': nothing at path 'missing/x'"},
        {[&] { (void)config.at_path("db/missing"); }, "zv: nothing at path 'db/missing'"},
        {[&] { (void)config.get<int>("db//port"); }, "zv: malformed path 'db//port'"},
        {[&] { (void)zv::Value::number(1).get<std::string>(); },
         "zv: expected a string, found a number"},
        {[&] { (void)zv::Value::number_text("18446744073709551616").get<std::uint64_t>(); },
         "zv: 18446744073709551616 does not fit a 64-bit unsigned integer"},
        {[&] { (void)zv::Value::number_text("-9223372036854775809").get<std::int64_t>(); },
         "zv: -9223372036854775809 does not fit a 64-bit signed integer"},
        {[&] { (void)zv::Value::number_text("-1").get<std::uint8_t>(); },
         "zv: -1 does not fit an 8-bit unsigned integer"},
        {[&] { (void)zv::Value::number_text("1" + std::string(60, '0')).get<int>(); },
         "zv: 1000000000000000000000000000000000000000... does not fit a 32-bit signed integer"},
    };
    // Comparing whole messages pins the wording, the path and the value shown. EXPECT_EQ lets the
    // loop go on after a mismatch, so one run reports every case that differs.
    for (const auto &c : cases) {
        EXPECT_EQ(refusal(c.call), c.what);
    }
    // The three failures have separate types, so callers can tell them apart: type_error for
    // another kind, range_error for a number that does not fit, out_of_range for an item that is
    // not there.
    EXPECT_THROW((void)db.get<int>("host"), zv::type_error);
    EXPECT_THROW((void)db.get<int>("ratio"), std::range_error);
    EXPECT_THROW((void)db.get<int>("missing"), std::out_of_range);
    // The largest value that still fits, 2^64 - 1; the table above refuses the next one,
    // 18446744073709551616. The line below does the same for the lowest 8-bit signed value.
    EXPECT_EQ(zv::Value::number_text("18446744073709551615").get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(zv::Value::number_text("-128").get<std::int8_t>(), -128);
}

TEST_F(CppTyped, DefaultsOnlyForWhatIsAbsent) {
    const zv::Value config = zv::parse_json(kConfig);
    // The type to read is deduced from the default, so 1 asks for an int. The stored 5432 differs
    // from the default, which shows which of the two came back.
    EXPECT_EQ(config.get_or("db/port", 1), 5432);
    EXPECT_EQ(config.get_or("db/timeout", 30), 30);
    EXPECT_EQ(config.get_or("db/host", "localhost"), "db1");
    EXPECT_EQ(config.get_or("cache/host", "localhost"), "localhost") << "a missing parent too";
    EXPECT_EQ(config.get_or<std::string>("db/user", "admin"), "admin");
    // The stored list has two elements and the default one, so a size of 2 can come from the
    // stored list alone.
    EXPECT_EQ(config.get_or("db/tags", std::vector<std::string>{"x"}).size(), 2U);
    EXPECT_EQ(config.find_as<int>("db/port"), 5432);
    EXPECT_EQ(config.find_as<int>("db/timeout"), std::nullopt);
    EXPECT_EQ(config.find_as<bool>("db/debug"), true);
    // present but of another kind, or a malformed path: not a default
    EXPECT_EQ(refusal([&] { (void)config.get_or("db/host", 1); }),
              "zv: at 'db/host': expected a number, found a string");
    EXPECT_THROW((void)config.find_as<int>("db/host"), zv::type_error);
    // A path with an empty step is an error in the call itself, so it throws even though nothing
    // could be found there.
    EXPECT_THROW((void)config.get_or("db//x", 1), std::invalid_argument);
    // The default makes the type int8_t, and 5432 is above 127. The item is present, so the number
    // that does not fit is reported and the default is not used.
    EXPECT_THROW((void)config.get_or("db/port", std::int8_t{1}), std::range_error);
}

// Owners and handles hand out handles; const owners and views, views.
template <typename T, typename = void>
struct IndexGives {
    using type = void;  // does not compile
};
// Chosen when indexing a T with "k" compiles; otherwise the primary template answers void, so a
// forbidden call becomes a value that static_assert can test. declval gives an rvalue for a plain
// type and an lvalue for T&, so zv::Value stands for a temporary owner and zv::Value & for a named
// one.
template <typename T>
struct IndexGives<T, std::void_t<decltype(std::declval<T>()["k"])>> {
    using type = decltype(std::declval<T>()["k"]);
};
static_assert(std::is_same_v<IndexGives<zv::Value &>::type, zv::ValueRef>);
static_assert(std::is_same_v<IndexGives<const zv::Value &>::type, zv::ValueView>);
static_assert(std::is_same_v<IndexGives<zv::Value>::type, void>, "a temporary owner");
static_assert(std::is_same_v<IndexGives<zv::Array>::type, void>, "a temporary owner");
// A temporary view or handle may be indexed, unlike a temporary owner, because the tree it points
// into is not released with it.
static_assert(std::is_same_v<IndexGives<zv::ValueView>::type, zv::ValueView>);
static_assert(std::is_same_v<IndexGives<zv::ArrayRef>::type, zv::ValueRef>);
static_assert(
    std::is_same_v<decltype(std::declval<const zv::Value &>().as_array()), zv::ValueView>);
static_assert(std::is_same_v<decltype(std::declval<zv::Value &>().as_array()), zv::ArrayRef>);
static_assert(std::is_same_v<decltype(std::declval<const zv::Value &>().find_array("k")),
                             std::optional<zv::ValueView>>);
// A handle converts to a view but not the reverse; otherwise code given read access through a
// const owner could regain the right to change the tree.
static_assert(!std::is_constructible_v<zv::ValueRef, zv::ValueView>, "no way back to a handle");
static_assert(!std::is_constructible_v<zv::ArrayRef, zv::ValueView>);

TEST_F(CppTyped, HandlesChangeNestedValues) {
    zv::Value config = zv::parse_json(kConfig);
    config.at("db").set("port", 6000);  // through the owner
    config["db"]["tags"].push_back("c");
    // find_array gives an optional; value() throws if db is absent, where dereferencing an empty
    // optional would be undefined.
    zv::ArrayRef db = config.as_array().find_array("db").value();
    db.at("ports").push_back(8080);  // through an ArrayRef
    // The list passed is pushed as one element, so the result is [[1,2]] and not [1,2].
    db.find_path("empty")->push_back(zv::list{1, 2});
    // The changes were made through temporary handles and an ArrayRef, and are read back through
    // the owner: they all work on the one tree, none on a copy.
    EXPECT_EQ(config.get<int>("db/port"), 6000);
    EXPECT_EQ(config["db"].get<int>("port"), 6000) << "a handle is a view too";
    EXPECT_EQ(db.get_or("timeout", 5), 5);
    EXPECT_EQ(config.get<std::vector<std::string>>("db/tags"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(zv::to_json(config["db"]["ports"]), "[80,443,8080]");
    EXPECT_EQ(zv::to_json(config["db"]["empty"]), "[[1,2]]") << "the empty list made an array";
    // push_back turns an empty list into an array, but a number or a string is never replaced that
    // way; its content would be lost.
    EXPECT_EQ(refusal([&] { config["db"]["port"].set("x", 1); }),
              "zv: at 'db/port': expected an array, found a number");
    EXPECT_EQ(refusal([&] { config["db"]["host"].push_back(1); }),
              "zv: at 'db/host': expected an array, found a string");

    const zv::Value copy = config["db"].clone();  // clone() of a view
    EXPECT_TRUE(copy == config["db"]);
    void *owned = zvtest::countingMalloc(8);
    // An object value is what clone() refuses here. The holder gives it a key, so the refusal has
    // a path, 'o', to name.
    zv::Array holder = zv::Value::array();
    holder.append("o", zv::Value(ZV_createObject(&owned, sizeof owned)));
    EXPECT_EQ(refusal([&] { (void)holder["o"].clone(); }),
              "zv: at 'o': a tree holding an object cannot be copied");

    // The tuple protocol on items.
    std::vector<std::string> seen;
    // text() gives a number as it was written, so 1e400 and 1e-50 come through unchanged though
    // get<double> or get<float> would refuse them. port shows 6000, the value set above, still in
    // its first place among the numbers.
    for (auto [key, value] : config["db"].items()) {
        if (value.is_number()) {
            seen.push_back(std::string(key) + "=" + std::string(value.text()));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"port=6000", "big=70000", "ratio=1.5", "huge=1e400",
                                              "tiny=1e-50"}));
    const auto &[key, value] = *config.items().begin();
    EXPECT_EQ(key, "db");
    EXPECT_TRUE(value.is_array());
}

// Values built in one expression are the trees the C calls make.
TEST_F(CppTyped, BuildsTheTreesOfTheCCalls) {
    const zv::Value built = zv::Value::object({
        {"name", "demo"},
        {"port", 8080},
        {"ratio", 0.5},
        {"debug", true},
        {"owner", nullptr},
        {"tags", zv::list{"a", "b"}},
        {"none", zv::list{}},
        {"db", zv::Value::object({{"host", std::string("db1")}})},
        {"mixed", zv::list{1, "x", false, zv::list{2}}},
    });
    // Parsing the same content gives an independent tree to compare with. The JSON text is checked
    // as well, so both the structure and the way it is written back are covered.
    const zv::Value read = zv::parse_json(
        R"({"name":"demo","port":8080,"ratio":0.5,"debug":true,"owner":null,"tags":["a","b"],)"
        R"("none":[],"db":{"host":"db1"},"mixed":[1,"x",false,[2]]})");
    EXPECT_TRUE(built == read) << zv::to_json(built, zv::json_mapping::exact);
    EXPECT_EQ(zv::to_json(built),
              R"({"name":"demo","port":8080,"ratio":0.5,"debug":true,"owner":null,)"
              R"("tags":["a","b"],"none":[],"db":{"host":"db1"},"mixed":[1,"x",false,[2]]})");

    // The same as C calls: a list of one element, an item of instance 0.
    ZV_value *tags = ZV_createArray();
    ZV_item *element = ZV_arrayItem("", 0, ZV_createString(nullptr, nullptr, "a", 0));
    // This mark makes the item a JSON list element; with the 0 given to ZV_arrayItem it would be
    // an ordinary item with an empty key. It is set before the item is added, while element is
    // still at hand.
    element->instance = ZV_JSON_ELEMENT;
    ASSERT_EQ(ZV_addItem(tags, element), 0);
    ZV_value *root = ZV_createArray();
    ASSERT_EQ(ZV_addItem(root, ZV_arrayItem("tags", 0, tags)), 0);
    // JSON true has no kind of its own: it is a string value with the text true, marked json and
    // literal.
    ASSERT_EQ(
        ZV_addItem(root, ZV_arrayItem("on", 0, ZV_createString("json", "literal", "true", 0))), 0);
    // The owner takes over the finished C tree, which is why nothing below releases root by hand.
    const zv::Value fromC(root);
    EXPECT_TRUE(zv::Value::object({{"tags", zv::list{"a"}}, {"on", true}}) == fromC);

    // Scalars go to append, set, set_path and push_back as they are.
    zv::Array config = zv::Value::array();
    config.append("port", 8080);
    config.append(std::string("host"), "db1");
    config.append("ratio", 2.5F);
    // No debug exists yet, so set adds it at the end. The next two calls find port and host and
    // replace their values in place, which is why the expected text keeps port and host first.
    config.set("debug", false);
    config.set("port", 9090);
    config.set_path("host", std::string_view("db2"));
    config.append("list", zv::Value::list());
    // The largest 64-bit value shows that integers are not passed through double, which would
    // round it to 18446744073709551616.
    config["list"].push_back(std::uint64_t{UINT64_MAX});
    config["list"].push_back(nullptr);
    EXPECT_EQ(zv::to_json(config), R"({"port":9090,"host":"db2","ratio":2.5,"debug":false,)"
                                   R"("list":[18446744073709551615,null]})");

    // The empty list: [] until something is pushed, with no items.
    zv::Value list = zv::Value::list();
    EXPECT_EQ(zv::to_json(list), "[]");
    EXPECT_EQ(list.size(), 0U);
    EXPECT_TRUE(list.items().empty());
    EXPECT_FALSE(list.find("x").has_value());
    // The first push changes the value itself from an empty list to an array; the second push
    // finds that array and adds to it.
    list.push_back("a");
    list.push_back(zv::Value::boolean(true));
    EXPECT_EQ(zv::to_json(list), R"(["a",true])");
    EXPECT_EQ(list.size(), 2U);
    zv::Value number = zv::Value::number(1);
    EXPECT_EQ(refusal([&] { number.push_back(1); }), "zv: expected an array, found a number");
    EXPECT_EQ(refusal([&] { list.append("k", 1); }), "no exception") << "an array by now";
    zv::Value rootList = zv::Value::list();
    // Turning the empty list into an array means putting a new value in its place. The owner can
    // do that for its root and an item's handle for its item, but a handle made from the bare root
    // pointer has neither.
    zv::ValueRef rootHandle(rootList.get());  // no item to put an array in
    EXPECT_EQ(refusal([&] { rootHandle.push_back(1); }),
              "zv: expected an array, found an empty list");
    // A keyed append does not turn the empty list into an array; push_back does. The list above
    // accepted the same call because its earlier pushes had already made it an array.
    zv::Value empty = zv::Value::list();
    EXPECT_EQ(refusal([&] { empty.append("k", 1); }), "zv: expected an array, found an empty list");
}

// Repeated JSON names and elements without touching instance by hand.
TEST_F(CppTyped, NumbersRepeatedNames) {
    zv::Array doc = zv::Value::array();
    doc.append("a", 1);
    doc.append("a", 2);
    EXPECT_THROW((void)zv::to_json(doc), zv::json_error) << "two a of instance 0";
    // In a path, #1 picks the second item with that key, counting from 0. Giving it instance 1
    // matches what the parser gives the second of two equal names, so the trees compare equal
    // below.
    doc.set_instance("a#1", 1);
    EXPECT_EQ(zv::to_json(doc), R"({"a":1,"a":2})");
    EXPECT_TRUE(doc == zv::parse_json(R"({"a":1,"a":2})"));
    // With two items named a, the valid positions are a#0 and a#1. A position past the end is
    // out_of_range, while the empty path and a # without a number are malformed and give
    // invalid_argument.
    EXPECT_THROW(doc.set_instance("a#2", 2), std::out_of_range);
    EXPECT_THROW(doc.set_instance("", 2), std::invalid_argument);
    EXPECT_THROW(doc.set_instance("a#", 2), std::invalid_argument);
}

// A key holding a zero byte would be cut there by the C interface: every
// std::string_view (and std::string) key is refused alike, nothing changes.
TEST_F(CppTyped, KeysHoldingAZeroByteAreRefusedEverywhere) {
    using namespace std::literals;
    // The sv suffix keeps all three characters; converted from a plain literal, the view would
    // stop at the zero byte and hold just a.
    const std::string_view key = "a\0b"sv;
    const char *const message = "zv: a key holds a zero byte (the C interface would end it there)";
    // The tree already has a key a, the very key a cut-off "a\0b" would become. A call that let
    // the cut happen would find, change or remove that item, and the comparison with before would
    // show it.
    zv::Value tree = zv::parse_json(R"({"a": 1, "b": {"a": 2}})");
    const zv::Value before = tree.clone();
    const std::function<void()> calls[] = {
        [&] { tree.append(key, zv::Value::number(3)); },
        [&] { tree.append("a\0b"s, zv::Value::number(3)); },
        [&] { tree.append(key, 3); },
        [&] { (void)tree.find(key); },
        [&] { (void)tree[key]; },
        [&] { (void)tree.at(key); },
        [&] { (void)tree.remove(key); },
        [&] { tree.set(key, zv::Value::number(3)); },
        [&] { tree.set(key, 3); },
        [&] { (void)tree.find_array(key); },
        [&] { (void)tree.view().find(key); },
        [&] { (void)tree.view()[key]; },
        [&] { (void)tree.view().find_array(key); },
        [&] { tree.as_array().append(key, 3); },
        [&] { (void)tree.as_array().remove(key); },
        [&] { tree["b"].set(key, 3); },
        [&] { (void)tree["b"].find(key); },
    };
    for (const auto &call : calls) {
        EXPECT_EQ(refusal(call), message);
    }
    const char *const pathMessage =
        "zv: a path holds a zero byte (the C interface would end it there)";
    // These calls take a path instead of a key, set_instance included, so the message speaks of a
    // path.
    const std::function<void()> paths[] = {
        [&] { (void)tree.find_path(key); }, [&] { (void)tree.at_path(key); },
        [&] { (void)tree.get<int>(key); },  [&] { (void)tree.get_or(key, 1); },
        [&] { tree.set_path(key, 3); },     [&] { (void)tree.erase_path(key); },
        [&] { tree.set_instance(key, 3); },
    };
    for (const auto &call : paths) {
        EXPECT_EQ(refusal(call), pathMessage);
    }
    EXPECT_THROW(tree.append(key, 3), std::invalid_argument);
    EXPECT_TRUE(tree == before) << "nothing changed";
    // append adds a second a and leaves the first alone, so the size goes from 2 to 3.
    tree.append("a", 3);  // a zero-terminated key is the C interface's
    EXPECT_EQ(tree.size(), 3U);
}

// find and at look a key up as it is, whatever it holds of the path
// syntax (~ / # and the empty key), in a narrow array and in a wide one
// (which a lookup gives its key index), the first of repeated keys.
TEST_F(CppTyped, LooksUpEveryKeyAsItIs) {
    // Several of these would mean another key if read as path syntax: ~0 would become ~, and ~e
    // the empty key. Each has its own number below, so such a mix-up shows as a wrong value.
    const std::string keys[] = {"", "~", "~0", "~e", "/", "a/b", "#", "#0", "a#1", "~1#2/"};
    // The fillers make the difference between an array of 20 items and one of 60, so both ways of
    // looking up are exercised with the same keys.
    for (const std::size_t width : {std::size_t{0}, std::size_t{40}}) {
        zv::Array tree = zv::Value::array();
        for (std::size_t i = 0; i < width; ++i) {
            tree.append("filler" + std::to_string(i), 0);
        }
        int n = 1;
        for (const std::string &key : keys) {
            tree.append(key, n);
            // The negative value tells the second item from the first: for "/", the fifth key, a
            // lookup has to give 5 and not -5.
            tree.append(key, -n);  // a repeated key: the first is found
            ++n;
        }
        n = 1;
        for (const std::string &key : keys) {
            SCOPED_TRACE("key '" + key + "', width " + std::to_string(width));
            // ASSERT stops the test here if the key is missing, since the next line dereferences
            // the optional.
            ASSERT_TRUE(tree.find(key).has_value());
            EXPECT_EQ(tree.find(key)->get<int>(), n);
            EXPECT_EQ(tree.view()[key].get<int>(), n);
            EXPECT_EQ(tree.at(key).get<int>(), n);
            ++n;
        }
        // As a path ~2 would mean #, which is among the keys; as a plain key it was never added,
        // so finding it would mean the lookup unescapes.
        EXPECT_FALSE(tree.find("~2").has_value());
        // #0 is the eighth key, so its two items hold 8 and -8; removing the first leaves -8 to be
        // found.
        EXPECT_TRUE(tree.remove("#0"));
        EXPECT_EQ(tree.at("#0").get<int>(), -8) << "the second #0 is now the first";
    }
}

TEST_F(CppTyped, WritesFiles) {
    // The process id keeps test processes running at the same time from writing to the same file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zv_write_file_" + std::to_string(getpid()));
    // The & has to be escaped in XML, so reading back an equal tree also checks the escaping.
    const zv::Value tree = zv::Value::object({{"n", 1}, {"s", "x & y"}});
    tree.write_file(path);
    EXPECT_TRUE(zv::parse_file(path) == tree);
    tree.write_file(path, zv::write_options{}.indent(2));  // truncated, then written
    std::ifstream in(path, std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    // The whole file is compared, so anything left over from the first write would show.
    EXPECT_EQ(written.str(), tree.to_xml(zv::write_options{}.indent(2)));
    std::filesystem::remove(path);

    // Returns the system error number carried by the exception, or 0 if the write succeeded; an
    // exception of another type is not caught here.
    const auto code = [&](const std::filesystem::path &where, const zv::ValueView &value) {
        try {
            value.write_file(where);
        } catch (const std::system_error &error) {
            return error.code().value();
        }
        return 0;
    };
    EXPECT_EQ(code("/", tree), EISDIR);
    // The file was removed above, so its name is missing as a directory and the error is ENOENT.
    // Were the file still there, it would be ENOTDIR, so the removal has to come first.
    EXPECT_EQ(code(path / "below", tree), ENOENT);
    // On Linux every write to this device fails as if the disk were full, which tests a failure
    // after a successful open. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(code("/dev/full", tree), ENOSPC);
    }
    // The character U+0001 is not allowed in XML 1.0, and checked() makes the writer refuse it.
    const zv::Value bad = zv::Value::string("\x01");
    EXPECT_THROW(bad.write_file(path, zv::write_options{}.checked()), std::invalid_argument);
    // Cleans up whether or not the refused write created the file; removing a missing file is not
    // an error.
    std::filesystem::remove(path);
}

// Every allocation of building refused in turn: bad_alloc, nothing left.
TEST_F(CppTyped, EveryRefusedAllocationOfBuildingLeaksNothing) {
    // Each operation keeps its trees in locals or temporaries, so by the time it returns or throws
    // they have been destroyed and a live block is a leak. Together they cover building in one
    // expression, an empty list becoming an array at the root and under an item, and a refused
    // read.
    const std::function<void()> operations[] = {
        [] {
            (void)zv::Value::object({{"k", 1}, {"tags", zv::list{"a", "b"}}, {"e", zv::list{}}});
        },
        [] {
            zv::Value list = zv::Value::list();
            list.push_back(1);
            list.push_back("x");
        },
        [] {
            zv::Value tree = zv::Value::object({{"e", zv::list{}}});
            tree["e"].push_back(true);
        },
        [] {
            const zv::Value tree = zv::Value::object({{"e", 1.5}});
            (void)tree.get<int>("e");
        },
    };
    for (const auto &operation : operations) {
        (void)sweep(
            [&] {
                // The result tells the sweep whether the operation got to its end: false when an
                // allocation was refused, true otherwise.
                try {
                    operation();
                    return true;
                } catch (const std::bad_alloc &) {
                    return false;
                } catch (const std::range_error &) {
                    // Reading 1.5 as an int throws even when every allocation succeeds, so for
                    // that operation this exception is the normal end and counts as finished.
                    return true;
                }
            },
            [](bool) { EXPECT_TRUE(log().live.empty()) << "a block left behind"; });
    }
}

}  // namespace
