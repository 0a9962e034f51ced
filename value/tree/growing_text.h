// A text that grows by doubling in one block from the hooks, always
// zero-terminated once it holds anything: paths being written, and the
// event reader's kept key and label.
#pragma once

#include <cstddef>
#include <cstring>

#include "tree/value_making.h"

namespace zv {

class GrowingText {
public:
    GrowingText() = default;
    GrowingText(const GrowingText &) = delete;
    GrowingText &operator=(const GrowingText &) = delete;
    ~GrowingText() {
        if (bytes_ != nullptr) {
            _xfree(bytes_);
        }
    }
    // Appends length bytes; false when the block cannot grow (unchanged).
    bool add(const char *bytes, std::size_t length) {
        if (length + 1 > capacity_ - used_) {
            std::size_t capacity = capacity_ == 0 ? 64 : capacity_;
            while (length + 1 > capacity - used_) {
                capacity *= 2;
            }
            void *grown = bytes_ == nullptr ? _xmalloc(capacity) : _xrealloc(bytes_, capacity);
            if (grown == nullptr) {
                return false;
            }
            bytes_ = static_cast<char *>(grown);
            capacity_ = capacity;
        }
        if (length > 0) {
            std::memcpy(bytes_ + used_, bytes, length);
        }
        used_ += length;
        bytes_[used_] = '\0';
        return true;
    }
    // Back to its first length bytes.
    void cut(std::size_t length) {
        used_ = length;
        if (bytes_ != nullptr) {
            bytes_[used_] = '\0';
        }
    }
    [[nodiscard]] std::size_t size() const { return used_; }
    [[nodiscard]] const char *text() const { return bytes_ != nullptr ? bytes_ : ""; }
    // The text, now the caller's (release it with the release hook).
    char *release() {
        if (bytes_ == nullptr && !add("", 0)) {
            return nullptr;
        }
        char *bytes = bytes_;
        bytes_ = nullptr;
        used_ = capacity_ = 0;
        return bytes;
    }

private:
    char *bytes_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace zv
