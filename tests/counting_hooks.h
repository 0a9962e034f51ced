// Allocation hooks for tests: they count calls, track every live block, and
// can fail the k-th allocation (malloc or realloc) on purpose.
#pragma once

#include <cstddef>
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
    std::unordered_map<void *, std::size_t> live;
    std::vector<std::size_t> mallocSizes;
    std::vector<void *> releaseOrder;
};

inline HookLog &hookLog() {
    static HookLog log;
    return log;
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
    hookLog().mallocSizes.push_back(size);
    return block;
}

inline void *countingRealloc(void *block, std::size_t size) {
    if (refuseThisCall()) {
        return nullptr;
    }
    HookLog &log = hookLog();
    if (block != nullptr && log.live.erase(block) == 0) {
        log.badRelease = true;
    }
    void *grown = std::realloc(block, size);
    log.live[grown] = size;
    return grown;
}

inline void countingFree(void *block) {
    if (block == nullptr) {
        return;
    }
    HookLog &log = hookLog();
    ++log.releases;
    log.releaseOrder.push_back(block);
    if (log.live.erase(block) == 0) {
        log.badRelease = true;  // double release, or a block not from the hooks
    }
    std::free(block);
}

}  // namespace zvtest
