// A path (the library's path syntax) as the steps a reader of events takes
// down to the value it names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zv::tool {

// One step of the way to the value: a key (the index-th item with it), or
// the index-th item whatever its key; and how it was spelt, for messages.
struct Step {
    std::string key;
    std::size_t index = 0;
    bool byPosition = false;
    // cppcheck-suppress unusedStructMember ; read by messages that name the step
    std::string spelt;
};

// The steps of path in steps; false when it is malformed (not reported).
bool stepsOf(const std::string &path, std::vector<Step> &steps);

}  // namespace zv::tool
