// What the C++ interface must refuse at compile time. Each ZV_REFUSAL case
// is compiled alone and must fail with its message (tests/CMakeLists.txt);
// case 0, the default, the same calls written as they should be, is built
// with the tests as C++17 and C++20.
#include <sstream>
#include <string>

#include "zelqavalue.hpp"

#ifndef ZV_REFUSAL
#define ZV_REFUSAL 0
#endif

namespace {

[[maybe_unused]] void calls(const zv::Value &a, const zv::Value &b, zv::Value &c) {
    const std::string text = "<array/>";
    std::istringstream in(text);
#if ZV_REFUSAL == 0
    (void)zv::read_events(text, [](const zv::Event &) {});
    (void)zv::read_events(in, [](const zv::Event &) { return true; });
    (void)zv::diff(a, b, [](const zv::Difference &) { return false; });
    const std::vector<zv::Difference> found = zv::diff(a, b);
    const zv::ValueView view = a;
    (void)zv::parse(text, zv::read_options{}.strict().max_depth(64));
    (void)view;
    (void)found;
    // what the refusals below do, as it should be written
    const zv::Value tree = zv::parse(text);
    const zv::ValueView item = tree.find("a").value_or(tree);
    std::string kept = zv::parse(text).get<std::string>();  // a copy outlives the tree
    c.at("db").set("port", 1);                              // a changeable owner
    zv::ArrayRef array = c.as_array();
    array.set("k", 1);
    const zv::ValueView looked = a.as_array();
    (void)zv::parse_json(text, zv::read_options{}.strict());
    (void)zv::parse_json(in, zv::json_mapping::exact, zv::read_options{}.max_depth(8));
    for (auto [key, value] : a.items()) {
        (void)key;
        (void)value;
    }
    (void)item;
    (void)kept;
    (void)looked;
#elif ZV_REFUSAL == 1  // 1 is no "go on": an event handler returns void or bool
    (void)zv::read_events(text, [](const zv::Event &) { return 1; });
#elif ZV_REFUSAL == 2
    (void)zv::read_events(in, [](const zv::Event &) { return 0; });
#elif ZV_REFUSAL == 3  // nor a difference handler
    (void)zv::diff(a, b, [](const zv::Difference &) { return 1; });
#elif ZV_REFUSAL == 4  // the list would view a tree released at the end of the line
    const std::vector<zv::Difference> found = zv::diff(a, zv::parse(text));
    (void)found;
#elif ZV_REFUSAL == 5
    const std::vector<zv::Difference> found = zv::diff(zv::parse(text), b);
    (void)found;
#elif ZV_REFUSAL == 6  // a view kept of a temporary owner
    const zv::ValueView view = zv::parse(text);
    (void)view;
#elif ZV_REFUSAL == 7  // read options go by value, as zv::read_options
    const ZV_readOptions options{};
    (void)zv::parse(text, &options);
#elif ZV_REFUSAL == 8  // a lookup on a temporary owner: a view into a released tree
    auto item = zv::parse(text)["a"];
    (void)item.text();
#elif ZV_REFUSAL == 9
    (void)zv::parse(text).find_path("a/b");
#elif ZV_REFUSAL == 10
    std::string_view bytes = zv::parse(text).text();
    (void)bytes;
#elif ZV_REFUSAL == 11
    std::string_view bytes = zv::parse(text).get<std::string_view>("a");
    (void)bytes;
#elif ZV_REFUSAL == 12
    for (zv::Item item : zv::parse(text).items()) {
        (void)item;
    }
#elif ZV_REFUSAL == 13
    const zv::ValueView view = zv::parse(text).view();
    (void)view;
#elif ZV_REFUSAL == 14  // a const owner hands out views, which change nothing
    a.as_array().set("k", 1);
#elif ZV_REFUSAL == 15
    a.at("db").set("port", 1);
#elif ZV_REFUSAL == 16
    zv::ArrayRef array = a.as_array();
    (void)array;
#elif ZV_REFUSAL == 17
    a.find_array("db")->push_back(1);
#elif ZV_REFUSAL == 18  // nor does a view
    const zv::ValueView view = c;
    view["db"].set("port", 1);
#elif ZV_REFUSAL == 19  // JSON read options go by value too
    const ZV_readOptions options{};
    (void)zv::parse_json(text, zv::json_mapping::plain, &options);
#endif
    (void)a;
    (void)b;
    (void)c;
}

}  // namespace
