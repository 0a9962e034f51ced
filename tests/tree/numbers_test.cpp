// Numbers that keep their value: the exact constructors, the number grammar
// (shared by ZV_createNumber_text and the reader) and the typed getters.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "zelqavalue.h"

namespace {

using ExactNumbers = zvtest::QuietCountingHooks;

// Reads a value's data as zero-terminated text without looking at its type, so it may only be
// given a numeric value that is not null.
std::string textOf(const ZV_value *number) {
    return static_cast<const char *>(number->data);
}

// Sends each text down both routes, the constructor and the reader, and expects one verdict. What
// passes is an optional minus, digits, then optionally a point with at least one digit after it
// and an exponent with at least one digit; or lower-case nan or inf with an optional minus. A
// leading plus, a missing digit on either side of the point, a space and a hex prefix are all
// refused.
TEST_F(ExactNumbers, GrammarIsOneForTheTextConstructorAndTheReader) {
    const struct {
        const char *text;
        bool accepted;
    } cases[] = {
        {"0", true},
        {"-0", true},
        {"007", true},
        {"1.5", true},
        {"-1.500000", true},
        {"1e5", true},
        {"1E5", true},
        {"1e+05", true},
        {"2.5e-300", true},
        {"-1.0E-0", true},
        {"nan", true},
        {"-nan", true},
        {"inf", true},
        {"-inf", true},
        {"", false},
        {"-", false},
        {"+1", false},
        {"1.", false},
        {".5", false},
        {"1e", false},
        {"1e+", false},
        {"e5", false},
        {"1.e5", false},
        {"1e5.0", false},
        {" 1", false},
        {"1 ", false},
        {"0x10", false},
        {"NaN", false},
        {"+inf", false},
        {"infinity", false},
        {"--1", false},
        {"1,5", false},
        // Longer texts, and bytes next to the digits and signs.
        {"12345678901234567890", true},
        {"-0.000001", true},
        {"1.25e-0300", true},
        {"123456789/", false},
        {"12345678:", false},
        {"1.23456789a", false},
        {"1.5e+-3", false},
        {"1.5.5", false},
        {"1e5e5", false},
        {"-nan1", false},
        {"1-", false},
        {"nan.5", false},
        {"\x30\x2E", false},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that an EINVAL seen below comes from this call and not from an
        // earlier refusal.
        errno = 0;
        // Length 0 makes the constructor measure the text itself; the empty text is therefore
        // measured as empty and refused.
        ZV_value *made = ZV_createNumber_text(c.text, 0);
        EXPECT_EQ(made != nullptr, c.accepted) << c.text;
        if (made != nullptr) {
            // No normalising takes place: "007" keeps its zeros and "1e+05" is not turned into
            // "1e5" or "100000".
            EXPECT_EQ(textOf(made), c.text) << "copied as it is";
            ZVDestroy(made);
        } else {
            EXPECT_EQ(errno, EINVAL) << c.text;
        }
        // None of the texts holds a markup character, so they can be put into the document
        // unescaped. The cases with a space show that the reader does not trim.
        const std::string document = std::string("<numeric>") + c.text + "</numeric>";
        ZV_parseError error{};
        ZV_value *read = ZV_parseXmlStr(document.data(), document.size(), &error);
        EXPECT_EQ(read != nullptr, c.accepted) << document;
        if (read != nullptr) {
            EXPECT_EQ(textOf(read), c.text);
            ZVDestroy(read);
        } else {
            EXPECT_EQ(error.message, "numeric text '" + std::string(c.text) + "' is not a number");
        }
    }
}

// A positive length takes just that many characters: 3 of "12345" gives "123", so the source need
// not end where the number does. A negative length and a null text both give null with EINVAL.
TEST_F(ExactNumbers, TextConstructorTakesLengthAndRefusesNegativeOnes) {
    ZV_value *part = ZV_createNumber_text("12345", 3);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(textOf(part), "123");
    ZVDestroy(part);
    errno = 0;
    EXPECT_EQ(ZV_createNumber_text("1", -1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ZV_createNumber_text(nullptr, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// Integers come out in full, down to INT64_MIN, and doubles as a short text that still reads back
// as the same value: 0.1 is "0.1", not its long binary expansion. Exponents have at least two
// digits ("1e-07"), and the sign of zero and of nan is kept.
TEST_F(ExactNumbers, ExactConstructorsWriteTheWholeValueInTheSharedBlock) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The initialisers call the constructors, so all the values are alive together before the loop
    // starts; each turn checks one and destroys it.
    const struct {
        ZV_value *made;
        const char *text;
    } cases[] = {
        {ZV_createNumber_int64(INT64_MIN), "-9223372036854775808"},
        {ZV_createNumber_int64(INT64_MAX), "9223372036854775807"},
        {ZV_createNumber_int64(0), "0"},
        {ZV_createNumber_dblExact(0.1), "0.1"},
        {ZV_createNumber_dblExact(3.141592653589793), "3.141592653589793"},
        {ZV_createNumber_dblExact(1e-7), "1e-07"},
        {ZV_createNumber_dblExact(1e200), "1e+200"},
        {ZV_createNumber_dblExact(-0.0), "-0"},
        {ZV_createNumber_dblExact(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {ZV_createNumber_dblExact(-std::numeric_limits<double>::max()), "-1.7976931348623157e+308"},
        {ZV_createNumber_dblExact(std::nan("")), "nan"},
        {ZV_createNumber_dblExact(-std::nan("")), "-nan"},
        {ZV_createNumber_dblExact(kInf), "inf"},
        {ZV_createNumber_dblExact(-kInf), "-inf"},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.made, nullptr) << c.text;
        EXPECT_EQ(textOf(c.made), c.text);
        // The lookup goes by the address in data, so the text must also start a block of its own.
        // The block is 128 bytes for "0" just as for the longest double.
        EXPECT_EQ(log().live.at(c.made->data), 128U) << "the constructors' numeric block";
        ZVDestroy(c.made);
    }
}

// A read number's text follows its record, both carved from the reader's
// first chunk (512 bytes), the one block the tree takes.
TEST_F(ExactNumbers, ReadNumbersKeepTheirTextInTheirRecord) {
    ZV_value *read = ZV_parseXmlStr("<numeric>-12.5</numeric>", 0, nullptr);
    ASSERT_NE(read, nullptr);
    // The address right behind the ZV_value struct. Code that replaces or frees the text must not
    // treat it as a block of its own, unlike the text of a constructed number.
    EXPECT_EQ(read->data, read + 1) << "the text in the value's own record";
    EXPECT_EQ(log().live.size(), 1U);
    EXPECT_EQ(log().liveBytes, 512U);
    ZVDestroy(read);
    // Destroying the root gives back the last record in the chunk, and the chunk goes with it.
    EXPECT_EQ(log().live.size(), 0U);
}

// The getter works on the decimal text and does not pass through a double. The point and exponent
// are resolved first: "12.5e1" and "1250e-1" are both 125, while "1251e-1" is 125.1 and gives
// ERANGE. Zero digits stay 0 under even a huge exponent. Nan and inf are valid numbers that no
// integer can hold, hence ERANGE and not EINVAL.
TEST_F(ExactNumbers, Int64GetterIsExactAndSaysWhyItCannot) {
    const struct {
        const char *text;
        int status;
        std::int64_t value;
    } cases[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"42", 0, 42},
        {"3.000000", 0, 3},
        {"-7.500000", ERANGE, 0},
        {"1e3", 0, 1000},
        {"12.5e1", 0, 125},
        {"1250e-1", 0, 125},
        {"1251e-1", ERANGE, 0},
        {"0.000e999999999999999999", 0, 0},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", ERANGE, 0},
        {"-9223372036854775808", 0, INT64_MIN},
        {"-9223372036854775809", ERANGE, 0},
        {"00000000000000000000009223372036854775807.000", 0, INT64_MAX},
        {"9.223372036854775807e18", 0, INT64_MAX},
        {"9007199254740993", 0, 9007199254740993},  // 2^53 + 1: no double holds it
        {"-9007199254740993", 0, -9007199254740993},
        {"1e19", ERANGE, 0},
        {"1e999999999999999999999", ERANGE, 0},
        {"1e-999999999999999999999", ERANGE, 0},
        {"nan", ERANGE, 0},
        {"-inf", ERANGE, 0},
    };
    for (const auto &c : cases) {
        ZV_value *number = ZV_createNumber_text(c.text, 0);
        ASSERT_NE(number, nullptr) << c.text;
        // A marker that no case has as its value; finding it again after ERANGE shows that a
        // failed call leaves the output untouched.
        std::int64_t out = 1234;
        EXPECT_EQ(ZV_getInt64(number, &out), c.status) << c.text;
        EXPECT_EQ(out, c.status == 0 ? c.value : 1234) << c.text;
        ZVDestroy(number);
    }
}

// A string is refused even when its text is "1", because the type counts and not the content. The
// forged value has the right type, so it is refused only if the getters check the text again.
TEST_F(ExactNumbers, GettersRefuseWhatIsNoNumber) {
    ZV_value *string = ZV_createString(nullptr, nullptr, "1", 0);
    ZV_value *array = ZV_createArray();
    char text[] = "1x";
    // Both the value and its text live on the stack, so it must not be given to ZVDestroy.
    ZV_value forged{ZV_NUMERIC, text};  // a numeric value whose text is no number
    std::int64_t whole = 5;
    double real = 5;
    const ZV_value *refused[] = {nullptr, string, array, &forged};
    for (const ZV_value *value : refused) {
        EXPECT_EQ(ZV_getInt64(value, &whole), EINVAL);
        EXPECT_EQ(ZV_getDouble(value, &real), EINVAL);
    }
    // Checked once after the loop: a write by any of the refused calls would still show here.
    EXPECT_EQ(whole, 5);
    EXPECT_EQ(real, 5);
    ZVDestroy(string);
    ZVDestroy(array);
}

// 9007199254740993 lies halfway between the doubles ending in 992 and 994, and the even one, 992,
// is taken. Overflow (1e400) and a nonzero value too small for a double (1e-400) give ERANGE, but
// "0e-400" is exactly zero and succeeds. Inf succeeds too, unlike in the integer getter.
TEST_F(ExactNumbers, DoubleGetterRoundsCorrectlyAndReportsRange) {
    const struct {
        const char *text;
        int status;
        double value;
    } cases[] = {
        {"0.1", 0, 0.1},
        {"-0", 0, -0.0},
        {"1.500000", 0, 1.5},
        {"9007199254740993", 0, 9007199254740992.0},  // ties to even
        {"4.9e-324", 0, std::numeric_limits<double>::denorm_min()},
        {"2.2250738585072011e-308", 0, 2.2250738585072011e-308},
        {"1.7976931348623157e308", 0, std::numeric_limits<double>::max()},
        {"1e400", ERANGE, 0},
        {"-1e400", ERANGE, 0},
        {"1e-400", ERANGE, 0},
        {"0e-400", 0, 0.0},
        {"inf", 0, std::numeric_limits<double>::infinity()},
        {"-inf", 0, -std::numeric_limits<double>::infinity()},
    };
    for (const auto &c : cases) {
        ZV_value *number = ZV_createNumber_text(c.text, 0);
        ASSERT_NE(number, nullptr) << c.text;
        double out = 1234;
        EXPECT_EQ(ZV_getDouble(number, &out), c.status) << c.text;
        const double expected = c.status == 0 ? c.value : 1234;
        // Compared as bits because -0.0 == 0.0 holds, so a lost sign on "-0" would pass a plain
        // comparison.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out), std::bit_cast<std::uint64_t>(expected))
            << c.text;
        ZVDestroy(number);
    }
    // Kept out of the table, since the text of a nan settles only its sign and not its other bits;
    // a comparison of whole patterns would ask too much.
    for (const char *nan : {"nan", "-nan"}) {
        ZV_value *number = ZV_createNumber_text(nan, 0);
        double out = 0;
        EXPECT_EQ(ZV_getDouble(number, &out), 0);
        EXPECT_TRUE(std::isnan(out));
        EXPECT_EQ(std::signbit(out), nan[0] == '-');
        ZVDestroy(number);
    }
}

// Constructor, text form, reader and getter agree bit for bit on doubles of
// every exponent, subnormals included.
TEST_F(ExactNumbers, RandomDoublesRoundTripBitForBit) {
    std::mt19937_64 random(20261224);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    for (int i = 0; i < 20000; ++i) {
        // Random bits, not a random number in a range, make every exponent equally likely, so tiny
        // and huge values turn up as often as ordinary ones.
        const double d = std::bit_cast<double>(random());
        // The text form keeps no nan payload, so those bits could not come back. Infinities are
        // not skipped.
        if (std::isnan(d)) {
            continue;
        }
        ZV_value *made = ZV_createNumber_dblExact(d);
        ASSERT_NE(made, nullptr);
        const std::string text = xml(made);
        ZVDestroy(made);
        ZV_value *read = ZV_parseXmlStr(text.data(), text.size(), nullptr);
        ASSERT_NE(read, nullptr) << text;
        double back = 0;
        EXPECT_EQ(ZV_getDouble(read, &back), 0) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
        ZVDestroy(read);
    }
}

TEST_F(ExactNumbers, Int64ConstructorAndGetterAgreeNearTheEdges) {
    // The outer bases are moved in by 2, so base + delta reaches INT64_MAX and INT64_MIN exactly
    // without overflowing. Around 2^53 the five values cross the point where doubles begin to miss
    // odd integers, so a detour through double would show.
    for (std::int64_t base : {std::int64_t{1} << 53, INT64_MAX - 2, INT64_MIN + 2}) {
        for (std::int64_t delta = -2; delta <= 2; ++delta) {
            const std::int64_t n = base + delta;
            ZV_value *number = ZV_createNumber_int64(n);
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(textOf(number), std::to_string(n));
            std::int64_t back = 0;
            EXPECT_EQ(ZV_getInt64(number, &back), 0);
            EXPECT_EQ(back, n);
            ZVDestroy(number);
        }
    }
}

}  // namespace
