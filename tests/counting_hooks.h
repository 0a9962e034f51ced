// Allocation hooks for tests: they count calls, track every live block, and
// can fail the k-th allocation (malloc or realloc) on purpose.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "zelqavalue.h"

namespace zvtest {

struct HookLog {
    long allocations = 0;  // successful and failed malloc + realloc calls
    long releases = 0;     // free calls with a non-null block
    long failAt = 0;       // 1-based allocation call to refuse; 0 for none
    long failed = 0;       // calls refused
    bool badRelease = false;
    bool misuse = false;  // realloc or free handed NULL
    std::unordered_map<void *, std::size_t> live;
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
    hookLog().live[block] = size;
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
    const auto found = log.live.find(block);
    if (found == log.live.end()) {
        log.badRelease = true;
    } else {
        noteLiveBytes(0, found->second);
        log.live.erase(found);
    }
    void *grown = std::realloc(block, size);
    log.live[grown] = size;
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
    const auto found = log.live.find(block);
    if (found == log.live.end()) {
        log.badRelease = true;  // double release, or a block not from the hooks
    } else {
        noteLiveBytes(0, found->second);
        log.live.erase(found);
    }
    std::free(block);
}

}  // namespace zvtest
