// A path as steps (path_steps.h).
#include "path_steps.h"

#include <string>
#include <vector>

#include "zelqavalue.h"

namespace zv::tool {

// Steps are appended as they are read, so after false those before the malformed segment are still
// in steps.
bool stepsOf(const std::string &path, std::vector<Step> &steps) {
    for (const char *p = path.c_str(); *p != '\0';) {
        ZV_pathSegment segment{};
        std::string key(path.size() + 1, '\0');
        if (ZV_readPathSegment(p, &segment, key.data(), key.size()) != 0) {
            return false;
        }
        key.resize(segment.keyLength);
        // The segment's length takes in the slash that ends it, which spelt leaves out: a/ is kept
        // as a.
        const std::size_t slash = p[segment.length - 1] == '/' ? 1 : 0;
        steps.push_back(Step{key, segment.index, segment.byPosition != 0,
                             std::string(p, segment.length - slash)});
        p += segment.length;
    }
    return true;
}

}  // namespace zv::tool
