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

[[maybe_unused]] void calls(const zv::Value &a, const zv::Value &b) {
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
#endif
    (void)a;
    (void)b;
}

}  // namespace
