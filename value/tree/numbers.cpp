// Numbers: every numeric constructor ("%d" and "%f" texts, exact ones, a
// checked text) and the typed getters over a numeric value's text.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "tree/number_text.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

namespace zv {
namespace {

ZV_value *numericOrNoMemory(const char *text, std::size_t length) {
    ZV_value *value = makeNumeric(text, length);
    if (value == nullptr) {
        errno = ENOMEM;
    }
    return value;
}

// The text of a numeric value that follows the grammar, or NULL.
const char *numberText(const ZV_value *number, std::size_t *length) {
    if (number == nullptr || number->type != ZV_NUMERIC) {
        return nullptr;
    }
    const auto *text = static_cast<const char *>(number->data);
    *length = std::strlen(text);
    return isNumberText(text, *length) ? text : nullptr;
}

// Exponents beyond this are as good as infinite for a 64-bit integer, and
// keep every sum below from overflowing.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

// The decimal exponent of a numeric text's "e" part, saturated at the cap.
std::int64_t exponentOf(const char *p, std::size_t length) {
    std::size_t i = 0;
    const bool negative = p[0] == '-';
    i += (p[0] == '-' || p[0] == '+') ? 1 : 0;
    std::int64_t exponent = 0;
    for (; i < length; ++i) {
        exponent = exponent * 10 + (p[i] - '0');
        exponent = exponent > kExponentCap ? kExponentCap : exponent;
    }
    return negative ? -exponent : exponent;
}

// A whole number within int64_t from a numeric text (grammar checked), read
// digit by digit so that no double rounds it: 0, or ERANGE.
int wholeNumber(const char *text, std::size_t length, std::int64_t *out) {
    const bool negative = text[0] == '-';
    const char *p = text + (negative ? 1 : 0);
    const char *end = text + length;
    if (*p == 'n' || *p == 'i') {
        return ERANGE;  // nan, inf
    }
    const std::size_t integer = digitRun(p, static_cast<std::size_t>(end - p));
    const char *fraction = p + integer;
    std::size_t fractionLength = 0;
    if (fraction < end && *fraction == '.') {
        ++fraction;
        fractionLength = digitRun(fraction, static_cast<std::size_t>(end - fraction));
    }
    const char *exponentPart = fraction + fractionLength;
    const std::int64_t exponent =
        exponentPart < end
            ? exponentOf(exponentPart + 1, static_cast<std::size_t>(end - exponentPart - 1))
            : 0;
    // Digit k of the integer and fraction digits together stands for
    // 10^(integer - 1 - k + exponent).
    const auto digitCount = static_cast<std::int64_t>(integer + fractionLength);
    const auto digitAt = [&](std::int64_t k) {
        return k < static_cast<std::int64_t>(integer)
                   ? p[k]
                   : fraction[k - static_cast<std::int64_t>(integer)];
    };
    std::int64_t first = 0;
    while (first < digitCount && digitAt(first) == '0') {
        ++first;
    }
    if (first == digitCount) {
        *out = 0;  // zero, -0 included
        return 0;
    }
    std::int64_t last = digitCount - 1;
    while (digitAt(last) == '0') {
        --last;
    }
    const std::int64_t scale = static_cast<std::int64_t>(integer) - 1 + exponent;
    const std::int64_t firstPower = scale - first;
    const std::int64_t lastPower = scale - last;
    if (lastPower < 0 || firstPower >= 19) {
        return ERANGE;  // a fraction, or at least 10^19
    }
    std::uint64_t magnitude = 0;
    for (std::int64_t k = first; k <= last; ++k) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(digitAt(k) - '0');
    }
    for (std::int64_t k = 0; k < lastPower; ++k) {
        magnitude *= 10;  // below 10^19 < 2^64 throughout
    }
    constexpr std::uint64_t kMostPositive = INT64_MAX;
    if (magnitude > kMostPositive + (negative ? 1 : 0)) {
        return ERANGE;
    }
    *out =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return 0;
}

}  // namespace
}  // namespace zv

using namespace zv;

extern "C" {

ZV_value *ZV_createNumber_int(int32_t n) {
    char text[kNumberTextMax];
    const char *end = formatInt(text, n);
    return makeNumeric(text, static_cast<std::size_t>(end - text));
}

ZV_value *ZV_createNumber_fp(float n) {
    return ZV_createNumber_dbl(static_cast<double>(n));
}

ZV_value *ZV_createNumber_dbl(double n) {
    char text[kNumberTextMax];
    const char *end = formatFixed(text, n);
    return makeNumeric(text, static_cast<std::size_t>(end - text));
}

ZV_value *ZV_createNumber_int64(int64_t n) {
    char text[kNumberTextMax];
    const char *end = formatInt(text, n);
    return numericOrNoMemory(text, static_cast<std::size_t>(end - text));
}

ZV_value *ZV_createNumber_dblExact(double d) {
    char text[kNumberTextMax];
    const char *end = formatShortest(text, d);
    return numericOrNoMemory(text, static_cast<std::size_t>(end - text));
}

ZV_value *ZV_createNumber_text(const char *text, int32_t len) {
    if (text == nullptr || len < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const std::size_t length = len == 0 ? std::strlen(text) : static_cast<std::size_t>(len);
    if (!isNumberText(text, length)) {
        errno = EINVAL;
        return nullptr;
    }
    return numericOrNoMemory(text, length);
}

int ZV_getInt64(const ZV_value *number, int64_t *out) {
    std::size_t length = 0;
    const char *text = numberText(number, &length);
    if (text == nullptr) {
        return EINVAL;
    }
    std::int64_t value = 0;
    const int status = wholeNumber(text, length, &value);
    if (status == 0) {
        *out = value;
    }
    return status;
}

int ZV_getDouble(const ZV_value *number, double *out) {
    std::size_t length = 0;
    const char *text = numberText(number, &length);
    if (text == nullptr) {
        return EINVAL;
    }
    double value = 0;
    const auto [end, status] = std::from_chars(text, text + length, value);
    if (status == std::errc::result_out_of_range) {
        return ERANGE;
    }
    if (status != std::errc{} || end != text + length) {
        return EINVAL;
    }
    *out = value;
    return 0;
}

}  // extern "C"
