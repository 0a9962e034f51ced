// Allocation hooks that give every block pages of its own, so that a test can
// make chosen blocks unreadable: a later operation that touches one faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "zelqavalue.h"

namespace zvtest {

inline std::unordered_map<void *, std::size_t> &pagedSizes() {
    static std::unordered_map<void *, std::size_t> sizes;
    return sizes;
}

inline std::size_t pagedLength(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page + (size == 0 ? page : 0);
}

inline void *pagedMalloc(std::size_t size) {
    const std::size_t length = pagedLength(size);
    void *block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        std::abort();
    }
    pagedSizes()[block] = length;
    return block;
}

inline void pagedFree(void *block) {
    const auto found = pagedSizes().find(block);
    if (found == pagedSizes().end()) {
        std::abort();
    }
    munmap(block, found->second);
    pagedSizes().erase(found);
}

inline void *pagedRealloc(void *block, std::size_t size) {
    void *grown = pagedMalloc(size);
    const std::size_t old = pagedSizes().at(block);
    std::memcpy(grown, block, old < size ? old : size);
    pagedFree(block);
    return grown;
}

// Sets what may be done with a block from pagedMalloc (PROT_* flags).
inline void setAccess(void *block, int access) {
    if (mprotect(block, pagedSizes().at(block), access) != 0) {
        std::abort();
    }
}

// Makes a block from pagedMalloc unreadable (or readable again).
inline void setReadable(void *block, bool readable) {
    setAccess(block, readable ? PROT_READ | PROT_WRITE : PROT_NONE);
}

// Every block from pagedMalloc there is now made read-only (or writable
// again), so that an operation that writes to one faults.
inline void setAllWritable(bool writable) {
    for (const auto &[block, length] : pagedSizes()) {
        (void)length;
        setAccess(block, writable ? PROT_READ | PROT_WRITE : PROT_READ);
    }
}

// The block from pagedMalloc that holds address, or NULL.
inline void *pagedBlockHolding(const void *address) {
    const auto *at = static_cast<const char *>(address);
    for (const auto &[block, length] : pagedSizes()) {
        const auto *begin = static_cast<const char *>(block);
        if (at >= begin && at < begin + length) {
            return block;
        }
    }
    return nullptr;
}

// Appending touches the array and its last item only: every earlier item is
// made unreadable, so a walk along the list faults (the child dies). An
// item carved from a larger block makes that block unreadable, unless the
// block also holds the array or the last item.
inline void appendWhileEarlierItemsAreUnreadable(ZV_value *array, int appends) {
    ZV_item *last = nullptr;
    for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
        last = item;
    }
    void *const arrayBlock = pagedBlockHolding(array);
    void *const lastBlock = pagedBlockHolding(last);
    std::vector<void *> hidden;
    for (auto *item = static_cast<ZV_item *>(array->data); item != last; item = item->next) {
        void *block = pagedBlockHolding(item);
        if (block != arrayBlock && block != lastBlock &&
            (hidden.empty() || hidden.back() != block)) {
            hidden.push_back(block);
        }
    }
    for (void *block : hidden) {
        setReadable(block, false);
    }
    ZV_item *previous = last;
    for (int i = 0; i < appends; ++i) {
        ZV_item *item = ZV_arrayItem("later", 0, ZV_createNumber_int(i));
        if (ZV_addItem(array, item) != 0) {
            std::_Exit(1);
        }
        if (previous != nullptr && previous == pagedBlockHolding(previous)) {
            setReadable(previous, false);
        }
        previous = item;
    }
    std::_Exit(array->data != nullptr ? 0 : 1);
}

}  // namespace zvtest
