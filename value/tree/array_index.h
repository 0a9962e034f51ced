// The item list of an array and the key index a wide array keeps beside it.
//
// An array is an ArrayRecord: the public value, then one word of private
// bookkeeping that is either the list's last item (so appending does not
// walk) or, once the array is indexed, its ArrayIndex. The index numbers
// the items in list order and chains each key's items, so that finding the
// N-th item with a key, the N-th item, and the item before one cost no
// walk of the list.
//
// It is made on the first lookup (by key or position) that would scan more
// than kIndexedWidth items (reading and appending never make one), from
// blocks of the hooks, and released with the array. Lookups on several
// threads may make it at once: each makes one privately and the first
// published stays (array_index.cpp); apart from that a lookup writes
// nothing. A refused block is never a failure: the index is dropped (or not
// made) and lookups scan the list as before.
//
// Every change to an array's list goes through linkItems and unlinkItem;
// code that links or unlinks items any other way leaves the index wrong.
// The internal API for code that works on items by key (paths, merge):
//   findItem     the N-th item with a key, and the item before it;
//   itemAt       the N-th item, and the item before it;
//   linkItems    append an item with the chain behind it (ZV_addItem);
//   unlinkItem   take one item out, given the item before it;
//   itemBefore   the item before an item, without a walk when indexed;
//   reserveItems room for more items, so linking them allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelqavalue.h"

namespace zv {

// Lookups that would scan more items than this make an index first. By
// the ops bench ("lookup at width") an indexed lookup (about 30 ns) beats
// a scan from about 12 items on, and is twice as fast at 24; the index
// costs about 23 bytes per item when made (a 12-byte entry and 8-byte key
// slots at most three quarters full; appends grow both by half) and a
// fixed 300 or so, so narrower arrays are left to the scan.
inline constexpr std::size_t kIndexedWidth = 24;

struct ArrayIndex;

// The block an array is.
struct ArrayRecord {
    ZV_value value;
    // The last item (NULL while empty), or one byte into the index (an
    // odd address: items and indexes are aligned).
    void *tail;
};

inline ArrayRecord *arrayRecord(ZV_value *array) {
    return reinterpret_cast<ArrayRecord *>(array);
}

// The n-th item (from 0) of array whose key equals key, or NULL; when
// previous is not NULL, *previous gets the item before it in the list (NULL
// when it is the first). Makes the index when the array is wide; without
// one (refused, or a narrow array) it scans. array must be an array.
ZV_item *findItem(const ZV_value *array, const char *key, std::size_t n, ZV_item **previous);

// The n-th item (from 0) of array, or NULL; *previous as findItem. Through
// the index while nothing was unlinked from it since it was made or last
// closed its gaps; a walk of more than kIndexedWidth items makes the index
// first. array must be an array.
ZV_item *itemAt(const ZV_value *array, std::size_t n, ZV_item **previous);

// Appends item and the items linked after it to array (ZV_addItem): the
// cost is constant plus the length of that chain, the index kept current
// (dropped when a block it needs is refused; reserveItems avoids that).
void linkItems(ZV_value *array, ZV_item *item);

// Takes item out of array's list; previous is the item before it (NULL when
// item is the first), as findItem gives it. The item is the caller's then,
// its next NULL.
void unlinkItem(ZV_value *array, ZV_item *previous, ZV_item *item);

// The item before item in array's list (NULL when it is the first): from
// the index when there is one (and item is found in it), else by a walk.
// Takes no block. item must be in array.
ZV_item *itemBefore(const ZV_value *array, const ZV_item *item);

// Makes room for `more` further items in array's index (nothing to do
// without one), so that linking them allocates nothing: false when a block
// is refused (linking still works; the index would then be dropped).
bool reserveItems(ZV_value *array, std::size_t more);

// For walks that keep something for each item of an indexed array (merge):
// the index numbers its entries below indexedItems(array) in list order,
// some numbers gaps (no item), and chains the entries of a key in list
// order. A chain's numbers
// stay while nothing is linked or unlinked.
inline constexpr std::uint32_t kNoEntry = UINT32_MAX;
struct KeyChain {
    std::uint32_t first = kNoEntry;  // kNoEntry: no item has the key
    std::uint32_t last = kNoEntry;
};

// The chain of key's entries, hash being keyHash(key); array must have an
// index. Makes, drops and allocates nothing.
KeyChain keyChain(const ZV_value *array, const char *key, std::uint32_t hash);

// The hash the index files key under.
std::uint32_t keyHash(const char *key);

// Starts fetching where the index keeps the keys of that hash, for a walk
// that knows its next keys before it needs them; prefetchEntry also starts
// fetching the entry the slot names (when it is in memory already: for the
// key after the next, prefetchKey; for the next, prefetchEntry).
void prefetchKey(const ZV_value *array, std::uint32_t hash);
void prefetchEntry(const ZV_value *array, std::uint32_t hash);

// The entry after number in chain, or kNoEntry after its last.
std::uint32_t nextInChain(const ZV_value *array, const KeyChain &chain, std::uint32_t number);

// The item of entry number (NULL for a free number).
ZV_item *entryItem(const ZV_value *array, std::uint32_t number);

// Makes array's index when it has none and is wider than kIndexedWidth,
// as a lookup would: whether it has one then (a refused block: no).
bool indexWide(ZV_value *array);

// How many items array's index has held at most (0 without an index): an
// upper bound of its width that costs no walk.
std::size_t indexedItems(const ZV_value *array);

// Releases array's index, if any (the array keeps its items).
void releaseIndex(ZV_value *array);

// For tests: whether array has an index, and whether that index agrees
// with a scan of the list (every item once, in order, under its key, its
// neighbours and the last item right). True without an index.
bool hasIndex(const ZV_value *array);
bool indexAgreesWithList(const ZV_value *array);

}  // namespace zv
