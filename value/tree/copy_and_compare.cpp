// ZV_copy and ZV_equals: walks over whole trees with a stack from the hooks
// instead of the call stack, so that depth is bounded only by memory.
#include <cerrno>
#include <cstring>

#include "tree/hook_stack.h"
#include "tree/value_copy.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

namespace zv {
namespace {

ZV_value *copyString(const ZV_stringData *source, Slab *slab) {
    return makeStringFitted(source->label, std::strlen(source->label), source->text,
                            static_cast<std::size_t>(source->len), slab);
}

// A copy of one value without its items (an array comes back empty); NULL
// with *status EINVAL (no copy possible) or ENOMEM.
ZV_value *copyShallow(const ZV_value *value, int *status, Slab *slab) {
    ZV_value *copy = nullptr;
    switch (value->type) {
        case ZV_NUMERIC: {
            const auto *text = static_cast<const char *>(value->data);
            copy = makeNumericFitted(text, std::strlen(text), slab);
            break;
        }
        case ZV_STRING:
            copy = copyString(static_cast<const ZV_stringData *>(value->data), slab);
            break;
        case ZV_ARRAY:
            copy = makeArray(slab);
            break;
        default:  // an object's owned block cannot be copied; unknown tags
            *status = EINVAL;
            return nullptr;
    }
    if (copy == nullptr) {
        *status = ENOMEM;
    }
    return copy;
}

// Where the copy of an array stands: the next source item, and the array
// its copy goes into.
struct CopyFrame {
    const ZV_item *next;
    ZV_value *into;
};

// Copies the items of source into the empty array copy, level by level.
// The copy is a whole tree at every step, so a failure releases it at once.
int copyItems(const ZV_value *source, ZV_value *copy, Slab *slab) {
    HookStack<CopyFrame, 32, 4> open;
    if (!open.push(CopyFrame{static_cast<const ZV_item *>(source->data), copy})) {
        return ENOMEM;
    }
    while (!open.empty()) {
        CopyFrame &top = open.top();
        const ZV_item *item = top.next;
        if (item == nullptr) {
            open.pop();
            continue;
        }
        top.next = item->next;
        ZV_value *into = top.into;
        int status = 0;
        ZV_value *value = copyShallow(item->value, &status, slab);
        if (value == nullptr) {
            return status;
        }
        ZV_item *made = makeItem(item->key, std::strlen(item->key), item->instance, value, slab);
        if (made == nullptr) {
            releaseValue(value);
            return ENOMEM;
        }
        (void)ZV_addItem(into, made);  // an array: it cannot refuse
        if (value->type == ZV_ARRAY && item->value->data != nullptr &&
            !open.push(CopyFrame{static_cast<const ZV_item *>(item->value->data), value})) {
            return ENOMEM;
        }
    }
    return 0;
}

// Whether two values are equal apart from their items.
bool equalShallow(const ZV_value *a, const ZV_value *b) {
    if (a == b) {
        return true;
    }
    if (a->type != b->type) {
        return false;
    }
    switch (a->type) {
        case ZV_NUMERIC:
            return std::strcmp(static_cast<const char *>(a->data),
                               static_cast<const char *>(b->data)) == 0;
        case ZV_STRING: {
            const auto *x = static_cast<const ZV_stringData *>(a->data);
            const auto *y = static_cast<const ZV_stringData *>(b->data);
            return x->len == y->len && std::strcmp(x->label, y->label) == 0 &&
                   std::memcmp(x->text, y->text, static_cast<std::size_t>(x->len)) == 0;
        }
        case ZV_ARRAY:
            return true;  // the items are compared by the walk
        default:
            return false;  // an object (or unknown tag) equals only itself
    }
}

struct ComparedItems {
    const ZV_item *a;
    const ZV_item *b;
};

}  // namespace

ZV_value *copyTree(const ZV_value *value, Slab *slab, int *status) {
    ZV_value *copy = copyShallow(value, status, slab);
    if (copy != nullptr && value->type == ZV_ARRAY && value->data != nullptr) {
        *status = copyItems(value, copy, slab);
        if (*status != 0) {
            ZVDestroy(copy);
            copy = nullptr;
        }
    }
    return copy;
}

}  // namespace zv

using namespace zv;

extern "C" {

ZV_value *ZV_copy(const ZV_value *value) {
    if (value == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // A tree's copy is carved from chunks; a lone value (a leaf, an empty
    // array) gets a block of its own, so that copying many small values one
    // by one does not hold a chunk each.
    Slab slab;
    int status = 0;
    ZV_value *copy = copyTree(
        value, value->type == ZV_ARRAY && value->data != nullptr ? &slab : nullptr, &status);
    if (copy == nullptr) {
        errno = status;
    }
    return copy;
}

int ZV_equals(const ZV_value *a, const ZV_value *b) {
    if (a == b) {
        return 1;
    }
    if (a == nullptr || b == nullptr || !equalShallow(a, b)) {
        return 0;
    }
    if (a->type != ZV_ARRAY) {
        return 1;
    }
    HookStack<ComparedItems, 32, 4> open;
    if (!open.push(ComparedItems{static_cast<const ZV_item *>(a->data),
                                 static_cast<const ZV_item *>(b->data)})) {
        errno = ENOMEM;
        return 0;
    }
    while (!open.empty()) {
        ComparedItems &top = open.top();
        const ZV_item *x = top.a;
        const ZV_item *y = top.b;
        if (x == nullptr || y == nullptr) {
            if (x != y) {
                return 0;  // one array has more items
            }
            open.pop();
            continue;
        }
        top.a = x->next;
        top.b = y->next;
        if (x->instance != y->instance || std::strcmp(x->key, y->key) != 0 ||
            !equalShallow(x->value, y->value)) {
            return 0;
        }
        if (x->value->type == ZV_ARRAY && x->value != y->value &&
            !open.push(ComparedItems{static_cast<const ZV_item *>(x->value->data),
                                     static_cast<const ZV_item *>(y->value->data)})) {
            errno = ENOMEM;
            return 0;
        }
    }
    return 1;
}

}  // extern "C"
