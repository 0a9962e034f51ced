// ZV_merge: an overlay laid over a base, all or nothing. First every
// change is planned, with every block it needs (copies, items, the indexes
// that find a key's first item in linear time); only then is the base
// changed, which takes no block and cannot fail.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "array_items.h"
#include "key_index.h"
#include "value_making.h"

namespace zv {
namespace {

// One base array being merged into (or one the merge made, changed at
// once): the index of its items.
class Target : public KeyIndex {
public:
    // An array this merge made: the entry's item leaves its list now (rare:
    // a key an earlier overlay item added, removed by a later one).
    void unlinkNow(std::size_t index) {
        ZV_item *item = at(index).item;
        ZV_item *previous = nullptr;
        for (auto *other = static_cast<ZV_item *>(array()->data); other != item;
             other = other->next) {
            previous = other;
        }
        unlinkItem(array(), previous, item);
        ZV_destroyItem(item);
    }

    bool owned = false;  // an array this merge made (or copied): changed at once
};

// Where the walk is: an array of the result (a base array, planned into;
// or one this merge made, changed at once) and the overlay item to go on with.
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
        // Whatever was planned and not applied goes; targets are released.
        for (std::size_t t = targets_.size(); t > 0; --t) {
            Target *target = targets_.at(t - 1);
            if (!applied_ && !target->owned) {
                for (std::size_t e = 0; e < target->size(); ++e) {
                    Entry &entry = target->at(e);
                    ZVDestroy(entry.replacement);
                    if (e >= target->baseCount()) {
                        ZV_destroyItem(entry.item);
                    }
                }
            }
            target->~Target();
            _xfree(target);
        }
    }

    int run(ZV_value *base, const ZV_value *overlay) {
        Target *root = newTarget(base, false);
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
        apply();
        return 0;
    }

private:
    Target *newTarget(ZV_value *array, bool owned) {
        void *block = _xmalloc(sizeof(Target));
        if (block == nullptr) {
            return nullptr;
        }
        auto *target = new (block) Target();
        target->owned = owned;
        if (!targets_.push(target)) {
            target->~Target();
            _xfree(block);
            return nullptr;
        }
        return target->build(array) ? target : nullptr;  // else released with the others
    }

    static int copyOf(const ZV_value *value, ZV_value **copy) {
        *copy = ZV_copy(value);
        return *copy != nullptr ? 0 : errno == EINVAL ? EINVAL : ENOMEM;
    }

    // Goes into an array of the result with the overlay's array.
    int descend(ZV_value *array, bool owned, const ZV_value *overlay) {
        Target *inner = newTarget(array, owned);
        if (inner == nullptr ||
            !frames_.push(Frame{inner, static_cast<const ZV_item *>(overlay->data)})) {
            return ENOMEM;
        }
        return 0;
    }

    // One overlay item laid over the array target stands for.
    int step(Target &target, const ZV_item *item) {
        const std::size_t match = target.find(item->key);
        // Entries this merge made, and every entry of an array it made, are
        // its own: changed at once. Base entries get a planned replacement.
        const bool own = target.owned || match >= target.baseCount();
        if (item->instance == ZV_MERGE_DELETE) {
            if (match != kNone) {
                Entry &entry = target.at(match);
                target.remove(match);
                ZVDestroy(entry.replacement);
                entry.replacement = nullptr;
                if (target.owned) {
                    target.unlinkNow(match);
                }
            }
            return 0;
        }
        if (match == kNone) {
            ZV_value *copy = nullptr;
            if (const int status = copyOf(item->value, &copy)) {
                return status;
            }
            ZV_item *added = makeItem(item->key, std::strlen(item->key), item->instance, copy);
            if (added == nullptr) {
                ZVDestroy(copy);
                return ENOMEM;
            }
            if (!target.add(added)) {
                ZV_destroyItem(added);
                return ENOMEM;
            }
            if (target.owned) {
                (void)ZV_addItem(target.array(), added);
            }
            return 0;
        }
        Entry &entry = target.at(match);
        ZV_value *current = entry.replacement != nullptr ? entry.replacement : entry.item->value;
        if (current->type == ZV_ARRAY && item->value->type == ZV_ARRAY) {
            return descend(current, own || entry.replacement != nullptr, item->value);
        }
        ZV_value *copy = nullptr;
        if (const int status = copyOf(item->value, &copy)) {
            return status;
        }
        if (own) {
            ZVDestroy(entry.item->value);
            entry.item->value = copy;
        } else {
            ZVDestroy(entry.replacement);  // a replacement planned before: its walk is done
            entry.replacement = copy;
        }
        return 0;
    }

    // Takes no block. Arrays deeper in first, so that a base array that a
    // replacement or removal above it releases has had its changes.
    void apply() {
        for (std::size_t t = targets_.size(); t > 0; --t) {
            Target &target = *targets_.at(t - 1);
            if (target.owned) {
                continue;  // changed as it went
            }
            ZV_item *previous = nullptr;
            for (std::size_t e = 0; e < target.baseCount(); ++e) {
                Entry &entry = target.at(e);
                if (entry.removed) {
                    unlinkItem(target.array(), previous, entry.item);
                    ZV_destroyItem(entry.item);
                    continue;
                }
                if (entry.replacement != nullptr) {
                    ZVDestroy(entry.item->value);
                    entry.item->value = entry.replacement;
                    entry.replacement = nullptr;
                }
                previous = entry.item;
            }
            for (std::size_t e = target.baseCount(); e < target.size(); ++e) {
                Entry &entry = target.at(e);
                if (entry.removed) {
                    ZV_destroyItem(entry.item);
                } else {
                    (void)ZV_addItem(target.array(), entry.item);
                }
            }
        }
        applied_ = true;
    }

    List<Target *> targets_;
    List<Frame> frames_;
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
