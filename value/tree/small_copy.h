// Copies of a few bytes without a call to memcpy: the keys, numbers and
// labels the readers copy into a tree and the writers copy out of one are
// mostly shorter than 32 bytes, and a call costs more than such a copy.
#pragma once

#include <cstddef>
#include <cstring>

namespace zv {

// Copies length bytes from `from` to `to` (not overlapping), reading and
// writing none outside them: up to 32 as two overlapping pieces of 16, 8 or
// 4 bytes (fixed-size copies the compiler makes moves), or the first,
// middle and last of fewer than four. Returns the end of the copy.
[[gnu::always_inline]] inline char *copySmall(char *to, const char *from, std::size_t length) {
    if (length > 32) {
        std::memcpy(to, from, length);
    } else if (length >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + length - 16, from + length - 16, 16);
    } else if (length >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + length - 8, from + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + length - 4, from + length - 4, 4);
    } else if (length > 0) {
        to[0] = from[0];
        to[length / 2] = from[length / 2];
        to[length - 1] = from[length - 1];
    }
    return to + length;
}

}  // namespace zv
