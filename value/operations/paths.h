// The path syntax (zelqavalue.h: "Paths"): one segment read at a time, and
// a key compared with a segment's escaped key without unescaping it.
#pragma once

#include <cstddef>
#include <cstring>

#include "tree/growing_text.h"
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

// Adds the segment naming the occurrence-th item with key (keys escaped,
// "#N" when occurrence is not 0); false when a block is refused.
bool addKeySegment(GrowingText &text, const char *key, std::size_t occurrence);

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
