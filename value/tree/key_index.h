// An index of an array's items by key, for the walks over two trees
// (merge, differences) that match items by key in linear time.
//
// Over an array that keeps its own index (array_index.h) it can be sparse:
// it then holds only the keys looked up, each with all the array's items of
// that key, fetched through the array's index, so that its cost follows
// the keys named rather than the array's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tree/array_index.h"
#include "tree/hook_stack.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

namespace zv {

// A growable array of trivially copyable entries from the hooks.
template <typename T>
using List = HookStack<T, 8, 2>;

// One item of an indexed array, and what the walk over it keeps for it
// (Plan: nothing for the differences, the planned change for the merge).
template <typename Plan>
struct Entry {
    ZV_item *item;
    std::size_t nextSameKey;  // the next entry with this key, or kNone
    std::size_t occurrence;   // how many entries before it have its key
    bool removed;
    bool inBase;       // one of the array's items (else one added to the index)
    std::uint8_t tag;  // keyTag of its key, for scans
    [[no_unique_address]] Plan plan;
};

struct NoPlan {};

constexpr std::size_t kNone = SIZE_MAX;

// Key -> the first entry still there with that key, and the last (for
// appending); open addressing over the keys' hashes.
struct Slot {
    const char *key;    // NULL: empty
    std::size_t first;  // kNone: none left (or, sparse, none in the array)
    std::size_t last;
    std::size_t count;  // entries with the key, removed ones too
};

// A byte of the key's bytes, so that a scan compares few keys.
inline std::uint8_t keyTag(const char *key) {
    unsigned tag = 0;
    for (; *key != '\0'; ++key) {
        tag = tag * 31U + static_cast<unsigned char>(*key);
    }
    return static_cast<std::uint8_t>(tag ^ (tag >> 8U));
}

inline std::size_t hashOf(const char *key) {
    std::size_t hash = 1469598103934665603U;
    for (; *key != '\0'; ++key) {
        hash = (hash ^ static_cast<unsigned char>(*key)) * 1099511628211U;
    }
    return hash;
}

// The items of an array by key, in linear time: its entries (its items,
// then items added to the index), and for each key the first entry still
// there; an entry removed makes the next with its key the first. Up to
// kScanned entries (most arrays) it keeps no table and finds a key by
// scanning its entries, which costs less than hashing them; past that it
// hashes.
template <typename Plan>
class KeyIndex {
public:
    KeyIndex() = default;
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;
    ~KeyIndex() {
        if (slots_ != nullptr) {
            _xfree(slots_);
        }
        if (filter_ != nullptr) {
            _xfree(filter_);
        }
    }

    // The entries' occurrence is counted unless countOccurrences is false
    // (it is then 0 for entries found by scanning).
    bool build(ZV_value *array, bool countOccurrences = true) {
        array_ = array;
        counted_ = countOccurrences;
        std::size_t count = 0;
        for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
            ++count;
        }
        if (!entries_.reserve(count) || (count > kScanned && !hashEntries(count))) {
            return false;
        }
        for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
            if (!add(item, true)) {
                return false;
            }
        }
        return true;
    }

    // A sparse index over an array with an index of its own: empty until
    // lookUp fetches a key's items. False when its table is refused.
    bool buildSparse(ZV_value *array) {
        array_ = array;
        sparse_ = true;
        return hashEntries();
    }
    // The same, for a caller that expects `keys` keys: its table sized for
    // them, and a filter of a byte a key, so that expects is mostly
    // answered without a look into the table.
    bool buildExpecting(ZV_value *array, std::size_t keys) {
        array_ = array;
        sparse_ = true;
        if (!hashEntries(keys)) {
            return false;
        }
        std::size_t words = 1;
        while (64 * words < 8 * keys) {
            words *= 2;
        }
        filter_ = static_cast<std::uint64_t *>(_xmalloc(words * sizeof(std::uint64_t)));
        if (filter_ == nullptr) {
            return false;
        }
        std::memset(filter_, 0, words * sizeof(std::uint64_t));
        filterBits_ = 64 * words - 1;
        return true;
    }

    // An empty index over nothing yet: only what add gives it.
    void buildEmpty(ZV_value *array) {
        array_ = array;
        counted_ = false;
    }

    [[nodiscard]] bool sparse() const { return sparse_; }

    // For a sparse index filled by the caller: key (to be looked up) is
    // remembered as having no entries yet; false when a block is refused.
    bool expect(const char *key) {
        if (filter_ != nullptr) {
            const std::size_t bit = filterBit(hashOf(key));
            filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        if (slots_[slotOf(key)].key != nullptr) {
            return true;
        }
        if (2 * (keys_ + 1) > capacity_ && !grow()) {
            return false;
        }
        slots_[slotOf(key)] = Slot{key, kNone, kNone, 0};
        ++keys_;
        return true;
    }
    // Whether key was expected (or has entries).
    [[nodiscard]] bool expects(const char *key) const {
        const std::size_t hash = hashOf(key);
        if (filter_ != nullptr) {
            const std::size_t bit = filterBit(hash);
            if (((filter_[bit / 64] >> (bit % 64)) & 1U) == 0) {
                return false;
            }
        }
        return slots_[slotOf(key, hash)].key != nullptr;
    }
    // The caller has added every item of the keys expected: lookUp fetches
    // another key's items by a walk of the array's list (an array without
    // an index of its own), and says so by fetchedLate.
    void fetchByWalking() { walking_ = true; }
    // Whether entries were fetched after the caller's (so that they are not
    // in list order).
    [[nodiscard]] bool fetchedLate() const { return fetchedLate_; }

    // find for either kind: a sparse index first fetches key's items from
    // the array. False when a block is refused.
    bool lookUp(const char *key, std::size_t *found) {
        if (sparse_ && slots_[slotOf(key)].key == nullptr) {
            std::size_t n = 0;
            if (walking_) {
                for (auto *item = static_cast<ZV_item *>(array_->data); item != nullptr;
                     item = item->next) {
                    if (std::strcmp(item->key, key) == 0) {
                        if (!add(item, true)) {
                            return false;
                        }
                        ++n;
                        fetchedLate_ = true;
                    }
                }
            }
            for (ZV_item *item = walking_ ? nullptr : findItem(array_, key, 0, nullptr);
                 item != nullptr; item = findItem(array_, key, ++n, nullptr)) {
                if (!add(item, true)) {
                    return false;
                }
            }
            if (n == 0) {  // none: the key is remembered as looked up
                if (2 * (keys_ + 1) > capacity_ && !grow()) {
                    return false;
                }
                slots_[slotOf(key)] = Slot{key, kNone, kNone, 0};
                ++keys_;
            }
        }
        *found = find(key);
        return true;
    }

    // The first entry still there with key, or kNone.
    [[nodiscard]] std::size_t find(const char *key) const {
        if (slots_ == nullptr) {
            const std::uint8_t tag = keyTag(key);
            for (std::size_t e = 0; e < entries_.size(); ++e) {
                const Entry<Plan> &entry = entries_.at(e);
                if (entry.tag == tag && !entry.removed && std::strcmp(entry.item->key, key) == 0) {
                    return e;
                }
            }
            return kNone;
        }
        const Slot &slot = slots_[slotOf(key)];
        return slot.key == nullptr ? kNone : slot.first;
    }

    // A new entry at the end (an item base gets, or one it had: inBase).
    bool add(ZV_item *item, bool inBase) {
        if (slots_ == nullptr) {
            if (entries_.size() < kScanned) {
                const std::uint8_t tag = keyTag(item->key);
                std::size_t occurrence = 0;
                for (std::size_t e = 0; counted_ && e < entries_.size(); ++e) {
                    const Entry<Plan> &entry = entries_.at(e);
                    occurrence +=
                        entry.tag == tag && std::strcmp(entry.item->key, item->key) == 0 ? 1U : 0U;
                }
                return entries_.push(
                    Entry<Plan>{item, kNone, occurrence, false, inBase, tag, Plan{}});
            }
            if (!hashEntries()) {
                return false;
            }
        }
        if (2 * (keys_ + 1) > capacity_ && !grow()) {
            return false;
        }
        const std::size_t index = entries_.size();
        Slot &slot = slots_[slotOf(item->key)];
        const std::size_t occurrence = slot.key == nullptr ? 0 : slot.count;
        if (!entries_.push(Entry<Plan>{item, kNone, occurrence, false, inBase, 0, Plan{}})) {
            return false;
        }
        if (slot.key == nullptr) {
            ++keys_;
        }
        if (slot.key == nullptr || slot.first == kNone) {
            slot = Slot{item->key, index, index, occurrence + 1};
        } else {
            entries_.at(slot.last).nextSameKey = index;
            slot.last = index;
            slot.count = occurrence + 1;
        }
        return true;
    }

    // The entry leaves: the next one with its key is first now.
    void remove(std::size_t index) {
        Entry<Plan> &entry = entries_.at(index);
        entry.removed = true;
        if (slots_ != nullptr) {
            Slot &slot = slots_[slotOf(entry.item->key)];
            slot.first = entry.nextSameKey;
        }
    }

    Entry<Plan> &at(std::size_t index) { return entries_.at(index); }
    [[nodiscard]] const Entry<Plan> &at(std::size_t index) const { return entries_.at(index); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] ZV_value *array() const { return array_; }

private:
    [[nodiscard]] std::size_t slotOf(const char *key) const { return slotOf(key, hashOf(key)); }
    [[nodiscard]] std::size_t slotOf(const char *key, std::size_t hash) const {
        std::size_t i = hash & (capacity_ - 1);
        while (slots_[i].key != nullptr && std::strcmp(slots_[i].key, key) != 0) {
            i = (i + 1) & (capacity_ - 1);
        }
        return i;
    }

    // The table made for the entries so far (found by scanning until now):
    // each key's entries chained in order, its first the first not
    // removed (entries go only as their key's first, so the removed ones
    // come before the rest).
    // Room for `keys` keys (at least one more than the entries).
    bool hashEntries(std::size_t keys = 0) {
        const std::size_t room = keys > entries_.size() + 1 ? keys : entries_.size() + 1;
        std::size_t capacity = kFirstSlots;
        while (capacity < 2 * room) {
            capacity *= 2;
        }
        auto *slots = static_cast<Slot *>(_xmalloc(capacity * sizeof(Slot)));
        if (slots == nullptr) {
            return false;
        }
        std::memset(slots, 0, capacity * sizeof(Slot));
        slots_ = slots;
        capacity_ = capacity;
        keys_ = 0;
        for (std::size_t e = 0; e < entries_.size(); ++e) {
            Entry<Plan> &entry = entries_.at(e);
            Slot &slot = slots_[slotOf(entry.item->key)];
            entry.nextSameKey = kNone;
            if (slot.key == nullptr) {
                ++keys_;
                slot = Slot{entry.item->key, entry.removed ? kNone : e, e, 1};
                continue;
            }
            entries_.at(slot.last).nextSameKey = e;
            slot.last = e;
            if (slot.first == kNone && !entry.removed) {
                slot.first = e;
            }
            if (counted_) {
                entry.occurrence = slot.count;
            }
            ++slot.count;
        }
        return true;
    }

    bool grow() {
        Slot *old = slots_;
        const std::size_t oldCapacity = capacity_;
        auto *grown = static_cast<Slot *>(_xmalloc(2 * capacity_ * sizeof(Slot)));
        if (grown == nullptr) {
            return false;
        }
        std::memset(grown, 0, 2 * capacity_ * sizeof(Slot));
        slots_ = grown;
        capacity_ *= 2;
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old[i].key != nullptr) {
                slots_[slotOf(old[i].key)] = old[i];
            }
        }
        _xfree(old);
        return true;
    }

    // The filter's bit for a hash: its high bits (the table takes the low).
    [[nodiscard]] std::size_t filterBit(std::size_t hash) const {
        return ((hash >> 32U) ^ (hash >> 48U)) & filterBits_;
    }

    static constexpr std::size_t kScanned = 16;
    static constexpr std::size_t kFirstSlots = 16;
    ZV_value *array_ = nullptr;
    Slot *slots_ = nullptr;  // NULL: found by scanning
    std::size_t capacity_ = 0;
    std::size_t keys_ = 0;  // slots taken
    bool sparse_ = false;
    bool walking_ = false;      // sparse: fetched by a walk of the list
    bool fetchedLate_ = false;  // walking: some after the caller's
    bool counted_ = true;
    std::uint64_t *filter_ = nullptr;  // expecting: a bit per hash, set for the keys expected
    std::size_t filterBits_ = 0;       // its bits less one
    // Two in the object (a deep chain's arrays have one item each); more in
    // one block, reserved for an array's items at once.
    HookStack<Entry<Plan>, 2, 2> entries_;
};

}  // namespace zv
