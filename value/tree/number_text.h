// Decimal texts of numbers: printf's "%d" and "%f" in the C locale byte for
// byte, the shortest text that reads back exactly, and the one grammar every
// numeric text follows. Written with std::to_chars (locale-free, fast).
#pragma once

#include <array>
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

namespace number_grammar {

// The grammar below as a machine over byte classes, one step a byte.
enum Class : std::uint8_t { kDigit, kMinus, kPlus, kPoint, kExponent, kOther, kClasses };
enum State : std::uint8_t {
    kStart,
    kAfterSign,
    kInteger,  // accepts
    kAfterPoint,
    kFraction,  // accepts
    kAfterExponent,
    kAfterExponentSign,
    kExponentDigits,  // accepts
    kRefused,
    kStates
};

constexpr std::array<std::uint8_t, 256> classes() {
    std::array<std::uint8_t, 256> table{};
    for (auto &c : table) {
        c = kOther;
    }
    for (unsigned c = '0'; c <= '9'; ++c) {
        table[c] = kDigit;
    }
    table['-'] = kMinus;
    table['+'] = kPlus;
    table['.'] = kPoint;
    table['e'] = kExponent;
    table['E'] = kExponent;
    return table;
}

constexpr std::array<std::array<std::uint8_t, kClasses>, kStates> steps() {
    std::array<std::array<std::uint8_t, kClasses>, kStates> table{};
    for (auto &row : table) {
        for (auto &next : row) {
            next = kRefused;
        }
    }
    table[kStart][kDigit] = kInteger;
    table[kStart][kMinus] = kAfterSign;
    table[kAfterSign][kDigit] = kInteger;
    table[kInteger][kDigit] = kInteger;
    table[kInteger][kPoint] = kAfterPoint;
    table[kInteger][kExponent] = kAfterExponent;
    table[kAfterPoint][kDigit] = kFraction;
    table[kFraction][kDigit] = kFraction;
    table[kFraction][kExponent] = kAfterExponent;
    table[kAfterExponent][kPlus] = kAfterExponentSign;
    table[kAfterExponent][kMinus] = kAfterExponentSign;
    table[kAfterExponent][kDigit] = kExponentDigits;
    table[kAfterExponentSign][kDigit] = kExponentDigits;
    table[kExponentDigits][kDigit] = kExponentDigits;
    return table;
}

// The state after each byte: the steps by class, spread over the bytes.
constexpr std::array<std::array<std::uint8_t, 256>, kStates> byteSteps() {
    const auto classOf = classes();
    const auto step = steps();
    std::array<std::array<std::uint8_t, 256>, kStates> table{};
    for (std::size_t state = 0; state < kStates; ++state) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            table[state][byte] = step[state][classOf[byte]];
        }
    }
    return table;
}

inline constexpr std::array<std::array<std::uint8_t, 256>, kStates> kNext = byteSteps();

}  // namespace number_grammar

// Whether length bytes at p are a numeric text:
// -?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?, or nan, -nan, inf, -inf.
inline bool isNumberText(const char *p, std::size_t length) {
    using namespace number_grammar;
    const std::size_t sign = length > 0 && p[0] == '-' ? 1 : 0;
    if (length - sign == 3 &&
        (std::memcmp(p + sign, "nan", 3) == 0 || std::memcmp(p + sign, "inf", 3) == 0)) {
        return true;
    }
    std::uint8_t state = kStart;
    for (std::size_t i = 0; i < length; ++i) {
        state = kNext[state][static_cast<unsigned char>(p[i])];
    }
    return state == kInteger || state == kFraction || state == kExponentDigits;
}

}  // namespace zv
