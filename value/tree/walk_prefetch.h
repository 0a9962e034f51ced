// What the writers' walks ask the memory for ahead of their steps.
#pragma once

#include "zelqavalue.h"

namespace zv {

// The walk chases pointers through small blocks, scattered on a used heap,
// so it asks for what later steps read, one level of indirection per step:
// the item three ahead, the key and value two ahead, the payload one ahead.
// Every pointer it follows was requested a step earlier.
inline void prefetchAhead(const ZV_item *item) {
    const ZV_item *first = item->next;
    if (first == nullptr) {
        return;
    }
    __builtin_prefetch(first->value->data);
    const ZV_item *second = first->next;
    if (second == nullptr) {
        return;
    }
    __builtin_prefetch(second->key);
    __builtin_prefetch(second->value);
    __builtin_prefetch(second->next);
}

}  // namespace zv
