// Decimal texts of numbers, equal byte for byte to printf's "%d" and "%f" in
// the C locale, written with std::to_chars (locale-free and much faster).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace zv {

// Room for any "%d" of an int32_t or "%f" of a double (-DBL_MAX is 317 bytes).
inline constexpr std::size_t kNumberTextMax = 320;

// Writes the "%d" text of n at out (no terminator); returns its end.
inline char *formatInt(char *out, std::int32_t n) {
    return std::to_chars(out, out + kNumberTextMax, n).ptr;
}

// Writes the "%f" text of d at out (no terminator); returns its end.
inline char *formatFixed(char *out, double d) {
    return std::to_chars(out, out + kNumberTextMax, d, std::chars_format::fixed, 6).ptr;
}

}  // namespace zv
