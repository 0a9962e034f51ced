// The trees the A/B programs measure on, one per workload of the bench:
// flat (10^5 leaves, integers and strings), nested (18^4 double leaves, four
// levels), markup (flat with bytes to escape in keys and texts) and deep (a
// chain of 10^4 arrays). Built through the public interface.
#pragma once

#include <string>

#include "zelqavalue.h"

namespace ab {

inline constexpr int kLeaves = 100000;
inline constexpr const char *kNames[] = {"flat", "nested", "markup", "deep"};
inline constexpr double kLeafCounts[] = {kLeaves, 18 * 18 * 18 * 18, kLeaves, 1};

inline void append(ZV_value *array, const std::string &key, ZV_value *value) {
    ZV_addItem(array, ZV_arrayItem(key.c_str(), 0, value));
}

inline ZV_value *flat(bool markup, int leaves = kLeaves) {
    ZV_value *root = ZV_createArray();
    for (int i = 0; i < leaves; ++i) {
        const std::string key = markup ? "k<" + std::to_string(i) + "&" : "k" + std::to_string(i);
        const std::string text =
            markup ? "value <" + std::to_string(i) + "> & 'x'" : "value " + std::to_string(i);
        append(root, key,
               i % 2 == 0 ? ZV_createNumber_int(i)
                          : ZV_createString(nullptr, nullptr, text.c_str(), 0));
    }
    return root;
}

// fanOut^4 leaves (18: 104,976).
inline ZV_value *nested(int fanOut = 18) {
    ZV_value *root = ZV_createArray();
    for (int a = 0; a < fanOut; ++a) {
        ZV_value *x = ZV_createArray();
        for (int b = 0; b < fanOut; ++b) {
            ZV_value *y = ZV_createArray();
            for (int c = 0; c < fanOut; ++c) {
                ZV_value *z = ZV_createArray();
                for (int d = 0; d < fanOut; ++d) {
                    append(z, "l" + std::to_string(d), ZV_createNumber_dbl(d * 0.25 + c));
                }
                append(y, "c" + std::to_string(c), z);
            }
            append(x, "b" + std::to_string(b), y);
        }
        append(root, "a" + std::to_string(a), x);
    }
    return root;
}

inline ZV_value *deep() {
    ZV_value *root = ZV_createArray();
    ZV_value *inner = root;
    for (int i = 0; i < 10000; ++i) {
        ZV_value *child = i + 1 < 10000 ? ZV_createArray() : ZV_createNumber_int(7);
        append(inner, "d", child);
        inner = child;
    }
    return root;
}

// The tree of workload `which` (an index into kNames), made once.
inline const ZV_value *tree(int which) {
    static const ZV_value *const trees[] = {flat(false), nested(), flat(true), deep()};
    return trees[which];
}

}  // namespace ab
