// Decimal texts of numbers: printf's "%d" and "%f" in the C locale byte for
// byte, the shortest text that reads back exactly, and the one grammar every
// numeric text follows. Written with std::to_chars (locale-free, fast).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv {

// Room for any "%d" of an int64_t or "%f" of a double (-DBL_MAX is 317 bytes).
inline constexpr std::size_t kNumberTextMax = 320;

// Writes the decimal text of n at out (no terminator); returns its end.
inline char *formatInt(char *out, std::int64_t n) {
    return std::to_chars(out, out + kNumberTextMax, n).ptr;
}

// Writes the "%f" text of d at out (no terminator); returns its end.
inline char *formatFixed(char *out, double d) {
    return std::to_chars(out, out + kNumberTextMax, d, std::chars_format::fixed, 6).ptr;
}

// Writes the shortest text that reads back to exactly d ("0.1", "1e-07",
// "-0"); NaN and infinities as "%f" writes them.
inline char *formatShortest(char *out, double d) {
    return std::to_chars(out, out + kNumberTextMax, d).ptr;
}

inline std::size_t digitRun(const char *p, std::size_t length) {
    std::size_t n = 0;
    while (n < length && p[n] >= '0' && p[n] <= '9') {
        ++n;
    }
    return n;
}

// Whether length bytes at p are a numeric text:
// -?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?, or nan, -nan, inf, -inf.
inline bool isNumberText(const char *p, std::size_t length) {
    std::size_t i = length > 0 && p[0] == '-' ? 1 : 0;
    if (length - i == 3 &&
        (std::memcmp(p + i, "nan", 3) == 0 || std::memcmp(p + i, "inf", 3) == 0)) {
        return true;
    }
    const std::size_t integer = digitRun(p + i, length - i);
    if (integer == 0) {
        return false;
    }
    i += integer;
    if (i < length && p[i] == '.') {
        const std::size_t fraction = digitRun(p + i + 1, length - i - 1);
        if (fraction == 0) {
            return false;
        }
        i += 1 + fraction;
    }
    if (i < length && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < length && (p[i] == '+' || p[i] == '-')) {
            ++i;
        }
        const std::size_t exponent = digitRun(p + i, length - i);
        if (exponent == 0) {
            return false;
        }
        i += exponent;
    }
    return i == length;
}

}  // namespace zv
