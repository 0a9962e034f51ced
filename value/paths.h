// The path syntax (zelqavalue.h: "Paths"): one segment read at a time, and
// a key compared with a segment's escaped key without unescaping it.
#pragma once

#include <cstddef>
#include <cstring>

#include "value_making.h"
#include "zelqavalue.h"

namespace zv {

// One segment of a path: its escaped key [key, keyEnd) (none for #N), and N.
struct Segment {
    const char *key = nullptr;
    const char *keyEnd = nullptr;
    std::size_t keyLength = 0;   // once unescaped
    bool escaped = false;        // the key holds '~'
    bool byPosition = false;     // #N
    std::size_t index = 0;       // N of KEY#N or #N
    const char *next = nullptr;  // after the segment and its '/', or at the path's end
};

// A path being written: a growing text from the hooks, always
// zero-terminated once it holds anything.
class PathText {
public:
    PathText() = default;
    PathText(const PathText &) = delete;
    PathText &operator=(const PathText &) = delete;
    ~PathText() {
        if (bytes_ != nullptr) {
            _xfree(bytes_);
        }
    }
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
        std::memcpy(bytes_ + used_, bytes, length);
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
    char *release() {
        if (bytes_ == nullptr && !add("", 0)) {
            return nullptr;
        }
        char *bytes = bytes_;
        bytes_ = nullptr;
        return bytes;
    }

private:
    char *bytes_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

// Adds the segment naming the occurrence-th item with key (keys escaped,
// "#N" when occurrence is not 0); false when a block is refused.
bool addKeySegment(PathText &text, const char *key, std::size_t occurrence);

// Reads the segment at p; false when it is malformed.
bool readSegment(const char *p, Segment *segment);

// Whether key (zero-terminated) is the segment's key.
inline bool keyIs(const char *key, const Segment &segment) {
    if (!segment.escaped) {
        // Inline: most keys differ from the segment within a byte or two.
        const char *p = segment.key;
        while (p < segment.keyEnd && *key == *p) {
            ++key;
            ++p;
        }
        return p == segment.keyEnd && *key == '\0';
    }
    const char *p = segment.key;
    if (segment.keyLength == 0) {
        return key[0] == '\0';
    }
    for (; p < segment.keyEnd; ++key) {
        char c = *p++;
        if (c == '~') {
            c = *p == '0' ? '~' : *p == '1' ? '/' : '#';
            ++p;
        }
        if (*key != c) {
            return false;
        }
    }
    return *key == '\0';
}

}  // namespace zv
