// ZV_merge: an overlay laid over a base, all or nothing. First every
// change is planned, with every block it needs (copies, items, the indexes
// that find a key's first item in linear time); only then is the base
// changed, which takes no block and cannot fail.
//
// The plan is a key index per array of the result the overlay reaches, one
// for each array however often the overlay names it, so that later overlay
// items see what earlier ones planned. Over an array that has an index of
// its own, when the overlay names few of its items (its array there is
// under a quarter of the width), the plan's index is sparse (the keys the
// overlay names, fetched through the array's index): such a merge costs
// what the overlay names, not the array's width. An array's index is given
// room for what is added before anything changes. Nothing the plan refers to is
// released while planning: a planned value that a later item replaces is
// kept aside until the plan is applied.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "array_items.h"
#include "key_index.h"
#include "value_making.h"

namespace zv {
namespace {

// What the merge plans for one item of an array of the result.
struct Plan {
    // cppcheck-suppress unusedStructMember ; used through the KeyIndex template
    ZV_value *replacement;  // its new value (the merge's), or NULL
    // cppcheck-suppress unusedStructMember ; used through the KeyIndex template
    KeyIndex<Plan> *inner;  // the plan of its array value (the planned one), or NULL
};
using Target = KeyIndex<Plan>;

// Where the walk is: the plan of an array of the result and the overlay
// item to go on with.
struct Frame {
    Target *target;
    const ZV_item *next;
};

class Merge {
public:
    Merge() = default;
    Merge(const Merge &) = delete;
    Merge &operator=(const Merge &) = delete;
    ~Merge() {
        for (std::size_t t = targets_.size(); t > 0; --t) {
            Target *target = targets_.at(t - 1);
            if (!applied_) {  // what was planned goes; the arrays are as they were
                for (std::size_t e = 0; e < target->size(); ++e) {
                    Entry<Plan> &entry = target->at(e);
                    ZVDestroy(entry.plan.replacement);
                    if (!entry.inBase) {
                        ZV_destroyItem(entry.item);
                    }
                }
            }
            target->~Target();
            _xfree(target);
        }
        while (!discarded_.empty()) {
            ZVDestroy(discarded_.pop());
        }
    }

    int run(ZV_value *base, const ZV_value *overlay) {
        Target *root = newTarget(base, overlay);
        if (root == nullptr ||
            !frames_.push(Frame{root, static_cast<const ZV_item *>(overlay->data)})) {
            return ENOMEM;
        }
        while (!frames_.empty()) {
            Frame &top = frames_.top();
            if (top.next == nullptr) {
                (void)frames_.pop();
                continue;
            }
            const ZV_item *item = top.next;
            top.next = item->next;
            if (const int status = step(*top.target, item)) {
                return status;
            }
        }
        if (!reserve()) {
            return ENOMEM;
        }
        apply();
        return 0;
    }

private:
    // The plan of array, into which the overlay's array `over` goes.
    Target *newTarget(ZV_value *array, const ZV_value *over) {
        void *block = _xmalloc(sizeof(Target));
        if (block == nullptr) {
            return nullptr;
        }
        auto *target = new (block) Target();
        if (!targets_.push(target)) {
            target->~Target();
            _xfree(block);
            return nullptr;
        }
        if (const std::size_t width = indexedItems(array); width != 0) {
            std::size_t named = 0;  // walks the overlay only as far as it must
            for (const auto *item = static_cast<const ZV_item *>(over->data);
                 item != nullptr && 4 * named < width; item = item->next) {
                ++named;
            }
            if (4 * named < width) {
                target->buildSparse(array);
                return target;
            }
        }
        return target->build(array) ? target : nullptr;  // else released with the others
    }

    // Room in the indexes of the arrays planned into for the items added,
    // so that applying takes no block.
    bool reserve() {
        for (std::size_t t = 0; t < targets_.size(); ++t) {
            Target &target = *targets_.at(t);
            if (!hasIndex(target.array())) {
                continue;  // appending to it takes no block
            }
            std::size_t added = 0;
            for (std::size_t e = 0; e < target.size(); ++e) {
                added += target.at(e).inBase ? 0U : 1U;
            }
            if (added != 0 && !reserveItems(target.array(), added)) {
                return false;
            }
        }
        return true;
    }

    // A copy of an overlay value for the result: delete markers below it
    // left out (they remove nothing from what is new).
    static int copyOf(const ZV_value *value, ZV_value **copy) {
        *copy = ZV_copy(value);
        if (*copy == nullptr) {
            return errno == EINVAL ? EINVAL : ENOMEM;
        }
        if ((*copy)->type != ZV_ARRAY) {
            return 0;
        }
        HookStack<ZV_value *, 16, 4> arrays;
        (void)arrays.push(*copy);  // within the stack's own first block: cannot be refused
        while (!arrays.empty()) {
            ZV_value *array = arrays.pop();
            ZV_item *previous = nullptr;
            for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr;) {
                ZV_item *next = item->next;
                if (item->instance == ZV_MERGE_DELETE) {
                    unlinkItem(array, previous, item);
                    ZV_destroyItem(item);
                } else {
                    if (item->value->type == ZV_ARRAY && !arrays.push(item->value)) {
                        ZVDestroy(*copy);
                        return ENOMEM;
                    }
                    previous = item;
                }
                item = next;
            }
        }
        return 0;
    }

    // One overlay item laid over the array target plans.
    int step(Target &target, const ZV_item *item) {
        std::size_t match = kNone;
        if (!target.lookUp(item->key, &match)) {
            return ENOMEM;
        }
        if (item->instance == ZV_MERGE_DELETE) {
            if (match != kNone) {
                target.remove(match);  // the item and what was planned for it go when applied
            }
            return 0;
        }
        ZV_value *copy = nullptr;
        if (match == kNone) {
            if (const int status = copyOf(item->value, &copy)) {
                return status;
            }
            ZV_item *added = makeItem(item->key, std::strlen(item->key), item->instance, copy);
            if (added == nullptr) {
                ZVDestroy(copy);
                return ENOMEM;
            }
            if (!target.add(added, false)) {
                ZV_destroyItem(added);
                return ENOMEM;
            }
            return 0;
        }
        Entry<Plan> &entry = target.at(match);
        ZV_value *current =
            entry.plan.replacement != nullptr ? entry.plan.replacement : entry.item->value;
        if (current->type == ZV_ARRAY && item->value->type == ZV_ARRAY) {
            if (entry.plan.inner == nullptr) {
                // entry stays valid: another index grew
                entry.plan.inner = newTarget(current, item->value);
                if (entry.plan.inner == nullptr) {
                    return ENOMEM;
                }
            }
            Target *inner = entry.plan.inner;
            return frames_.push(Frame{inner, static_cast<const ZV_item *>(item->value->data)})
                       ? 0
                       : ENOMEM;
        }
        if (const int status = copyOf(item->value, &copy)) {
            return status;
        }
        // A value planned before may hold arrays planned into: kept until applied.
        if (entry.plan.replacement != nullptr && !discarded_.push(entry.plan.replacement)) {
            ZVDestroy(copy);
            return ENOMEM;
        }
        entry.plan.replacement = copy;
        entry.plan.inner = nullptr;
        return 0;
    }

    // Takes no block. Arrays deeper in first (an array's plan is made after
    // the plan of the array holding it), so that a value that a replacement
    // or removal above releases has had its changes.
    void apply() {
        for (std::size_t t = targets_.size(); t > 0; --t) {
            Target &target = *targets_.at(t - 1);
            ZV_item *previous = nullptr;  // of a dense plan, whose base entries are the list
            for (std::size_t e = 0; e < target.size(); ++e) {
                Entry<Plan> &entry = target.at(e);
                const bool inBase = entry.inBase;
                if (entry.removed) {
                    if (inBase) {
                        unlinkItem(
                            target.array(),
                            target.sparse() ? itemBefore(target.array(), entry.item) : previous,
                            entry.item);
                    }
                    ZV_destroyItem(entry.item);
                    ZVDestroy(entry.plan.replacement);
                    continue;
                }
                if (entry.plan.replacement != nullptr) {
                    ZVDestroy(entry.item->value);
                    entry.item->value = entry.plan.replacement;
                }
                if (inBase) {
                    previous = entry.item;
                } else {
                    (void)ZV_addItem(target.array(), entry.item);
                }
            }
        }
        applied_ = true;
    }

    List<Target *> targets_;
    List<Frame> frames_;
    List<ZV_value *> discarded_;
    bool applied_ = false;
};

}  // namespace
}  // namespace zv

extern "C" int ZV_merge(ZV_value *base, const ZV_value *overlay) {
    if (base == nullptr || overlay == nullptr || base->type != ZV_ARRAY ||
        overlay->type != ZV_ARRAY || base == overlay) {
        return EINVAL;
    }
    zv::Merge merge;
    return merge.run(base, overlay);
}
