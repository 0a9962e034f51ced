// Paths, merging and differences over trees read from the input: every
// item's path finds it again, a path from the input is answered or refused,
// differences are none exactly when the trees are equal, and a merge is all
// or nothing when an allocation is refused.
// Input: a control byte (an allocation to refuse in the merge, 0: none),
// then document A, a zero byte, document B, a zero byte, a path.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../counting_hooks.h"
#include "fuzz_check.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

namespace {

using zvfuzz::check;

int countDifference(void *context, std::uint32_t kind, const char *path, const ZV_value *before,
                    const ZV_value *after) {
    check(kind >= ZV_DIFF_ADDED && kind <= ZV_DIFF_CHANGED, "a difference's kind");
    check((kind == ZV_DIFF_ADDED) == (before == nullptr) &&
              (kind == ZV_DIFF_REMOVED) == (after == nullptr),
          "a difference's values");
    check(path != nullptr, "a difference's path");
    ++*static_cast<long *>(context);
    return 0;
}

// Every item of tree: its path leads back to it.
void checkPaths(const ZV_value *tree) {
    std::vector<const ZV_value *> arrays{tree};
    while (!arrays.empty()) {
        const ZV_value *array = arrays.back();
        arrays.pop_back();
        if (array->type != ZV_ARRAY) {
            continue;
        }
        for (auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
             item = item->next) {
            char *path = ZV_pathOf(tree, item);
            check(path != nullptr, "an item of the tree has a path");
            check(ZV_getPathItem(tree, path, nullptr) == item, "its path finds it");
            ZV_releaseText(path);
            arrays.push_back(item->value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZV_setNoticeHook(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t first = input.find('\0');
    const std::size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    if (second == std::string::npos || first == 0 || second == first + 1) {
        return 0;
    }
    const std::string a = input.substr(0, first);
    const std::string b = input.substr(first + 1, second - first - 1);
    const std::string path = input.substr(second + 1);
    zvfuzz::startInput();
    ZV_value *x = ZV_parseXmlStr(a.data(), a.size(), nullptr);
    ZV_value *y = ZV_parseXmlStr(b.data(), b.size(), nullptr);
    if (x != nullptr && y != nullptr) {
        checkPaths(x);
        long differences = 0;
        check(ZV_diff(x, y, countDifference, &differences) == 0, "the walk ends");
        check((differences == 0) == (ZV_equals(x, y) != 0), "no differences exactly when equal");
        // A path from the input: refused as malformed, not found, or a value.
        errno = 0;
        const ZV_value *found = ZV_getPath(x, path.c_str());
        check(found != nullptr || errno == EINVAL || errno == ENOENT, "a path's answer");
        // The merge, with one allocation refused now and then: all or nothing.
        ZV_value *before = ZV_copy(x);
        check(before != nullptr, "a copy");
        zvtest::hookLog().failAt = data[0] % 2 == 0 ? data[0] / 2 : 0;
        const int merged = ZV_merge(x, y);
        const bool refused = zvtest::hookLog().failed != 0;
        zvtest::hookLog().failAt = 0;
        if (x->type == ZV_ARRAY && y->type == ZV_ARRAY) {
            check(merged == 0 || (merged == ENOMEM && refused), "a merge's status");
            if (merged != 0) {
                check(ZV_equals(x, before) != 0, "a refused merge leaves the base as it was");
            } else {
                checkPaths(x);
            }
        } else {
            check(merged == EINVAL, "only arrays merge");
        }
        ZVDestroy(before);
    }
    ZVDestroy(x);
    ZVDestroy(y);
    zvfuzz::finishInput();
    return 0;
}
