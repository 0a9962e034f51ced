// A stack of trivially copyable entries for walks that must not recurse:
// the first Local entries live in the object itself, deeper ones in a block
// from the hooks that grows by Growth times, so that depth costs neither the
// call stack nor many allocations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tree/value_making.h"

namespace zv {

// Room for `wanted` entries of T at block, a block from the hooks (NULL
// at first) of `capacity` entries: grown by doubling from 64 entries. False,
// with the block as it was, when it cannot grow.
template <typename T>
bool growBlock(T *&block, std::size_t &capacity, std::size_t wanted) {
    if (wanted <= capacity) {
        return true;
    }
    std::size_t grown = capacity == 0 ? 64 : capacity;
    while (grown < wanted) {
        if (grown > SIZE_MAX / 2 / sizeof(T)) {
            return false;
        }
        grown *= 2;
    }
    void *moved =
        block == nullptr ? _xmalloc(grown * sizeof(T)) : _xrealloc(block, grown * sizeof(T));
    if (moved == nullptr) {
        return false;
    }
    block = static_cast<T *>(moved);
    capacity = grown;
    return true;
}

template <typename T, std::size_t Local, std::size_t Growth>
class HookStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    HookStack() = default;
    HookStack(const HookStack &) = delete;
    HookStack &operator=(const HookStack &) = delete;
    ~HookStack() {
        if (entries_ != local_.data()) {
            _xfree(entries_);
        }
    }

    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::size_t size() const { return size_; }
    T &top() { return entries_[size_ - 1]; }
    T &at(std::size_t i) { return entries_[i]; }
    [[nodiscard]] const T &at(std::size_t i) const { return entries_[i]; }
    T pop() { return entries_[--size_]; }
    void clear() { size_ = 0; }
    // Drops the entries from `size` on (size <= size()).
    void truncate(std::size_t size) { size_ = size; }
    [[nodiscard]] const T *data() const { return entries_; }

    // A new entry on top, to be filled in place; NULL when the block cannot
    // grow (the stack is unchanged).
    T *emplace() {
        if (size_ == capacity_ && !grow()) {
            return nullptr;
        }
        return &entries_[size_++];
    }

    // Room for `count` entries in all, in one step (a stack whose size is
    // known ahead); false when refused (the stack is unchanged).
    bool reserve(std::size_t count) {
        return count <= capacity_ || (count <= SIZE_MAX / kEntrySize && growTo(count));
    }

    // False when the block cannot grow (the stack is unchanged).
    bool push(const T &entry) {
        if (size_ == capacity_ && !grow()) {
            return false;
        }
        entries_[size_++] = entry;
        return true;
    }

private:
    // The size of one entry, which may well be a pointer.
    static constexpr std::size_t kEntrySize = sizeof(T);  // NOLINT(bugprone-sizeof-expression)

    bool grow() {
        if (capacity_ > SIZE_MAX / kEntrySize / Growth) {
            return false;
        }
        return growTo(capacity_ * Growth);
    }

    bool growTo(std::size_t capacity) {
        const std::size_t bytes = capacity * kEntrySize;
        const bool onLocal = entries_ == local_.data();
        void *grown = onLocal ? _xmalloc(bytes) : _xrealloc(entries_, bytes);
        if (grown == nullptr) {
            return false;
        }
        if (onLocal) {
            std::memcpy(grown, local_.data(), sizeof local_);
        }
        entries_ = static_cast<T *>(grown);
        capacity_ = capacity;
        return true;
    }

    std::array<T, Local> local_{};
    T *entries_ = local_.data();
    std::size_t size_ = 0;
    std::size_t capacity_ = Local;
};

}  // namespace zv
