// ZV_merge: an overlay laid over a base, all or nothing. First every
// change is planned, with every block it needs (copies, items, the indexes
// that find a key's first item in linear time); only then is the base
// changed, which takes no block and cannot fail.
//
// The plan is a target per array of the result the overlay reaches, one
// for each array however often the overlay names it, so that later overlay
// items see what earlier ones planned. A wide array gets its index first
// (cheaper than a key index for the merge alone, and it stays); over a
// narrow one, a target is a key index of its items made for the merge. Over
// an array with an index, the target finds items through it: when the overlay
// names few of the items (its array there is under a quarter of the
// width), through a sparse key index of the keys named, so that such a
// merge costs what the overlay names, not the array's width; else with a
// plan for each of the array's entries in one block, by the entry's
// number, and a key index of the items added only. An array's index is
// given room for what is added before anything changes. Nothing the plan refers to is
// released while planning: a planned value that a later item replaces is
// kept aside until the plan is applied.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "tree/array_items.h"
#include "tree/json_elements.h"
#include "tree/key_index.h"
#include "tree/value_copy.h"
#include "tree/value_making.h"

namespace zv {
namespace {

class Target;

// Whether two keys are equal: inline, as a narrow plan compares many short
// keys.
inline bool sameKey(const char *a, const char *b) {
    while (*a == *b && *a != '\0') {
        ++a;
        ++b;
    }
    return *a == *b;
}

// What the merge plans for one item of an array of the result.
struct Plan {
    // cppcheck-suppress unusedStructMember ; used through the KeyIndex template
    ZV_value *replacement;  // its new value (the merge's), or NULL
    // cppcheck-suppress unusedStructMember ; used through the KeyIndex template
    Target *inner;  // the plan of its array value (the planned one), or NULL
};
// The same for an item a target finds through its key index; in a target
// that scanned its array once, also the item before it in the list then.
struct ItemPlan : Plan {
    // cppcheck-suppress unusedStructMember ; used through the KeyIndex template
    ZV_item *before;
};
// What a target plans for an item of an array with an index of its own,
// by the number of the item's entry.
struct EntryPlan {
    Plan plan;
    // On the first entry of a key: 0 while it is still there, else 1 + the
    // first entry still there, or kNoEntry when none is.
    std::uint32_t cursor;
    bool removed;
};

// The plan of one array of the result through a key index: the items the
// merge finds there by key (the array's, then those the plan adds), what it
// plans for each, and how to apply it.
class KeyedTarget {
public:
    // A found item: an entry's number in an indexed target, else (or for
    // an item added) kAdded + its place in keys_.
    static constexpr std::size_t kAdded = SIZE_MAX / 2 + 1;

    KeyedTarget() = default;
    KeyedTarget(const KeyedTarget &) = delete;
    KeyedTarget &operator=(const KeyedTarget &) = delete;
    ~KeyedTarget() {
        if (plans_ != nullptr) {
            _xfree(plans_);
        }
    }

    bool buildDense(ZV_value *array) { return keys_.build(array, false); }
    // Over a wide array without an index that the overlay's array `over`
    // names little of: the array scanned once for the keys over names,
    // each with all its items (and the item before each), the array's
    // other keys never hashed into a table and no index made.
    bool buildScanned(ZV_value *array, const ZV_value *over) {
        scanned_ = true;
        std::size_t named = 0;
        for (const auto *item = static_cast<const ZV_item *>(over->data); item != nullptr;
             item = item->next) {
            ++named;
        }
        if (!keys_.buildExpecting(array, named)) {
            return false;
        }
        for (const auto *item = static_cast<const ZV_item *>(over->data); item != nullptr;
             item = item->next) {
            if (!keys_.expect(item->key)) {
                return false;
            }
        }
        ZV_item *before = nullptr;
        for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr;
             before = item, item = item->next) {
            if (keys_.expects(item->key)) {
                if (!keys_.add(item, true)) {
                    return false;
                }
                keys_.at(keys_.size() - 1).plan.before = before;
            }
        }
        keys_.fetchByWalking();  // keys a later overlay array names there
        return true;
    }
    bool buildSparse(ZV_value *array) { return keys_.buildSparse(array); }
    // A plan for each of the width entries of array's index.
    bool buildIndexed(ZV_value *array, std::size_t width) {
        keys_.buildEmpty(array);
        plans_ = static_cast<EntryPlan *>(_xmalloc(width * sizeof(EntryPlan)));
        if (plans_ == nullptr) {
            return false;
        }
        std::memset(plans_, 0, width * sizeof(EntryPlan));
        width_ = width;
        return true;
    }

    [[nodiscard]] ZV_value *array() const { return keys_.array(); }

    // The first item with key still there (kNone: none); false when a
    // block is refused. next is the key looked up after this one, if known.
    bool lookUp(const char *key, const ZV_item *next, std::size_t *found) {
        if (plans_ != nullptr) {
            // While this key's item is planned, the slot of the key after
            // the next and the entry of the next are fetched (the slots are
            // the walk's one random access).
            const std::uint32_t hash = key == nextKey_ ? nextHash_ : keyHash(key);
            nextKey_ = nullptr;
            if (next != nullptr) {
                nextHash_ = next->key == afterKey_ ? afterHash_ : keyHash(next->key);
                nextKey_ = next->key;
                prefetchEntry(array(), nextHash_);
                afterKey_ = nullptr;
                if (next->next != nullptr) {
                    afterKey_ = next->next->key;
                    afterHash_ = keyHash(afterKey_);
                    prefetchKey(array(), afterHash_);
                }
            }
            chain_ = keyChain(array(), key, hash);
            if (chain_.first != kNoEntry) {
                const std::uint32_t cursor = plans_[chain_.first].cursor;
                if (cursor != kNoEntry) {
                    *found = cursor == 0 ? chain_.first : cursor - 1;
                    return true;
                }
            }
            const std::size_t added = keys_.find(key);
            *found = added == kNone ? kNone : kAdded + added;
            return true;
        }
        std::size_t entry = kNone;
        if (!keys_.lookUp(key, &entry)) {
            return false;
        }
        *found = entry == kNone ? kNone : kAdded + entry;
        return true;
    }

    // found, just looked up, is planned to go: the next item with its key
    // is the first still there.
    void remove(std::size_t found) {
        if (found >= kAdded) {
            keys_.remove(found - kAdded);
            return;
        }
        plans_[found].removed = true;
        const std::uint32_t next = nextInChain(array(), chain_, static_cast<std::uint32_t>(found));
        plans_[chain_.first].cursor = next == kNoEntry ? kNoEntry : next + 1;
    }

    Plan &plan(std::size_t found) {
        return found >= kAdded ? keys_.at(found - kAdded).plan : plans_[found].plan;
    }
    ZV_item *itemOf(std::size_t found) {
        return found >= kAdded ? keys_.at(found - kAdded).item
                               : entryItem(array(), static_cast<std::uint32_t>(found));
    }

    // An item the plan adds at the end.
    bool add(ZV_item *item) { return keys_.add(item, false); }
    // What lookUp finds for the item added last.
    [[nodiscard]] std::size_t lastAdded() const { return kAdded + keys_.size() - 1; }

    // How many items the plan adds at most.
    [[nodiscard]] std::size_t addedCount() {
        std::size_t added = 0;
        for (std::size_t e = 0; e < keys_.size(); ++e) {
            added += keys_.at(e).inBase ? 0U : 1U;
        }
        return added;
    }

    // The merge made array's index (released again when it fails).
    void madeIndex() { madeIndex_ = true; }

    // Releases what was planned: the array stays as it was, without an
    // index the merge made.
    void discard() {
        for (std::size_t e = 0; e < width_; ++e) {
            ZVDestroy(plans_[e].plan.replacement);
        }
        for (std::size_t e = 0; e < keys_.size(); ++e) {
            Entry<ItemPlan> &entry = keys_.at(e);
            ZVDestroy(entry.plan.replacement);
            if (!entry.inBase) {
                ZV_destroyItem(entry.item);
            }
        }
        if (madeIndex_) {
            releaseIndex(array());
        }
    }

    // Makes the planned changes; takes no block.
    void apply() {
        for (std::size_t e = 0; e < width_; ++e) {
            EntryPlan &entry = plans_[e];
            if (entry.removed) {
                ZV_item *item = entryItem(array(), static_cast<std::uint32_t>(e));
                unlinkItem(array(), itemBefore(array(), item), item);
                ZV_destroyItem(item);
                ZVDestroy(entry.plan.replacement);
            } else if (entry.plan.replacement != nullptr) {
                ZV_item *item = entryItem(array(), static_cast<std::uint32_t>(e));
                ZVDestroy(item->value);
                item->value = entry.plan.replacement;
            }
        }
        ZV_item *previous = nullptr;  // of a dense plan, whose base entries are the list
        // Scanned: the item last removed and the one before it then, for an
        // entry whose item before it was that one.
        ZV_item *removed = nullptr;
        ZV_item *removedBefore = nullptr;
        for (std::size_t e = 0; e < keys_.size(); ++e) {
            Entry<ItemPlan> &entry = keys_.at(e);
            const bool inBase = entry.inBase;
            if (entry.removed) {
                if (inBase && scanned_) {
                    // Entries in list order (else found by a walk).
                    ZV_item *before = entry.plan.before;
                    if (keys_.fetchedLate()) {
                        before = itemBefore(array(), entry.item);
                    } else if (before != nullptr && before == removed) {
                        before = removedBefore;
                    }
                    unlinkItem(array(), before, entry.item);
                    removed = entry.item;
                    removedBefore = before;
                } else if (inBase) {
                    unlinkItem(array(), keys_.sparse() ? itemBefore(array(), entry.item) : previous,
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
                (void)ZV_addItem(array(), entry.item);
            }
        }
    }

private:
    KeyIndex<ItemPlan> keys_;
    bool scanned_ = false;
    EntryPlan *plans_ = nullptr;  // indexed: by entry number
    std::size_t width_ = 0;
    bool madeIndex_ = false;
    KeyChain chain_;                 // of the key looked up last
    const char *nextKey_ = nullptr;  // the next key and its hash
    std::uint32_t nextHash_ = 0;
    const char *afterKey_ = nullptr;  // the key after it and its hash
    std::uint32_t afterHash_ = 0;
};

// The plan of one array of the result. Over a narrow array without an
// index, into which a narrow overlay array goes (most arrays), it records
// only the items the overlay names, each as it is found by a scan of the
// array's list (a key's first item still there is its first one in the
// list that the plan does not remove, else its first one added), so that
// such an array costs no block beyond the target and its records. Past
// kNarrowRecords records it turns into a KeyedTarget, which keeps a
// repeated naming of one array linear.
class Target {
public:
    Target() = default;
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;
    ~Target() {
        if (keyed_) {
            dropKeyed(ext_.keyed);
        } else if (ext_.more != nullptr) {
            _xfree(ext_.more);
        }
    }

    // named: how many items the overlay's array has (records to make room
    // for at once).
    void buildNarrow(ZV_value *array, std::size_t named) {
        array_ = array;
        named_ = static_cast<std::uint8_t>(named);
    }
    // Before anything is planned: a KeyedTarget, made empty for the caller
    // to build (NULL: refused).
    KeyedTarget *makeKeyed() {
        KeyedTarget *keyed = newKeyed();
        if (keyed != nullptr) {
            ext_.keyed = keyed;
            keyed_ = true;
        }
        return keyed;
    }

    // The target made before this one (applied after it).
    Target *previous = nullptr;

    [[nodiscard]] ZV_value *array() const { return keyed_ ? ext_.keyed->array() : array_; }

    // As KeyedTarget::lookUp.
    bool lookUp(const char *key, const ZV_item *next, std::size_t *found) {
        if (!keyed_ && count_ == kNarrowRecords && !becomeKeyed()) {
            return false;
        }
        if (keyed_) {
            return ext_.keyed->lookUp(key, next, found);
        }
        for (auto *item = static_cast<ZV_item *>(array_->data); item != nullptr;
             item = item->next) {
            if (!sameKey(item->key, key)) {
                continue;
            }
            const std::size_t r = recordOf(item);
            if (r == kNone) {
                if (!push(item, true)) {
                    return false;
                }
                *found = count_ - 1U;
                return true;
            }
            if (!flagged(removed_, r)) {
                *found = r;
                return true;
            }
        }
        for (std::size_t r = 0; r < count_; ++r) {
            if (!flagged(inBase_, r) && !flagged(removed_, r) &&
                sameKey(record(r).item->key, key)) {
                *found = r;
                return true;
            }
        }
        *found = kNone;
        return true;
    }

    void remove(std::size_t found) {
        if (keyed_) {
            ext_.keyed->remove(found);
            return;
        }
        flag(removed_, found);
    }
    Plan &plan(std::size_t found) { return keyed_ ? ext_.keyed->plan(found) : record(found).plan; }
    ZV_item *itemOf(std::size_t found) {
        return keyed_ ? ext_.keyed->itemOf(found) : record(found).item;
    }

    // An item the plan adds at the end.
    bool add(ZV_item *item) {
        if (!keyed_ && count_ == kNarrowRecords && !becomeKeyed()) {
            return false;
        }
        return keyed_ ? ext_.keyed->add(item) : push(item, false);
    }

    // How many items the plan adds at most (a narrow array has no index:
    // appending to it takes no block).
    [[nodiscard]] std::size_t addedCount() const { return keyed_ ? ext_.keyed->addedCount() : 0; }

    // As KeyedTarget::discard.
    void discard() {
        if (keyed_) {
            ext_.keyed->discard();
            return;
        }
        for (std::size_t r = 0; r < count_; ++r) {
            ZVDestroy(record(r).plan.replacement);
            if (!flagged(inBase_, r)) {
                ZV_destroyItem(record(r).item);
            }
        }
    }

    // Makes the planned changes; takes no block.
    void apply() {
        if (keyed_) {
            ext_.keyed->apply();
            return;
        }
        for (std::size_t r = 0; r < count_; ++r) {
            Record &entry = record(r);
            const bool inBase = flagged(inBase_, r);
            if (flagged(removed_, r)) {
                if (inBase) {
                    unlinkItem(array_, itemBefore(array_, entry.item), entry.item);
                }
                ZV_destroyItem(entry.item);
                ZVDestroy(entry.plan.replacement);
                continue;
            }
            if (entry.plan.replacement != nullptr) {
                ZVDestroy(entry.item->value);
                entry.item->value = entry.plan.replacement;
            }
            if (!inBase) {
                (void)ZV_addItem(array_, entry.item);
            }
        }
    }

private:
    struct Record {
        ZV_item *item;
        Plan plan;
    };
    // At most as many records as the flags have bits.
    static constexpr std::size_t kNarrowRecords = 16;

    static bool flagged(std::uint16_t flags, std::size_t r) {
        return ((unsigned{flags} >> r) & 1U) != 0U;
    }
    static void flag(std::uint16_t &flags, std::size_t r) {
        flags = static_cast<std::uint16_t>(flags | (1U << r));
    }
    Record &record(std::size_t r) { return r == 0 ? first_ : ext_.more[r - 1]; }

    [[nodiscard]] std::size_t recordOf(const ZV_item *item) {
        for (std::size_t r = 0; r < count_; ++r) {
            if (record(r).item == item) {
                return r;
            }
        }
        return kNone;
    }

    bool push(ZV_item *item, bool inBase) {
        if (count_ > 0 && count_ - 1U == room_) {
            const std::size_t room = room_ != 0 ? 2 * room_ : named_ > 4 ? named_ - 1U : 3;
            void *grown = ext_.more == nullptr ? _xmalloc(room * sizeof(Record))
                                               : _xrealloc(ext_.more, room * sizeof(Record));
            if (grown == nullptr) {
                return false;
            }
            ext_.more = static_cast<Record *>(grown);
            room_ = static_cast<std::uint8_t>(room);
        }
        record(count_) = Record{item, Plan{nullptr, nullptr}};
        if (inBase) {
            flag(inBase_, count_);
        }
        ++count_;
        return true;
    }

    // The records handed to a KeyedTarget over the array (which then owns
    // what they planned); false, with nothing changed, when refused.
    bool becomeKeyed() {
        KeyedTarget *keyed = newKeyed();
        if (keyed == nullptr) {
            return false;
        }
        if (!keyed->buildDense(array_)) {
            dropKeyed(keyed);
            return false;
        }
        // The array's items in list order (the removed ones of a key come
        // first: the plan removes a key's first item still there), then
        // the items added in order.
        std::size_t e = 0;
        for (auto *item = static_cast<ZV_item *>(array_->data); item != nullptr;
             item = item->next, ++e) {
            const std::size_t r = recordOf(item);
            if (r != kNone) {
                const std::size_t found = KeyedTarget::kAdded + e;
                keyed->plan(found) = record(r).plan;
                if (flagged(removed_, r)) {
                    keyed->remove(found);
                }
            }
        }
        for (std::size_t r = 0; r < count_; ++r) {
            if (flagged(inBase_, r)) {
                continue;
            }
            if (!keyed->add(record(r).item)) {
                dropKeyed(keyed);
                return false;
            }
            keyed->plan(keyed->lastAdded()) = record(r).plan;
            if (flagged(removed_, r)) {
                keyed->remove(keyed->lastAdded());
            }
        }
        if (ext_.more != nullptr) {
            _xfree(ext_.more);
        }
        ext_.keyed = keyed;
        keyed_ = true;
        count_ = 0;
        return true;
    }

    static KeyedTarget *newKeyed() {
        void *block = _xmalloc(sizeof(KeyedTarget));
        return block == nullptr ? nullptr : new (block) KeyedTarget();
    }
    static void dropKeyed(KeyedTarget *keyed) {
        keyed->~KeyedTarget();
        _xfree(keyed);
    }

    // Small: a chain of a million arrays has a million targets.
    ZV_value *array_ = nullptr;
    Record first_{};
    union {
        Record *more;  // narrow: the records after the first
        KeyedTarget *keyed;
    } ext_{nullptr};
    std::uint16_t removed_ = 0;  // a bit per record
    std::uint16_t inBase_ = 0;
    std::uint8_t count_ = 0;
    std::uint8_t room_ = 0;  // records ext_.more has room for
    std::uint8_t named_ = 0;
    bool keyed_ = false;  // the plan is ext_.keyed's
};
static_assert(sizeof(Target) <= 56, "a target per array of a deep chain");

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
        while (last_ != nullptr) {
            Target *target = last_;
            last_ = target->previous;
            if (!applied_) {  // what was planned goes; the arrays are as they were
                target->discard();
            }
            target->~Target();
            _xfree(target);
        }
        while (!discarded_.empty()) {
            ZVDestroy(discarded_.pop());
        }
    }

    int run(ZV_value *base, const ZV_value *overlay) {
        if (!mergedItemByItem(base, overlay)) {
            return replaceItems(base, overlay);
        }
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
            Target *target = top.target;
            top.next = item->next;
            if (top.next == nullptr) {
                (void)frames_.pop();  // a chain of arrays keeps one frame
            }
            if (const int status = step(*target, item)) {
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
        target->previous = last_;
        last_ = target;
        const bool hadIndex = hasIndex(array);
        const std::size_t overWidth = widthUpTo(over);
        if (!hadIndex && overWidth <= kNarrowWidth && widthUpTo(array) <= kNarrowWidth) {
            target->buildNarrow(array, overWidth);
            return target;
        }
        KeyedTarget *keyed = target->makeKeyed();
        if (keyed == nullptr) {
            return nullptr;
        }
        // A wide array is indexed first, as a lookup would (the index
        // stays when the merge is made): cheaper to make than a key index
        // for the merge alone.
        if (!hadIndex && namesLittleOf(over, array)) {
            return keyed->buildScanned(array, over) ? target : nullptr;
        }
        if (indexWide(array)) {
            if (!hadIndex) {
                keyed->madeIndex();
            }
            const std::size_t width = indexedItems(array);
            std::size_t named = 0;  // walks the overlay only as far as it must
            for (const auto *item = static_cast<const ZV_item *>(over->data);
                 item != nullptr && 4 * named < width; item = item->next) {
                ++named;
            }
            if (4 * named < width) {
                return keyed->buildSparse(array) ? target : nullptr;
            }
            return keyed->buildIndexed(array, width) ? target : nullptr;
        }
        return keyed->buildDense(array) ? target : nullptr;  // else released with the others
    }

    // How many items array has, up to kNarrowWidth + 1 (walks no further).
    static std::size_t widthUpTo(const ZV_value *array) {
        std::size_t width = 0;
        for (const auto *item = static_cast<const ZV_item *>(array->data);
             item != nullptr && width <= kNarrowWidth; item = item->next) {
            ++width;
        }
        return width;
    }

    // Whether the overlay's array over names under a quarter of array's
    // items, array being wider than an index is made for. Walks array only
    // as far as it must.
    static bool namesLittleOf(const ZV_value *over, const ZV_value *array) {
        std::size_t named = 0;
        for (const auto *item = static_cast<const ZV_item *>(over->data); item != nullptr;
             item = item->next) {
            ++named;
        }
        const std::size_t enough = 4 * named > kIndexedWidth ? 4 * named : kIndexedWidth;
        std::size_t width = 0;
        for (const auto *item = static_cast<const ZV_item *>(array->data);
             item != nullptr && width <= enough; item = item->next) {
            ++width;
        }
        return width > enough;
    }

    // Room in the indexes of the arrays planned into for the items added,
    // so that applying takes no block.
    bool reserve() {
        for (Target *planned = last_; planned != nullptr; planned = planned->previous) {
            const Target &target = *planned;
            if (!hasIndex(target.array())) {
                continue;  // appending to it takes no block
            }
            const std::size_t added = target.addedCount();
            if (added != 0 && !reserveItems(target.array(), added)) {
                return false;
            }
        }
        return true;
    }

    // A copy of an overlay value for the result: delete markers below it
    // left out (they remove nothing from what is new).
    int copyOf(const ZV_value *value, ZV_value **copy) {
        int status = 0;
        *copy = copyTree(value, &slab_, &status);
        if (*copy == nullptr) {
            return status;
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

    // A JSON array on either side at the root: base's items are replaced by
    // copies of the overlay's (copied first: nothing changes on failure).
    int replaceItems(ZV_value *base, const ZV_value *overlay) {
        ZV_value *copy = nullptr;
        if (const int status = copyOf(overlay, &copy)) {
            return status;
        }
        releaseIndex(base);
        for (auto *item = static_cast<ZV_item *>(base->data); item != nullptr;) {
            ZV_item *next = item->next;
            ZV_destroyItem(item);
            item = next;
        }
        base->data = nullptr;
        auto *first = static_cast<ZV_item *>(copy->data);
        copy->data = nullptr;
        ZVDestroy(copy);
        if (first != nullptr) {
            linkItems(base, first);
        }
        applied_ = true;
        return 0;
    }

    // One overlay item laid over the array target plans.
    int step(Target &target, const ZV_item *item) {
        std::size_t match = kNone;
        if (!target.lookUp(item->key, item->next, &match)) {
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
            if (!target.add(added)) {
                ZV_destroyItem(added);
                return ENOMEM;
            }
            return 0;
        }
        Plan &plan = target.plan(match);
        ZV_value *current =
            plan.replacement != nullptr ? plan.replacement : target.itemOf(match)->value;
        if (mergedItemByItem(current, item->value)) {
            if (plan.inner == nullptr) {
                // plan stays valid: another target was made
                plan.inner = newTarget(current, item->value);
                if (plan.inner == nullptr) {
                    return ENOMEM;
                }
            }
            Target *inner = plan.inner;
            return frames_.push(Frame{inner, static_cast<const ZV_item *>(item->value->data)})
                       ? 0
                       : ENOMEM;
        }
        if (const int status = copyOf(item->value, &copy)) {
            return status;
        }
        // A value planned before may hold arrays planned into: kept until applied.
        if (plan.replacement != nullptr && !discarded_.push(plan.replacement)) {
            ZVDestroy(copy);
            return ENOMEM;
        }
        plan.replacement = copy;
        plan.inner = nullptr;
        return 0;
    }

    // Takes no block. Arrays deeper in first (an array's plan is made after
    // the plan of the array holding it), so that a value that a replacement
    // or removal above releases has had its changes.
    void apply() {
        for (Target *target = last_; target != nullptr; target = target->previous) {
            target->apply();
        }
        applied_ = true;
    }

    // The copies the merge makes are carved from it, from small chunks:
    // a merge of a value or two keeps little more than their records.
    Slab slab_{128};
    // Arrays narrower than an index is made for, into which an overlay
    // array as narrow goes, get a narrow plan.
    static constexpr std::size_t kNarrowWidth = 16;
    Target *last_ = nullptr;  // the targets, the last made first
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
