// The instances of an open object's members as the event reader hands them
// over, before the object is complete: each name numbered by how many
// earlier members have it, as the tree reader numbers them when the object
// ends. Open addressing on the names' hashes, the names kept (end to end)
// so that hashes alike by chance are told apart. One table an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tree/growing_text.h"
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

    // The instance of a member with this name (hash its hash), counted; -1
    // when a block is refused.
    std::int64_t count(const char *name, std::size_t length, std::uint64_t hash) {
        if ((used_ + 1) * 2 > capacity_ && !grow()) {
            return -1;
        }
        std::size_t at = home(hash, capacity_);
        for (;; at = (at + 1) & (capacity_ - 1)) {
            Slot &slot = slots_[at];
            if (slot.count == 0) {
                break;
            }
            if (slot.hash == hash && slot.length == length &&
                std::memcmp(names_.text() + slot.offset, name, length) == 0) {
                return slot.count++;
            }
        }
        const std::size_t offset = names_.size();
        if (!names_.add(name, length)) {
            return -1;
        }
        slots_[at] = Slot{hash, offset, length, 1};
        ++used_;
        return 0;
    }

private:
    struct Slot {
        std::uint64_t hash;
        std::size_t offset;  // of the name in names_
        std::size_t length;
        std::int32_t count;  // members with this name so far; 0: a free slot
    };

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
    GrowingText names_;
};

}  // namespace zv::json
