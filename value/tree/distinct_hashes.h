// A log of 64-bit key hashes that proves an array's keys all different:
// equal keys hash alike, so different hashes are proof enough, and only a
// repeated hash (a repeated key, or by chance one in about 2^64 / n^2) needs
// the keys themselves compared, by the caller's slower, exact count
// (NameLog). The JSON writer logs each key of a plain object here as it
// writes it, so that an object of 10^6 distinct keys costs eight bytes a
// key and a few sequential passes, not a key comparison each.
//
// The hashes of inner arrays are logged above their outer one's; when an
// array ends, its part of the log is checked and dropped. Small parts are
// compared pairwise or through an open-addressed table that stays in the
// first-level cache; large ones are first split by their top bits (one
// counting pass, one scattering pass) into parts of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tree/hook_stack.h"
#include "tree/value_making.h"

namespace zv {

class DistinctHashes {
public:
    DistinctHashes() = default;
    DistinctHashes(const DistinctHashes &) = delete;
    DistinctHashes &operator=(const DistinctHashes &) = delete;
    ~DistinctHashes() {
        for (void *block : {static_cast<void *>(table_), static_cast<void *>(scratch_),
                            static_cast<void *>(histogram_)}) {
            if (block != nullptr) {
                _xfree(block);
            }
        }
    }

    [[nodiscard]] std::size_t size() const { return log_.size(); }

    // False when the log cannot grow.
    bool push(std::uint64_t hash) { return log_.push(hash); }

    // Whether the hashes logged from `from` on are all different; then drops
    // them. False too when a block it needs is refused (not proven).
    bool distinct(std::size_t from) {
        const std::size_t n = log_.size() - from;
        const std::uint64_t *hashes = log_.data() + from;
        bool proven = false;
        if (n <= kPairwise) {
            proven = pairwiseDistinct(hashes, n);
        } else if (n <= kTableHashes) {
            proven = tableDistinct(hashes, n);
        } else {
            proven = splitDistinct(hashes, n);
        }
        log_.truncate(from);
        return proven;
    }

    // Drops the hashes logged from `from` on.
    void drop(std::size_t from) { log_.truncate(from); }

private:
    static constexpr std::size_t kPairwise = 8;
    // Up to this many, one table (with at least two slots a hash).
    static constexpr std::size_t kTableHashes = 2048;
    // Large logs are split into parts of about this many hashes (tables
    // of 32 or 64 KiB: the fastest split for 10^6 hashes in the bench).
    static constexpr std::size_t kPartHashes = 2048;
    static constexpr unsigned kMostPartBits = 16;

    static bool pairwiseDistinct(const std::uint64_t *hashes, std::size_t n) {
        for (std::size_t i = 1; i < n; ++i) {
            for (std::size_t k = 0; k < i; ++k) {
                if (hashes[k] == hashes[i]) {
                    return false;
                }
            }
        }
        return true;
    }

    // Open addressing on the low bits; 0 marks an empty slot, so a hash 0
    // is taken as 1 (a false alarm at worst, never a false proof).
    bool tableDistinct(const std::uint64_t *hashes, std::size_t n) {
        std::size_t slots = 16;
        while (slots < 2 * n) {
            slots *= 2;
        }
        if (!growBlock(table_, tableCapacity_, slots)) {
            return false;
        }
        std::memset(table_, 0, slots * sizeof(std::uint64_t));
        const std::size_t mask = slots - 1;
        for (std::size_t e = 0; e < n; ++e) {
            const std::uint64_t hash = hashes[e] | (hashes[e] == 0 ? 1U : 0U);
            for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
                if (table_[i] == 0) {
                    table_[i] = hash;
                    break;
                }
                if (table_[i] == hash) {
                    return false;
                }
            }
        }
        return true;
    }

    // Split by the top bits (the table above uses the low ones), each part
    // checked by the table.
    bool splitDistinct(const std::uint64_t *hashes, std::size_t n) {
        unsigned bits = 1;
        while (bits < kMostPartBits && (n >> bits) > kPartHashes) {
            ++bits;
        }
        const std::size_t parts = std::size_t{1} << bits;
        const unsigned shift = 64 - bits;
        if (n > UINT32_MAX || !growBlock(scratch_, scratchCapacity_, n) ||
            !growBlock(histogram_, histogramCapacity_, parts + 1)) {
            return false;
        }
        std::uint32_t *starts = histogram_;
        std::memset(starts, 0, (parts + 1) * sizeof(std::uint32_t));
        for (std::size_t i = 0; i < n; ++i) {
            ++starts[(hashes[i] >> shift) + 1];
        }
        for (std::size_t p = 1; p <= parts; ++p) {
            starts[p] += starts[p - 1];
        }
        // Scattered with starts[p] moving on to the next part's start.
        for (std::size_t i = 0; i < n; ++i) {
            scratch_[starts[hashes[i] >> shift]++] = hashes[i];
        }
        std::size_t begin = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t end = starts[p];
            if (!tableDistinct(scratch_ + begin, end - begin)) {
                return false;
            }
            begin = end;
        }
        return true;
    }

    HookStack<std::uint64_t, 64, 2> log_;
    std::uint64_t *table_ = nullptr;
    std::size_t tableCapacity_ = 0;
    std::uint64_t *scratch_ = nullptr;
    std::size_t scratchCapacity_ = 0;
    std::uint32_t *histogram_ = nullptr;
    std::size_t histogramCapacity_ = 0;
};

}  // namespace zv
