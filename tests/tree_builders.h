// Small tree builders shared by the suites, all through the public API.
#pragma once

#include <string>

#include "zelqavalue.h"

namespace zvtest {

// The text form, spelt as the writer spells it, for tables of cases.
namespace text {
inline std::string item(const std::string &key, const std::string &value, int instance = 0) {
    return "<item key='" + key + "' instance='" + std::to_string(instance) + "'>" + value +
           "</item>";
}
inline std::string array(const std::string &items) {
    return "<array>" + items + "</array>";
}
inline std::string num(int n) {
    return "<numeric>" + std::to_string(n) + "</numeric>";
}
}  // namespace text

// Appends value under key; the test fails loudly rather than leak on error.
inline void append(ZV_value *array, const char *key, ZV_value *value) {
    ZV_item *item = ZV_arrayItem(key, 0, value);
    if (item == nullptr || ZV_addItem(array, item) != 0) {
        std::abort();
    }
}

// A new item holding a new string, or null (nothing left behind) when an
// allocation fails.
inline ZV_item *stringItem(const char *key, const char *text) {
    ZV_value *string = ZV_createString(nullptr, nullptr, text, 0);
    ZV_item *item = string != nullptr ? ZV_arrayItem(key, 0, string) : nullptr;
    if (item == nullptr && string != nullptr) {
        ZVDestroy(string);
    }
    return item;
}

// A chain of `depth` arrays, each the only item of the one above it, with an
// integer at the bottom. Returns null when an allocation fails.
inline ZV_value *makeChain(long depth) {
    ZV_value *root = ZV_createArray();
    ZV_value *inner = root;
    for (long level = 0; root != nullptr && level < depth; ++level) {
        ZV_value *child = level + 1 < depth ? ZV_createArray() : ZV_createNumber_int(7);
        ZV_item *item = child != nullptr ? ZV_arrayItem("d", 0, child) : nullptr;
        if (item == nullptr) {
            if (child != nullptr) {
                ZVDestroy(child);
            }
            ZVDestroy(root);
            return nullptr;
        }
        ZV_addItem(inner, item);
        inner = child;
    }
    return root;
}

// The text makeChain(depth) serialises to.
inline std::string chainText(long depth) {
    std::string text;
    for (long level = 0; level < depth; ++level) {
        text += "<array><item key='d' instance='0'>";
    }
    text += depth > 0 ? "<numeric>7</numeric>" : "<array/>";
    for (long level = 0; level < depth; ++level) {
        text += "</item></array>";
    }
    return text;
}

}  // namespace zvtest
