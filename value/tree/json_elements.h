// Which arrays hold a JSON array: every item the empty key and the
// instance ZV_JSON_ELEMENT (an empty array is a JSON object). Merge and
// differences treat such an array as one value, as JSON merge patches do.
#pragma once

#include "zelqavalue.h"

namespace zv {

inline bool isJsonElement(const ZV_item *item) {
    return item->key[0] == '\0' && item->instance == ZV_JSON_ELEMENT;
}

// Stops at the first item that is no element, so that a keyed array costs
// one look.
inline bool isJsonElementArray(const ZV_value *value) {
    if (value->type != ZV_ARRAY || value->data == nullptr) {
        return false;
    }
    for (const auto *item = static_cast<const ZV_item *>(value->data); item != nullptr;
         item = item->next) {
        if (!isJsonElement(item)) {
            return false;
        }
    }
    return true;
}

// Whether two values of a merge or a comparison are arrays to go into
// item by item (neither a JSON array).
inline bool mergedItemByItem(const ZV_value *a, const ZV_value *b) {
    return a->type == ZV_ARRAY && b->type == ZV_ARRAY && !isJsonElementArray(a) &&
           !isJsonElementArray(b);
}

}  // namespace zv
