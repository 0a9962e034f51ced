// Allocation hooks for tests: they count calls, track every live block, and
// can fail the k-th allocation (malloc or realloc) on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "zelqavalue.h"

namespace zvtest {

// The live blocks and their sizes: an open-addressing table in one vector,
// so that tracking a block costs no allocation of its own (the fuzzers
// track hundreds of thousands).
class BlockTable {
public:
    void put(void *block, std::size_t size) {
        const std::size_t present = find(block);
        if (present != kMissing) {
            slots_[present].size = size;
            return;
        }
        if ((count_ + tombstones_ + 1) * 2 > slots_.size()) {
            rehash((count_ + 1) * 4);
        }
        std::size_t i = home(block);
        while (slots_[i].block != nullptr && slots_[i].block != kTomb) {
            i = (i + 1) & (slots_.size() - 1);
        }
        if (slots_[i].block == kTomb) {
            --tombstones_;
        }
        slots_[i] = Slot{block, size};
        ++count_;
    }

    // Removes block, giving its size; false when it is not live.
    bool take(void *block, std::size_t *size) {
        const std::size_t i = find(block);
        if (i == kMissing) {
            return false;
        }
        *size = slots_[i].size;
        slots_[i].block = kTomb;
        --count_;
        ++tombstones_;
        return true;
    }

    [[nodiscard]] std::size_t at(void *block) const {
        const std::size_t i = find(block);
        if (i == kMissing) {
            throw std::out_of_range("not a live block");
        }
        return slots_[i].size;
    }
    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }

private:
    struct Slot {
        void *block = nullptr;
        std::size_t size = 0;
    };
    // Marks a slot whose block was taken (an address no block can have).
    static inline char tombMarker = 0;
    static inline void *const kTomb = &tombMarker;
    static constexpr std::size_t kMissing = SIZE_MAX;

    // Fibonacci hashing: the top bits of the address times 2^64 / phi.
    [[nodiscard]] std::size_t home(void *block) const {
        const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    [[nodiscard]] std::size_t find(void *block) const {
        if (slots_.empty()) {
            return kMissing;
        }
        for (std::size_t i = home(block);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].block == block) {
                return i;
            }
            if (slots_[i].block == nullptr) {
                return kMissing;
            }
        }
    }

    void rehash(std::size_t wanted) {
        std::size_t capacity = 64;
        while (capacity < wanted) {
            capacity *= 2;
        }
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c /= 2) {
            --shift_;
        }
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        count_ = 0;
        tombstones_ = 0;
        for (const Slot &slot : old) {
            if (slot.block != nullptr && slot.block != kTomb) {
                put(slot.block, slot.size);
            }
        }
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 64;  // 64 - log2(capacity)
    std::size_t count_ = 0;
    std::size_t tombstones_ = 0;
};

struct HookLog {
    long allocations = 0;  // successful and failed malloc + realloc calls
    long releases = 0;     // free calls with a non-null block
    long failAt = 0;       // 1-based allocation call to refuse; 0 for none
    long failed = 0;       // calls refused
    bool badRelease = false;
    bool misuse = false;  // realloc or free handed NULL
    BlockTable live;
    std::size_t liveBytes = 0;
    std::size_t peakBytes = 0;     // the most liveBytes has been
    bool recordsEachBlock = true;  // mallocSizes and releaseOrder, which grow with every call
    std::vector<std::size_t> mallocSizes;
    std::vector<void *> releaseOrder;
};

inline HookLog &hookLog() {
    static HookLog log;
    return log;
}

inline void noteLiveBytes(std::size_t added, std::size_t removed) {
    HookLog &log = hookLog();
    log.liveBytes = log.liveBytes + added - removed;
    log.peakBytes = log.liveBytes > log.peakBytes ? log.liveBytes : log.peakBytes;
}

inline bool refuseThisCall() {
    HookLog &log = hookLog();
    ++log.allocations;
    if (log.failAt != 0 && log.allocations == log.failAt) {
        ++log.failed;
        return true;
    }
    return false;
}

inline void *countingMalloc(std::size_t size) {
    if (refuseThisCall()) {
        return nullptr;
    }
    void *block = std::malloc(size);
    hookLog().live.put(block, size);
    noteLiveBytes(size, 0);
    if (hookLog().recordsEachBlock) {
        hookLog().mallocSizes.push_back(size);
    }
    return block;
}

// A hook need not accept NULL, so the library must never hand it one: these
// refuse it and say so.
inline void reportMisuse(const char *what) {
    (void)std::fprintf(stderr, "allocation hook misuse: %s\n", what);
    hookLog().misuse = true;
}

inline void *countingRealloc(void *block, std::size_t size) {
    if (block == nullptr) {
        reportMisuse("realloc(NULL, n); a first block must come from malloc");
        return nullptr;
    }
    if (refuseThisCall()) {
        return nullptr;
    }
    HookLog &log = hookLog();
    std::size_t before = 0;
    if (!log.live.take(block, &before)) {
        log.badRelease = true;
    } else {
        noteLiveBytes(0, before);
    }
    void *grown = std::realloc(block, size);
    log.live.put(grown, size);
    noteLiveBytes(size, 0);
    return grown;
}

inline void countingFree(void *block) {
    if (block == nullptr) {
        reportMisuse("free(NULL)");
        return;
    }
    HookLog &log = hookLog();
    ++log.releases;
    if (log.recordsEachBlock) {
        log.releaseOrder.push_back(block);
    }
    std::size_t size = 0;
    if (!log.live.take(block, &size)) {
        log.badRelease = true;  // double release, or a block not from the hooks
    } else {
        noteLiveBytes(0, size);
    }
    std::free(block);
}

}  // namespace zvtest
