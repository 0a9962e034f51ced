// The instances of an open object's members as the event reader hands them
// over, before the object is complete: each name numbered by how many
// earlier members have it, as the tree reader numbers them when the object
// ends. Open addressing on the names' 64-bit hashes (scanKey), sixteen bytes
// a name: names of up to eight bytes never share a hash with another of
// their length, so only longer ones are kept (end to end) to tell hashes
// alike by chance apart. One table an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tree/growing_text.h"
#include "tree/hook_stack.h"
#include "tree/value_making.h"

namespace zv::json {

class NameCounts {
public:
    NameCounts() = default;
    NameCounts(const NameCounts &) = delete;
    NameCounts &operator=(const NameCounts &) = delete;
    ~NameCounts() {
        if (slots_ != nullptr) {
            _xfree(slots_);
        }
    }

    // The instance of a member with this name (hash its scanKey hash),
    // counted; -1 when a block is refused.
    std::int64_t count(const char *name, std::size_t length, std::uint64_t hash) {
        if ((used_ + 1) * 4 > capacity_ * 3 && !grow()) {
            return -1;
        }
        std::size_t at = home(hash, capacity_);
        for (;; at = (at + 1) & (capacity_ - 1)) {
            Slot &slot = slots_[at];
            if (slot.count == 0) {
                break;
            }
            if (slot.hash == hash && same(slot.name, name, length)) {
                return slot.count++;
            }
        }
        std::uint32_t kept = kShort | static_cast<std::uint32_t>(length);
        if (length > kShortest) {
            if (longNames_.size() / 2 >= kShort || !longNames_.push(names_.size()) ||
                !longNames_.push(length)) {
                return -1;
            }
            kept = static_cast<std::uint32_t>(longNames_.size() / 2 - 1);
            if (!names_.add(name, length)) {
                return -1;
            }
        }
        slots_[at] = Slot{hash, 1, kept};
        ++used_;
        return 0;
    }

private:
    static constexpr std::uint32_t kShort = 0x80000000U;  // a name's length, not kept
    static constexpr std::size_t kShortest = 8;           // the longest such name

    struct Slot {
        std::uint64_t hash;
        std::int32_t count;  // members with this name so far; 0: a free slot
        std::uint32_t name;  // kShort and the length, or the index of a kept name
    };

    // Whether the name of a slot whose hash is the name's is the name.
    bool same(std::uint32_t kept, const char *name, std::size_t length) const {
        if ((kept & kShort) != 0) {
            return (kept & ~kShort) == length;
        }
        if (length <= kShortest) {
            return false;
        }
        const std::size_t *entry = longNames_.data() + 2 * std::size_t{kept};
        return entry[1] == length && std::memcmp(names_.text() + entry[0], name, length) == 0;
    }

    // The first slot a hash tries: its bits mixed, so that every bit counts.
    static std::size_t home(std::uint64_t hash, std::size_t capacity) {
        return static_cast<std::size_t>((hash ^ (hash >> 31)) * 0x9E3779B97F4A7C15ULL >> 32) &
               (capacity - 1);
    }

    bool grow() {
        const std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        auto *slots = static_cast<Slot *>(_xmalloc(capacity * sizeof(Slot)));
        if (slots == nullptr) {
            return false;
        }
        std::memset(static_cast<void *>(slots), 0, capacity * sizeof(Slot));
        for (std::size_t i = 0; i < capacity_; ++i) {
            if (slots_[i].count == 0) {
                continue;
            }
            std::size_t at = home(slots_[i].hash, capacity);
            while (slots[at].count != 0) {
                at = (at + 1) & (capacity - 1);
            }
            slots[at] = slots_[i];
        }
        if (slots_ != nullptr) {
            _xfree(slots_);
        }
        slots_ = slots;
        capacity_ = capacity;
        return true;
    }

    Slot *slots_ = nullptr;
    std::size_t capacity_ = 0;  // a power of two, or 0
    std::size_t used_ = 0;
    HookStack<std::size_t, 4, 2> longNames_;  // each kept name's offset in names_, and length
    GrowingText names_;
};

}  // namespace zv::json
