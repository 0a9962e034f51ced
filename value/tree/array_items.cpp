// Keyed operations on the item list of an array.
#include <cerrno>
#include <cstring>

#include "tree/array_items.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

using namespace zv;

extern "C" {

int ZV_addItem(ZV_value *array, ZV_item *item) {
    if (array->type != ZV_ARRAY) {
        return EINVAL;
    }
    // No check for a key already present: a duplicate goes in behind the earlier item, which
    // lookups by key keep finding.
    linkItems(array, item);
    return 0;
}

ZV_value *ZV_getItem(const ZV_value *array, const char *key) {
    if (array->type != ZV_ARRAY) {
        errno = EINVAL;
        return nullptr;
    }
    // An empty array reports EBADF, so callers can tell it from ENOENT, a key missing among
    // existing items.
    if (array->data == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    if (const ZV_item *item = findItem(array, key, 0, nullptr)) {
        return item->value;
    }
    errno = ENOENT;
    return nullptr;
}

// Removes just the first match: with keys a, b, a, deleting a leaves b, a.
int ZV_delItem(ZV_value *array, const char *key) {
    if (array->type != ZV_ARRAY) {
        return EINVAL;
    }
    ZV_item *previous = nullptr;
    ZV_item *item = findItem(array, key, 0, &previous);
    if (item == nullptr) {
        return ENOENT;
    }
    // Unlinking comes first, so that neither list nor index still refers to the item when its
    // blocks are released.
    unlinkItem(array, previous, item);
    ZV_destroyItem(item);
    return 0;
}

int ZV_setItem(ZV_value *array, const char *key, ZV_value *value) {
    if (array == nullptr || array->type != ZV_ARRAY || key == nullptr || value == nullptr) {
        return EINVAL;
    }
    if (ZV_item *item = findItem(array, key, 0, nullptr)) {
        // Without this test the value would be destroyed and then stored again, dangling.
        if (item->value != value) {  // setting what is there already changes nothing
            ZVDestroy(item->value);
            item->value = value;
        }
        return 0;
    }
    ZV_item *item = makeItem(key, std::strlen(key), 0, value);
    // On ENOMEM the array is unchanged and value still belongs to the caller.
    if (item == nullptr) {
        return ENOMEM;
    }
    linkItems(array, item);
    return 0;
}

// Does not follow next, so an item still linked must be unlinked first.
void ZV_destroyItem(ZV_item *item) {
    if (item == nullptr) {
        return;
    }
    ZVDestroy(item->value);
    releaseItemBlocks(item);
}

}  // extern "C"
