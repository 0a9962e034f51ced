// The key index of wide arrays, in two parts: the entries, one per item in
// list order (an item's pointer and one 32-bit link, 12 bytes), and an
// open-addressing table of keys (a slot of eight bytes: the key's last
// entry and its hash), linear probing with backward-shift deletion, at most
// three quarters full when made and four fifths after growing. Its size is
// not a power of two: a hash is mapped onto it by multiplying. About 23
// bytes an item when made.
//
// Entries are numbered by their place in the list, so the N-th item is
// entry N while nothing was unlinked, and the item before an entry is the
// entry before it that is still there. An unlinked entry is a gap (its item
// NULL), its link naming an earlier entry to look back from; the gaps go
// when the next append finds more of them than items (the entries
// renumbered from the list in place, no block taken). The entries of one key
// are chained in list order through their links, and the chain is circular
// (the last entry's link is the first), so the first is one step from the
// last.
//
// A lookup reads the index and writes nothing; the index itself is made
// privately and published with one compare-and-swap (see tailWord).
#include "tree/array_index.h"

#include <atomic>
#include <cstring>
#include <new>

#include "tree/value_making.h"

namespace zv {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Entries are numbered in 32 bits; a wider array is scanned.
constexpr std::size_t kMostEntries = UINT32_MAX - 1;

// A key's slot: its last entry (kNone: an empty slot), and its hash, so
// that probing past other keys reads no entry.
struct Slot {
    std::uint32_t last;
    std::uint32_t hash;
};

}  // namespace

struct ArrayIndex {
    ZV_item **items;  // by entry number; NULL: unlinked
    // A live entry's next with its key (the last's: the first); an
    // unlinked one's: an earlier entry to look back from (kNone: none).
    std::uint32_t *links;
    std::uint32_t used;      // entries numbered so far, gaps included
    std::uint32_t capacity;  // of items and links
    std::uint32_t gaps;      // unlinked entries among them
    std::uint32_t tail;      // the last entry still there, or kNone
    Slot *slots;
    std::uint32_t slotCount;
    std::uint32_t keyCount;  // slots taken
};

namespace {

// A word-at-a-time hash of a zero-terminated key.
std::uint32_t hashKey(const char *key, std::size_t length) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15U;
    std::uint64_t hash = length * kMultiplier;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, key + i, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    }
    std::uint64_t word = 0;
    std::memcpy(&word, key + i, length - i);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
    return static_cast<std::uint32_t>(hash);
}

std::uint32_t hashKey(const char *key) {
    return hashKey(key, std::strlen(key));
}

bool tailIsIndex(const void *tail) {
    return (reinterpret_cast<std::uintptr_t>(tail) & 1U) != 0;
}

// The record's bookkeeping word. Lookups on several threads may make an
// index at once: each makes its own and publishes it with one
// compare-and-swap (release), and every reader of the word acquires, so
// that an index is seen whole. Calls that change the array have it to
// themselves.
std::atomic_ref<void *> tailWord(const ZV_value *array) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): bookkeeping, not content
    return std::atomic_ref<void *>(
        const_cast<ArrayRecord *>(reinterpret_cast<const ArrayRecord *>(array))->tail);
}

void *loadTail(const ZV_value *array) {
    return tailWord(array).load(std::memory_order_acquire);
}

ArrayIndex *indexIn(void *tail) {
    return tailIsIndex(tail) ? reinterpret_cast<ArrayIndex *>(static_cast<char *>(tail) - 1)
                             : nullptr;
}

ArrayIndex *indexOf(const ZV_value *array) {
    return indexIn(loadTail(array));
}

// The index of an array known to have one.
ArrayIndex &theIndex(const ZV_value *array) {
    return *reinterpret_cast<ArrayIndex *>(static_cast<char *>(loadTail(array)) - 1);
}

ZV_item *lastItem(const ZV_value *array) {
    void *tail = loadTail(array);
    const ArrayIndex *index = indexIn(tail);
    if (index == nullptr) {
        return static_cast<ZV_item *>(tail);
    }
    return index->tail == kNone ? nullptr : index->items[index->tail];
}

void setLast(ZV_value *array, ZV_item *last) {
    tailWord(array).store(last, std::memory_order_release);
}

// Installs index unless the word is no longer expected (another thread's
// lookup published its index first): false then, and index is the
// caller's to release.
bool publishIndex(ZV_value *array, void *expected, ArrayIndex *index) {
    return tailWord(array).compare_exchange_strong(expected, reinterpret_cast<char *>(index) + 1,
                                                   std::memory_order_acq_rel,
                                                   std::memory_order_acquire);
}

void freeIndex(ArrayIndex *index) {
    if (index->slots != nullptr) {
        _xfree(index->slots);
    }
    if (index->items != nullptr) {
        _xfree(index->items);
    }
    if (index->links != nullptr) {
        _xfree(index->links);
    }
    _xfree(index);
}

// Drops the index (a block refused, or the list changed behind the
// library's back): the array goes back to remembering its last item.
void dropIndex(ZV_value *array, ZV_item *last) {
    if (ArrayIndex *index = indexOf(array)) {
        freeIndex(index);
    }
    setLast(array, last);
}

// Where a hash's probe starts: the hash scaled onto the table.
std::uint32_t homeOf(std::uint32_t hash, std::uint32_t slotCount) {
    const std::uint64_t scaled = std::uint64_t{hash} * std::uint64_t{slotCount};
    return static_cast<std::uint32_t>(scaled >> 32U);
}

std::uint32_t nextSlot(std::uint32_t slot, std::uint32_t slotCount) {
    return slot + 1 == slotCount ? 0 : slot + 1;
}

// The slot of key, or the empty slot where it would go.
std::uint32_t slotOf(const ArrayIndex &index, const char *key, std::uint32_t hash) {
    for (std::uint32_t slot = homeOf(hash, index.slotCount);;
         slot = nextSlot(slot, index.slotCount)) {
        const Slot &at = index.slots[slot];
        if (at.last == kNone ||
            (at.hash == hash && std::strcmp(index.items[at.last]->key, key) == 0)) {
            return slot;
        }
    }
}

// Slots for keyCount + more keys; false when refused (unchanged). Made
// three quarters full at most; grown when past four fifths.
bool growSlots(ArrayIndex &index, std::size_t more) {
    const std::size_t keys = std::size_t{index.keyCount} + more;
    if (index.slots != nullptr && 5 * keys <= 4 * std::size_t{index.slotCount}) {
        return true;
    }
    std::size_t size = keys + keys / 3 + 1;
    const std::size_t byHalf = std::size_t{index.slotCount} + index.slotCount / 2;
    if (index.slots != nullptr && size < byHalf) {
        size = byHalf;  // appends: grow by half
    }
    if (size > UINT32_MAX) {
        return false;
    }
    auto *slots = static_cast<Slot *>(_xmalloc(size * sizeof(Slot)));
    if (slots == nullptr) {
        return false;
    }
    const auto count = static_cast<std::uint32_t>(size);
    for (std::uint32_t i = 0; i < count; ++i) {
        slots[i].last = kNone;
    }
    if (index.slots != nullptr) {
        for (std::uint32_t i = 0; i < index.slotCount; ++i) {
            const Slot &slot = index.slots[i];
            if (slot.last == kNone) {
                continue;
            }
            std::uint32_t at = homeOf(slot.hash, count);
            while (slots[at].last != kNone) {
                at = nextSlot(at, count);
            }
            slots[at] = slot;
        }
        _xfree(index.slots);
    }
    index.slots = slots;
    index.slotCount = count;
    return true;
}

// Entries for at least `count` items; false when refused (the capacity
// stays as it was).
bool growEntries(ArrayIndex &index, std::size_t count) {
    if (count <= index.capacity) {
        return true;
    }
    if (count > kMostEntries) {
        return false;
    }
    std::size_t capacity = std::size_t{index.capacity} + index.capacity / 2;
    capacity = capacity < count ? count : capacity;
    capacity = capacity < 16 ? 16 : capacity > kMostEntries ? kMostEntries : capacity;
    auto *items = static_cast<ZV_item **>(index.items != nullptr
                                              ? _xrealloc(index.items, capacity * sizeof(ZV_item *))
                                              : _xmalloc(capacity * sizeof(ZV_item *)));
    if (items == nullptr) {
        return false;
    }
    index.items = items;
    auto *links = static_cast<std::uint32_t *>(
        index.links != nullptr ? _xrealloc(index.links, capacity * sizeof(std::uint32_t))
                               : _xmalloc(capacity * sizeof(std::uint32_t)));
    if (links == nullptr) {
        return false;  // items is larger than it need be: harmless
    }
    index.links = links;
    index.capacity = static_cast<std::uint32_t>(capacity);
    return true;
}

// Gives back what growing left beyond the entries (when the hooks can).
void shrinkEntries(ArrayIndex &index) {
    const std::size_t wanted = index.used < 16 ? 16 : index.used;
    if (index.capacity <= wanted + wanted / 16) {
        return;
    }
    auto *items = static_cast<ZV_item **>(_xrealloc(index.items, wanted * sizeof(ZV_item *)));
    if (items == nullptr) {
        return;
    }
    index.items = items;
    index.capacity = static_cast<std::uint32_t>(wanted);
    auto *links =
        static_cast<std::uint32_t *>(_xrealloc(index.links, wanted * sizeof(std::uint32_t)));
    if (links != nullptr) {  // else the links keep their larger block
        index.links = links;
    }
}

// Room for `more` further entries and their keys; false when refused.
bool makeRoom(ArrayIndex &index, std::size_t more) {
    return growEntries(index, std::size_t{index.used} + more) && growSlots(index, more);
}

// Files entry number (its item in place) under its key's slot, at the end
// of the key's chain; room was made.
void chainEntry(ArrayIndex &index, std::uint32_t number, std::uint32_t hash) {
    Slot &slot = index.slots[slotOf(index, index.items[number]->key, hash)];
    if (slot.last == kNone) {
        index.links[number] = number;  // a chain of one
        slot.hash = hash;
        ++index.keyCount;
    } else {
        index.links[number] = index.links[slot.last];
        index.links[slot.last] = number;
    }
    slot.last = number;
}

// Adds an entry for item, of that hash, at the end; room was made.
void appendEntry(ArrayIndex &index, ZV_item *item, std::uint32_t hash) {
    const std::uint32_t number = index.used++;
    index.items[number] = item;
    index.tail = number;
    chainEntry(index, number, hash);
}

// Chains entries 0 .. used - 1, whose links hold their keys' hashes, the
// table empty and large enough: the slots are fetched a few entries ahead
// of their insertion, since the table is where the time goes.
void chainAll(ArrayIndex &index) {
    constexpr std::uint32_t kAhead = 16;
    for (std::uint32_t number = 0; number < index.used; ++number) {
        if (number + kAhead < index.used) {
            __builtin_prefetch(&index.slots[homeOf(index.links[number + kAhead], index.slotCount)]);
        }
        chainEntry(index, number, index.links[number]);
    }
    index.tail = index.used == 0 ? kNone : index.used - 1;
}

// The entry before number that is still there, or kNone. With compress,
// the gaps looked back through are pointed at it (calls that change the
// array only).
std::uint32_t liveBefore(ArrayIndex &index, std::uint32_t number, bool compress) {
    std::uint32_t at = number == 0 ? kNone : number - 1;
    while (at != kNone && index.items[at] == nullptr) {
        at = index.links[at];
    }
    if (compress) {
        for (std::uint32_t gap = number == 0 ? kNone : number - 1;
             gap != kNone && gap != at && index.items[gap] == nullptr;) {
            const std::uint32_t further = index.links[gap];
            index.links[gap] = at;
            gap = further;
        }
    }
    return at;
}

std::uint32_t liveBefore(const ArrayIndex &index, std::uint32_t number) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): without compress it only reads
    return liveBefore(const_cast<ArrayIndex &>(index), number, false);
}

ZV_item *itemOfEntry(const ArrayIndex &index, std::uint32_t number) {
    return number == kNone ? nullptr : index.items[number];
}

// Empties slot, moving later members of its probe run back into the hole.
void eraseSlot(ArrayIndex &index, std::uint32_t slot) {
    std::uint32_t hole = slot;
    for (std::uint32_t next = nextSlot(hole, index.slotCount); index.slots[next].last != kNone;
         next = nextSlot(next, index.slotCount)) {
        const std::uint32_t home = homeOf(index.slots[next].hash, index.slotCount);
        const bool stays =
            hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!stays) {
            index.slots[hole] = index.slots[next];
            hole = next;
        }
    }
    index.slots[hole].last = kNone;
    --index.keyCount;
}

// Takes entry number (of the item in slot's chain) out of its chain and
// leaves a gap; before is the entry still there before it.
void removeEntry(ArrayIndex &index, std::uint32_t number, std::uint32_t slot,
                 std::uint32_t before) {
    Slot &group = index.slots[slot];
    std::uint32_t previous = group.last;  // the entry whose link is this one
    while (index.links[previous] != number) {
        previous = index.links[previous];
    }
    if (previous == number) {  // its key's only entry
        eraseSlot(index, slot);
    } else {
        index.links[previous] = index.links[number];
        if (group.last == number) {
            group.last = previous;
        }
    }
    if (index.tail == number) {
        index.tail = before;
    }
    index.items[number] = nullptr;
    index.links[number] = before;
    ++index.gaps;
}

// Renumbers the entries from the list, closing the gaps; takes no block.
void renumber(ArrayIndex &index, ZV_item *first) {
    for (std::uint32_t i = 0; i < index.slotCount; ++i) {
        index.slots[i].last = kNone;
    }
    index.used = 0;
    index.gaps = 0;
    index.keyCount = 0;
    for (ZV_item *item = first; item != nullptr; item = item->next) {
        index.items[index.used] = item;
        index.links[index.used++] = hashKey(item->key);
    }
    chainAll(index);
}

// An index of array's items, installed (or the one another thread's lookup
// installed meanwhile); false when a block is refused or the array is too
// wide (nothing changes).
bool buildIndex(ZV_value *array) {
    void *const tail = loadTail(array);
    if (tailIsIndex(tail)) {
        return true;
    }
    auto *index = static_cast<ArrayIndex *>(_xmalloc(sizeof(ArrayIndex)));
    if (index == nullptr) {
        return false;
    }
    *index = ArrayIndex{nullptr, nullptr, 0, 0, 0, kNone, nullptr, 0, 0};
    // One walk of the list (a large array's is the cost): each item and its
    // key's hash, kept in its link until the entries are chained. Room for
    // the first kCounted items is made first (for most arrays: all, in one
    // block each), more as the walk finds them.
    constexpr std::size_t kCounted = 4096;
    std::size_t counted = 0;
    for (const auto *item = static_cast<const ZV_item *>(array->data);
         item != nullptr && counted < kCounted; item = item->next) {
        ++counted;
    }
    if (!growEntries(*index, counted)) {
        freeIndex(index);
        return false;
    }
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
        if (index->used == index->capacity &&
            (index->used >= kMostEntries / 2 || !growEntries(*index, index->used + 1))) {
            freeIndex(index);
            return false;
        }
        index->items[index->used] = item;
        index->links[index->used++] = hashKey(item->key);
    }
    shrinkEntries(*index);
    if (!growSlots(*index, index->used)) {
        freeIndex(index);
        return false;
    }
    chainAll(*index);
    if (!publishIndex(array, tail, index)) {
        freeIndex(index);  // another lookup's index is in place
    }
    return true;
}

// The n-th item with key by the index, or NULL. Only reads.
ZV_item *findIndexed(const ArrayIndex &index, const char *key, std::size_t n, ZV_item **previous) {
    const Slot &slot = index.slots[slotOf(index, key, hashKey(key))];
    if (slot.last == kNone) {
        return nullptr;
    }
    std::uint32_t number = index.links[slot.last];
    for (; n > 0; --n) {
        if (number == slot.last) {
            return nullptr;
        }
        number = index.links[number];
    }
    if (previous != nullptr) {
        *previous = itemOfEntry(index, liveBefore(index, number));
    }
    return index.items[number];
}

}  // namespace

ZV_item *findItem(const ZV_value *constArray, const char *key, std::size_t n, ZV_item **previous) {
    // The index is bookkeeping, not content: a lookup may make it (and
    // publishes it atomically), but writes nothing else.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): see above
    auto *array = const_cast<ZV_value *>(constArray);
    const ArrayIndex *index = indexOf(array);
    if (index != nullptr) {
        ZV_item *item = findIndexed(*index, key, n, previous);
        // What an unlink will write is checked first: for an item relinked
        // behind the library's back the list is scanned (and the unlink
        // drops the index).
        if (previous == nullptr || item == nullptr ||
            (*previous != nullptr ? (*previous)->next : array->data) == item) {
            return item;
        }
    }
    ZV_item *before = nullptr;
    std::size_t scanned = 0;
    const std::size_t wanted = n;
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
        if (std::strcmp(item->key, key) == 0 && n-- == 0) {
            if (previous != nullptr) {
                *previous = before;
            }
            return item;
        }
        before = item;
        if (++scanned == kIndexedWidth && index == nullptr && item->next != nullptr &&
            buildIndex(array)) {
            return findIndexed(*indexOf(array), key, wanted, previous);
        }
    }
    return nullptr;
}

ZV_item *itemAt(const ZV_value *constArray, std::size_t n, ZV_item **previous) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): as findItem
    auto *array = const_cast<ZV_value *>(constArray);
    const ArrayIndex *index = indexOf(array);
    if (index == nullptr && n >= kIndexedWidth && array->data != nullptr && buildIndex(array)) {
        index = indexOf(array);
    }
    if (index != nullptr && index->gaps == 0) {
        ZV_item *item = n < index->used ? index->items[n] : nullptr;
        ZV_item *before = item != nullptr && n > 0 ? index->items[n - 1] : nullptr;
        if (item == nullptr || (before != nullptr ? before->next : array->data) == item) {
            if (previous != nullptr) {
                *previous = before;
            }
            return item;
        }
    }
    ZV_item *before = nullptr;
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr;
         before = item, item = item->next) {
        if (n-- == 0) {
            if (previous != nullptr) {
                *previous = before;
            }
            return item;
        }
    }
    return nullptr;
}

namespace {

// The end of array's list, found by a walk: for lists linked outside the
// library.
ZV_item *walkToEnd(const ZV_value *array) {
    auto *tail = static_cast<ZV_item *>(array->data);
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    return tail;
}

// linkItems into an indexed array; out of line, so that appending to the
// others (reading, building) stays a few instructions.
[[gnu::noinline]] void linkIndexed(ZV_value *array, ZV_item *item) {
    ArrayIndex *index = &theIndex(array);
    ZV_item *tail = lastItem(array);
    if ((array->data == nullptr) != (index->tail == kNone) ||
        (tail != nullptr && tail->next != nullptr)) {
        // Emptied, filled or appended to behind the library's back: the
        // index no longer matches the list.
        dropIndex(array, nullptr);
        linkItems(array, item);
        return;
    }
    if (index->gaps >= 16 && 2 * index->gaps > index->used) {
        renumber(*index, static_cast<ZV_item *>(array->data));
    }
    if (tail == nullptr) {
        array->data = item;
    } else {
        tail->next = item;
    }
    for (ZV_item *last = item;; last = last->next) {
        if (!makeRoom(*index, 1)) {
            while (last->next != nullptr) {
                last = last->next;
            }
            dropIndex(array, last);
            return;
        }
        appendEntry(*index, last, hashKey(last->key));
        if (last->next == nullptr) {
            return;
        }
    }
}

}  // namespace

void linkItems(ZV_value *array, ZV_item *item) {
    ArrayRecord *record = arrayRecord(array);
    if (tailIsIndex(record->tail)) {
        linkIndexed(array, item);
        return;
    }
    // Not indexed: remember the new last item.
    auto *tail = static_cast<ZV_item *>(record->tail);
    if (array->data == nullptr) {
        array->data = item;
    } else {
        if (tail == nullptr || tail->next != nullptr) {
            tail = walkToEnd(array);
        }
        tail->next = item;
    }
    ZV_item *last = item;
    while (last->next != nullptr) {  // the item brings its own chain along
        last = last->next;
    }
    record->tail = last;
}

namespace {

// item's entry in index, or kNone: a walk along its key's chain from the
// first (one step for a unique key or the first of its key). slot gets the
// key's slot.
std::uint32_t entryOf(const ArrayIndex &index, const ZV_item *item, std::uint32_t *slot) {
    *slot = slotOf(index, item->key, hashKey(item->key));
    const std::uint32_t last = index.slots[*slot].last;
    std::uint32_t number = last;
    if (last != kNone) {
        do {  // from the first round to the last
            number = index.links[number];
        } while (index.items[number] != item && number != last);
        if (index.items[number] != item) {
            number = kNone;
        }
    }
    return number;
}

}  // namespace

ZV_item *itemBefore(const ZV_value *array, const ZV_item *item) {
    if (const ArrayIndex *index = indexOf(array)) {
        std::uint32_t slot = 0;
        const std::uint32_t number = entryOf(*index, item, &slot);
        if (number != kNone) {
            ZV_item *previous = itemOfEntry(*index, liveBefore(*index, number));
            if ((previous != nullptr ? previous->next : array->data) == item) {
                return previous;
            }
        }
    }
    ZV_item *previous = nullptr;
    for (auto *at = static_cast<ZV_item *>(array->data); at != nullptr && at != item;
         at = at->next) {
        previous = at;
    }
    return previous;
}

void unlinkItem(ZV_value *array, ZV_item *previous, ZV_item *item) {
    if (previous == nullptr) {
        array->data = item->next;
    } else {
        previous->next = item->next;
    }
    if (ArrayIndex *index = indexOf(array)) {
        std::uint32_t slot = 0;
        const std::uint32_t number = entryOf(*index, item, &slot);
        const std::uint32_t before = number != kNone ? liveBefore(*index, number, true) : kNone;
        if (number == kNone || itemOfEntry(*index, before) != previous) {
            dropIndex(array, nullptr);  // the list changed behind the index
        } else {
            removeEntry(*index, number, slot, before);
        }
    }
    if (item->next == nullptr && indexOf(array) == nullptr) {
        setLast(array, previous);
    }
    item->next = nullptr;
}

bool indexWide(ZV_value *array) {
    if (indexOf(array) != nullptr) {
        return true;
    }
    std::size_t count = 0;
    for (const auto *item = static_cast<const ZV_item *>(array->data);
         item != nullptr && count <= kIndexedWidth; item = item->next) {
        ++count;
    }
    return count > kIndexedWidth && buildIndex(array);
}

bool reserveItems(ZV_value *array, std::size_t more) {
    ArrayIndex *index = indexOf(array);
    return index == nullptr || makeRoom(*index, more);
}

KeyChain keyChain(const ZV_value *array, const char *key, std::uint32_t hash) {
    const ArrayIndex &index = theIndex(array);
    const Slot &slot = index.slots[slotOf(index, key, hash)];
    if (slot.last == kNone) {
        return KeyChain{};
    }
    return KeyChain{index.links[slot.last], slot.last};
}

std::uint32_t keyHash(const char *key) {
    return hashKey(key);
}

void prefetchKey(const ZV_value *array, std::uint32_t hash) {
    const ArrayIndex &index = theIndex(array);
    __builtin_prefetch(&index.slots[homeOf(hash, index.slotCount)]);
}

void prefetchEntry(const ZV_value *array, std::uint32_t hash) {
    const ArrayIndex &index = theIndex(array);
    const std::uint32_t last = index.slots[homeOf(hash, index.slotCount)].last;
    if (last != kNone) {
        __builtin_prefetch(&index.links[last]);
        __builtin_prefetch(&index.items[last]);
    }
}

std::uint32_t nextInChain(const ZV_value *array, const KeyChain &chain, std::uint32_t number) {
    return number == chain.last ? kNoEntry : theIndex(array).links[number];
}

ZV_item *entryItem(const ZV_value *array, std::uint32_t number) {
    return theIndex(array).items[number];
}

std::size_t indexedItems(const ZV_value *array) {
    const ArrayIndex *index = indexOf(array);
    return index != nullptr ? index->used : 0;
}

void releaseIndex(ZV_value *array) {
    if (ArrayIndex *index = indexOf(array)) {
        freeIndex(index);
        setLast(array, nullptr);
    }
}

bool hasIndex(const ZV_value *array) {
    return indexOf(array) != nullptr;
}

bool indexAgreesWithList(const ZV_value *array) {
    const ArrayIndex *index = indexOf(array);
    if (index == nullptr) {
        ZV_item *last = nullptr;
        for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
            last = item;
        }
        const ZV_item *kept = lastItem(array);
        return kept == nullptr || kept == last;  // NULL: found by a walk when needed
    }
    // The live entries in number order are the list; every gap looks back
    // to an earlier entry.
    bool agrees = index->used <= index->capacity;
    std::uint32_t number = 0;
    std::uint32_t live = 0;
    std::uint32_t gaps = 0;
    std::uint32_t last = kNone;
    for (const auto *item = static_cast<const ZV_item *>(array->data); item != nullptr && agrees;
         item = item->next, ++number, ++live) {
        for (; number < index->used && index->items[number] == nullptr; ++number, ++gaps) {
            agrees = agrees && (index->links[number] == kNone || index->links[number] < number);
        }
        agrees = agrees && number < index->used && index->items[number] == item &&
                 index->slots[slotOf(*index, item->key, hashKey(item->key))].last != kNone;
        last = number;
    }
    for (; agrees && number < index->used; ++number, ++gaps) {
        agrees = index->items[number] == nullptr &&
                 (index->links[number] == kNone || index->links[number] < number);
    }
    agrees = agrees && index->tail == last && gaps == index->gaps;
    // Each slot: one key, its entries in list order (rising numbers) round
    // to the last, the slot where a probe for its key ends.
    std::uint32_t grouped = 0;
    std::uint32_t keys = 0;
    for (std::uint32_t i = 0; agrees && i < index->slotCount; ++i) {
        const Slot &slot = index->slots[i];
        if (slot.last == kNone) {
            continue;
        }
        ++keys;
        agrees = slot.last < index->used && index->items[slot.last] != nullptr;
        if (!agrees) {
            break;
        }
        const char *key = index->items[slot.last]->key;
        agrees = slot.hash == hashKey(key) && slotOf(*index, key, slot.hash) == i;
        std::uint32_t at = index->links[slot.last];
        std::uint32_t previous = kNone;
        for (; agrees; previous = at, at = index->links[at]) {
            agrees = at < index->used && index->items[at] != nullptr &&
                     std::strcmp(index->items[at]->key, key) == 0 &&
                     (previous == kNone || previous < at) && ++grouped <= live;
            if (at == slot.last) {
                break;
            }
        }
    }
    return agrees && grouped == live && keys == index->keyCount &&
           5 * std::size_t{index->keyCount} <= 4 * std::size_t{index->slotCount};
}

}  // namespace zv
