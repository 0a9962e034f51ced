// The key index of wide arrays: entries, one per item, in a block that
// grows by doubling and doubly linked in list order; and an open-addressing
// table of key groups, linear probing with backward-shift deletion. A group
// is eight bytes (its key's last entry and hash), so that the table a
// lookup or an insert probes at random is small; the entries of one key are
// chained in list order and the chain is circular (the last entry's next is
// the first), so the first is one step from the last.
#include "array_index.h"

#include <atomic>
#include <cstring>
#include <new>

#include "value_making.h"

namespace zv {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Entries are numbered in 32 bits; a wider array is scanned.
constexpr std::size_t kMostEntries = UINT32_MAX - 1;

struct Entry {
    ZV_item *item;  // NULL while the entry is free
    std::uint32_t hash;
    // The next entry with this key (from the last: the first), or the next
    // free entry.
    std::uint32_t nextSame;
    std::uint32_t before;  // the entries of the items before and after in the list
    std::uint32_t after;
};

// A key's slot: its last entry, and its hash, so that probing past other
// keys reads no entry.
struct Group {
    std::uint32_t last;  // kNone: an empty slot
    std::uint32_t hash;
};

}  // namespace

struct ArrayIndex {
    Entry *entries;
    std::uint32_t used;      // entries handed out so far, free ones included
    std::uint32_t capacity;  // of entries
    std::uint32_t freeList;
    std::uint32_t head;  // first and last entries of the list
    std::uint32_t tail;
    Group *groups;
    std::uint32_t mask;  // groups - 1, a power of two minus one
    std::uint32_t groupCount;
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
// themselves and may store plainly.
std::atomic_ref<void *> tailWord(const ZV_value *array) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): bookkeeping, not content
    return std::atomic_ref<void *>(
        const_cast<ArrayRecord *>(reinterpret_cast<const ArrayRecord *>(array))->tail);
}

void *loadTail(const ZV_value *array) {
    return tailWord(array).load(std::memory_order_acquire);
}

ArrayIndex *indexOf(const ZV_value *array) {
    void *tail = loadTail(array);
    return tailIsIndex(tail) ? reinterpret_cast<ArrayIndex *>(static_cast<char *>(tail) - 1)
                             : nullptr;
}

// The index of an array known to have one.
ArrayIndex &theIndex(const ZV_value *array) {
    return *reinterpret_cast<ArrayIndex *>(static_cast<char *>(loadTail(array)) - 1);
}

ZV_item *lastItem(const ZV_value *array) {
    void *tail = loadTail(array);
    if (!tailIsIndex(tail)) {
        return static_cast<ZV_item *>(tail);
    }
    const auto *index = reinterpret_cast<const ArrayIndex *>(static_cast<char *>(tail) - 1);
    return index->tail == kNone ? nullptr : index->entries[index->tail].item;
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
    if (index->groups != nullptr) {
        _xfree(index->groups);
    }
    if (index->entries != nullptr) {
        _xfree(index->entries);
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

// The slot of key's group, or the empty slot where it would go.
std::uint32_t slotOf(const ArrayIndex &index, const char *key, std::uint32_t hash) {
    std::uint32_t slot = hash & index.mask;
    for (;; slot = (slot + 1) & index.mask) {
        const Group &group = index.groups[slot];
        if (group.last == kNone ||
            (group.hash == hash && std::strcmp(index.entries[group.last].item->key, key) == 0)) {
            return slot;
        }
    }
}

// Groups for at least `count` keys at most half full; false when refused
// (the index is unchanged).
bool growGroups(ArrayIndex &index, std::size_t count) {
    std::size_t size = index.groups != nullptr ? std::size_t{index.mask} + 1 : 16;
    while (size < 2 * count) {
        size *= 2;
    }
    if (index.groups != nullptr && size == std::size_t{index.mask} + 1) {
        return true;
    }
    auto *groups = static_cast<Group *>(_xmalloc(size * sizeof(Group)));
    if (groups == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        groups[i].last = kNone;
    }
    const auto mask = static_cast<std::uint32_t>(size - 1);
    if (index.groups != nullptr) {
        for (std::size_t i = 0; i <= index.mask; ++i) {
            const Group &group = index.groups[i];
            if (group.last == kNone) {
                continue;
            }
            std::uint32_t slot = group.hash & mask;
            while (groups[slot].last != kNone) {
                slot = (slot + 1) & mask;
            }
            groups[slot] = group;
        }
        _xfree(index.groups);
    }
    index.groups = groups;
    index.mask = mask;
    return true;
}

// Entries for at least `count` items; false when refused (unchanged).
bool growEntries(ArrayIndex &index, std::size_t count) {
    if (count <= index.capacity) {
        return true;
    }
    if (count > kMostEntries) {
        return false;
    }
    std::size_t capacity = index.capacity != 0 ? index.capacity : 16;
    while (capacity < count) {
        capacity *= 2;
    }
    if (capacity > kMostEntries) {
        capacity = kMostEntries;
    }
    auto *entries = static_cast<Entry *>(index.entries != nullptr
                                             ? _xrealloc(index.entries, capacity * sizeof(Entry))
                                             : _xmalloc(capacity * sizeof(Entry)));
    if (entries == nullptr) {
        return false;
    }
    index.entries = entries;
    index.capacity = static_cast<std::uint32_t>(capacity);
    return true;
}

// Room for `more` further entries and their keys; false when refused.
bool makeRoom(ArrayIndex &index, std::size_t more) {
    const std::size_t live = index.used;  // an upper bound: free entries are reused first
    return growEntries(index, live + more) && growGroups(index, index.groupCount + more);
}

// Adds an entry for item at the end of the list; room was made.
void appendEntry(ArrayIndex &index, ZV_item *item) {
    std::uint32_t number = index.freeList;
    if (number != kNone) {
        index.freeList = index.entries[number].nextSame;
    } else {
        number = index.used++;
    }
    Entry &entry = index.entries[number];
    entry.item = item;
    entry.hash = hashKey(item->key);
    entry.before = index.tail;
    entry.after = kNone;
    if (index.tail != kNone) {
        index.entries[index.tail].after = number;
    } else {
        index.head = number;
    }
    index.tail = number;
    Group &group = index.groups[slotOf(index, item->key, entry.hash)];
    if (group.last == kNone) {
        entry.nextSame = number;  // a chain of one
        group.hash = entry.hash;
        ++index.groupCount;
    } else {
        Entry &last = index.entries[group.last];
        entry.nextSame = last.nextSame;
        last.nextSame = number;
    }
    group.last = number;
}

// Empties slot, moving later members of its probe run back into the hole.
void eraseSlot(ArrayIndex &index, std::uint32_t slot) {
    std::uint32_t hole = slot;
    for (std::uint32_t next = (hole + 1) & index.mask; index.groups[next].last != kNone;
         next = (next + 1) & index.mask) {
        const std::uint32_t home = index.groups[next].hash & index.mask;
        const bool stays =
            hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!stays) {
            index.groups[hole] = index.groups[next];
            hole = next;
        }
    }
    index.groups[hole].last = kNone;
    --index.groupCount;
}

// Removes entry number from its group and the list, and frees it.
void removeEntry(ArrayIndex &index, std::uint32_t number) {
    Entry &entry = index.entries[number];
    const std::uint32_t slot = slotOf(index, entry.item->key, entry.hash);
    Group &group = index.groups[slot];
    std::uint32_t before = group.last;  // the entry whose next is this one
    while (index.entries[before].nextSame != number) {
        before = index.entries[before].nextSame;
    }
    if (before == number) {  // its key's only entry
        eraseSlot(index, slot);
    } else {
        index.entries[before].nextSame = entry.nextSame;
        if (group.last == number) {
            group.last = before;
        }
    }
    if (entry.before != kNone) {
        index.entries[entry.before].after = entry.after;
    } else {
        index.head = entry.after;
    }
    if (entry.after != kNone) {
        index.entries[entry.after].before = entry.before;
    } else {
        index.tail = entry.before;
    }
    entry.item = nullptr;
    entry.nextSame = index.freeList;
    index.freeList = number;
}

// An index of array's items, installed (or the one another thread's lookup
// installed meanwhile); false when a block is refused or the array is too
// wide (nothing changes).
bool buildIndex(ZV_value *array) {
    void *const tail = loadTail(array);
    if (tailIsIndex(tail)) {
        return true;
    }
    std::size_t count = 0;
    for (const auto *item = static_cast<const ZV_item *>(array->data); item != nullptr;
         item = item->next) {
        ++count;
    }
    if (count > kMostEntries / 2) {
        return false;
    }
    auto *index = static_cast<ArrayIndex *>(_xmalloc(sizeof(ArrayIndex)));
    if (index == nullptr) {
        return false;
    }
    *index = ArrayIndex{nullptr, 0, 0, kNone, kNone, kNone, nullptr, 0, 0};
    if (!makeRoom(*index, count + count / 2)) {
        freeIndex(index);
        return false;
    }
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
        appendEntry(*index, item);
    }
    if (!publishIndex(array, tail, index)) {
        freeIndex(index);  // another lookup's index is in place
    }
    return true;
}

// The n-th item with key by the index, or NULL. Only reads.
ZV_item *findIndexed(const ArrayIndex &index, const char *key, std::size_t n, ZV_item **previous) {
    const std::uint32_t hash = hashKey(key);
    const Group &group = index.groups[slotOf(index, key, hash)];
    if (group.last == kNone) {
        return nullptr;
    }
    std::uint32_t number = index.entries[group.last].nextSame;
    for (; n > 0; --n) {
        if (number == group.last) {
            return nullptr;
        }
        number = index.entries[number].nextSame;
    }
    const Entry &entry = index.entries[number];
    if (previous != nullptr) {
        *previous = entry.before != kNone ? index.entries[entry.before].item : nullptr;
    }
    return entry.item;
}

}  // namespace

ZV_item *findItem(const ZV_value *constArray, const char *key, std::size_t n, ZV_item **previous) {
    // The index is bookkeeping, not content: a lookup may make it (and
    // publishes it atomically), but writes nothing else.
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

}  // namespace

namespace {

// linkItems into an indexed array; out of line, so that appending to the
// others (reading, building) stays a few instructions.
[[gnu::noinline]] void linkIndexed(ZV_value *array, ZV_item *item) {
    ArrayIndex *index = &theIndex(array);
    ZV_item *tail = lastItem(array);
    if ((array->data == nullptr) != (index->head == kNone) ||
        (tail != nullptr && tail->next != nullptr)) {
        // Emptied, filled or appended to behind the library's back: the
        // index no longer matches the list.
        dropIndex(array, nullptr);
        linkItems(array, item);
        return;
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
        appendEntry(*index, last);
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
// first (one step for a unique key or the first of its key).
std::uint32_t entryOf(const ArrayIndex &index, const ZV_item *item) {
    const std::uint32_t hash = hashKey(item->key);
    const std::uint32_t last = index.groups[slotOf(index, item->key, hash)].last;
    std::uint32_t number = last;
    if (last != kNone) {
        do {  // from the first round to the last
            number = index.entries[number].nextSame;
        } while (index.entries[number].item != item && number != last);
        if (index.entries[number].item != item) {
            number = kNone;
        }
    }
    return number;
}

}  // namespace

ZV_item *itemBefore(const ZV_value *array, const ZV_item *item) {
    if (ArrayIndex *index = indexOf(array)) {
        const std::uint32_t number = entryOf(*index, item);
        if (number != kNone) {
            const std::uint32_t before = index->entries[number].before;
            ZV_item *previous = before != kNone ? index->entries[before].item : nullptr;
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
        const std::uint32_t number = entryOf(*index, item);
        const std::uint32_t before = number != kNone ? index->entries[number].before : kNone;
        if (number == kNone || (before != kNone ? index->entries[before].item : nullptr) !=
                                   previous) {  // the list changed behind the index
            dropIndex(array, nullptr);
        } else {
            removeEntry(*index, number);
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
    const Group &group = index.groups[slotOf(index, key, hash)];
    if (group.last == kNone) {
        return KeyChain{};
    }
    return KeyChain{index.entries[group.last].nextSame, group.last};
}

std::uint32_t keyHash(const char *key) {
    return hashKey(key);
}

void prefetchKey(const ZV_value *array, std::uint32_t hash) {
    const ArrayIndex &index = theIndex(array);
    __builtin_prefetch(&index.groups[hash & index.mask]);
}

void prefetchEntry(const ZV_value *array, std::uint32_t hash) {
    const ArrayIndex &index = theIndex(array);
    const std::uint32_t last = index.groups[hash & index.mask].last;
    if (last != kNone) {
        __builtin_prefetch(&index.entries[last]);
    }
}

std::uint32_t nextInChain(const ZV_value *array, const KeyChain &chain, std::uint32_t number) {
    return number == chain.last ? kNoEntry : theIndex(array).entries[number].nextSame;
}

ZV_item *entryItem(const ZV_value *array, std::uint32_t number) {
    return theIndex(array).entries[number].item;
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
    // The entries in list order, each under its key's group, numbered by
    // their place in the list.
    auto *places =
        static_cast<std::uint32_t *>(_xmalloc((index->used + 1) * sizeof(std::uint32_t)));
    if (places == nullptr) {
        return false;
    }
    bool agrees = true;
    std::uint32_t number = index->head;
    std::uint32_t before = kNone;
    std::uint32_t live = 0;
    for (const auto *item = static_cast<const ZV_item *>(array->data); item != nullptr && agrees;
         item = item->next, ++live) {
        const Entry *entry = number != kNone ? &index->entries[number] : nullptr;
        agrees = entry != nullptr && entry->item == item && entry->before == before &&
                 entry->hash == hashKey(item->key) &&
                 index->groups[slotOf(*index, item->key, entry->hash)].last != kNone;
        if (agrees) {
            places[number] = live;
            before = number;
            number = entry->after;
        }
    }
    agrees = agrees && number == kNone && index->tail == before;
    // Each group: one key, its entries in list order, its last the last.
    std::uint32_t grouped = 0;
    std::uint32_t groups = 0;
    for (std::size_t i = 0; agrees && i <= index->mask; ++i) {
        const Group &group = index->groups[i];
        if (group.last == kNone) {
            continue;
        }
        ++groups;
        // The chain from the first entry round to the last: one key, in
        // list order, the last entry's next the first.
        const char *key = index->entries[group.last].item->key;
        std::uint32_t at = index->entries[group.last].nextSame;
        std::uint32_t previous = kNone;
        for (; agrees; previous = at, at = index->entries[at].nextSame) {
            const Entry &entry = index->entries[at];
            agrees = at < index->used && entry.item != nullptr &&
                     std::strcmp(entry.item->key, key) == 0 &&
                     (previous == kNone || places[previous] < places[at]) && ++grouped <= live;
            if (at == group.last) {
                break;
            }
        }
    }
    std::uint32_t free = 0;
    for (std::uint32_t at = index->freeList; agrees && at != kNone;
         at = index->entries[at].nextSame) {
        agrees = index->entries[at].item == nullptr && ++free <= index->used;
    }
    _xfree(places);
    return agrees && grouped == live && groups == index->groupCount && live + free == index->used;
}

}  // namespace zv
