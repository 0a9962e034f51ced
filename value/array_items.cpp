// Keyed operations on the item list of an array.
#include <cerrno>
#include <cstring>

#include "array_items.h"
#include "value_making.h"
#include "zelqavalue.h"

using namespace zv;

// Keeps an array's items as a singly linked list that starts at array->data, with the record's
// last pointer as a shortcut for appending. Lookups compare keys from the front and stop at the
// first match, so with duplicate keys the earliest item is the one found, replaced or deleted.
// ZV_getItem reports failure through errno, while adding, deleting and setting return the error
// code.
void zv::unlinkItem(ZV_value *array, ZV_item *previous, ZV_item *item) {
    if (previous == nullptr) {
        array->data = item->next;
    } else {
        previous->next = item->next;
    }
    // When the tail goes, last falls back to previous, which is null once the list is empty.
    if (item->next == nullptr) {
        arrayRecord(array)->last = previous;
    }
    // ZV_addItem appends a whole chain, so a stale next would drag the old followers along.
    item->next = nullptr;
}

extern "C" {

int ZV_addItem(ZV_value *array, ZV_item *item) {
    if (array->type != ZV_ARRAY) {
        return EINVAL;
    }
    ArrayRecord *record = arrayRecord(array);
    ZV_item *last = item;
    while (last->next != nullptr) {  // the item brings its own chain along
        last = last->next;
    }
    if (array->data == nullptr) {
        array->data = item;
    } else {
        ZV_item *tail = record->last;
        if (tail == nullptr) {  // linked outside the library: find the end once
            tail = static_cast<ZV_item *>(array->data);
            while (tail->next != nullptr) {
                tail = tail->next;
            }
        }
        tail->next = item;
    }
    record->last = last;
    return 0;
}

ZV_value *ZV_getItem(const ZV_value *array, const char *key) {
    if (array->type != ZV_ARRAY) {
        errno = EINVAL;
        return nullptr;
    }
    const auto *item = static_cast<const ZV_item *>(array->data);
    // An empty array gives EBADF, a key missing from a filled one ENOENT.
    if (item == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    for (; item != nullptr; item = item->next) {
        if (std::strcmp(item->key, key) == 0) {
            return item->value;
        }
    }
    errno = ENOENT;
    return nullptr;
}

int ZV_delItem(ZV_value *array, const char *key) {
    if (array->type != ZV_ARRAY) {
        return EINVAL;
    }
    ZV_item *previous = nullptr;
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
        if (std::strcmp(item->key, key) != 0) {
            previous = item;
            continue;
        }
        unlinkItem(array, previous, item);
        // Unlinking comes first because this frees the item; returning at once keeps the loop from
        // reading its next.
        ZV_destroyItem(item);
        return 0;
    }
    return ENOENT;
}

int ZV_setItem(ZV_value *array, const char *key, ZV_value *value) {
    if (array == nullptr || array->type != ZV_ARRAY || key == nullptr || value == nullptr) {
        return EINVAL;
    }
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
        // A replaced value leaves the item's key, instance and place in the list as they were.
        if (std::strcmp(item->key, key) == 0) {
            if (item->value != value) {  // setting what is there already changes nothing
                ZVDestroy(item->value);
                item->value = value;
            }
            return 0;
        }
    }
    ZV_item *item = ZV_arrayItem(key, 0, value);
    if (item == nullptr) {
        return ENOMEM;
    }
    return ZV_addItem(array, item);
}

// Does not follow next, so an item still in a list must be unlinked first.
void ZV_destroyItem(ZV_item *item) {
    if (item == nullptr) {
        return;
    }
    ZVDestroy(item->value);
    _xfree(item->key);
    _xfree(item);
}

}  // extern "C"
