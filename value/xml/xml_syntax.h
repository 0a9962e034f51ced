// The syntax of XML 1.0 markup over a run of bytes [p, end): the bytes each
// scan stops at, names, references and the characters XML allows.
// Stateless: the token layer drives these over its window, and everything
// here looks at most at the bytes it is handed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tree/text_characters.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv::xml {

using text::firstNonXmlByte;
using text::isXmlChar;
using text::putUtf8;
using text::utf8SequenceLength;

// The bytes a scan stops at, one set for each place bytes are scanned in;
// the zero byte is always among them.
struct StopSet {
    std::array<bool, 256> stops{};
    std::array<char, 8> bytes{};
    std::size_t count = 0;
};

constexpr StopSet stopSet(const char *stops) {
    StopSet set;
    set.bytes[set.count++] = '\0';
    set.stops[0] = true;
    for (const char *c = stops; *c != '\0'; ++c) {
        set.stops[static_cast<unsigned char>(*c)] = true;
        set.bytes[set.count++] = *c;
    }
    return set;
}

// Element content: the end of the text, references, CRs, "]]>" and zero bytes.
inline constexpr StopSet kContentStops = stopSet("<&\r]");
// CDATA sections: their end, CRs and zero bytes.
inline constexpr StopSet kCdataStops = stopSet("]\r");
// Attribute values: their quote, '<', references, the normalised blanks.
inline constexpr StopSet kSingleQuotedStops = stopSet("'<&\t\n\r");
inline constexpr StopSet kDoubleQuotedStops = stopSet("\"<&\t\n\r");

// The first byte in [p, end) that Set stops at, or end. Sixteen bytes at a
// time where SSE2 is there (every x86-64), so that a short run costs one
// well-predicted step instead of a branch per byte.
template <const StopSet &Set>
const char *findStop(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hits = _mm_cmpeq_epi8(block, _mm_set1_epi8(Set.bytes[0]));
        for (std::size_t i = 1; i < Set.count; ++i) {
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Set.bytes[i])));
        }
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 16;
    }
#endif
    while (p < end && !Set.stops[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

inline const char *findQuotedStop(char quote, const char *p, const char *end) {
    return quote == '\'' ? findStop<kSingleQuotedStops>(p, end)
                         : findStop<kDoubleQuotedStops>(p, end);
}

constexpr std::array<bool, 256> nameTable() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                             (c >= '0' && c <= '9') || c == '_' || c == ':' ||
                                             c == '.' || c == '-' || c >= 0x80;
    }
    return table;
}
inline constexpr auto kNameChar = nameTable();

// Whether c may start a name: '-', '.' and digits only continue one.
inline bool isNameStart(char c) {
    return kNameChar[static_cast<unsigned char>(c)] && c != '-' && c != '.' && (c < '0' || c > '9');
}

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A reference "&...;" read from [p, end): its character and where it ends,
// or what is wrong with it.
struct Reference {
    std::uint32_t code = 0;
    const char *next = nullptr;
    const char *problem = nullptr;  // null when it is fine
    std::size_t nameLength = 0;     // of an entity's name
};

inline constexpr const char *kUnknownEntity = "unknown entity";
// The input ends inside the reference.
inline constexpr const char *kCutShort = "cut short";

inline std::size_t nameLength(const char *p, const char *end) {
    const char *start = p;
    while (p < end && kNameChar[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return static_cast<std::size_t>(p - start);
}

// Whether n bytes at a and b are equal, where each has at least `room`
// bytes readable: a name against the name of its start tag, in one step when
// both have sixteen bytes.
inline bool sameBytes(const char *a, const char *b, std::size_t n, std::size_t room) {
#if defined(__SSE2__)
    if (n <= 16 && room >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        const unsigned wanted = n == 16 ? 0xFFFFU : (1U << n) - 1;
        return (equal & wanted) == wanted;
    }
#endif
    (void)room;
    return std::memcmp(a, b, n) == 0;
}

inline Reference parseReference(const char *p, const char *end) {
    Reference found;
    ++p;  // '&'
    if (p == end) {
        found.problem = kCutShort;
        return found;
    }
    if (*p == '#') {
        ++p;
        const bool hex = p < end && *p == 'x';
        p += hex ? 1 : 0;
        const char *digits = p;
        std::uint32_t value = 0;
        for (; p < end && *p != ';'; ++p) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
            if (digit < 0) {
                found.problem = "malformed character reference";
                return found;
            }
            value = value * (hex ? 16U : 10U) + static_cast<std::uint32_t>(digit);
            if (value > 0x10FFFF) {
                value = 0x110000;  // stays out of range, without overflow
            }
        }
        if (p == end) {
            found.problem = kCutShort;
        } else if (p == digits) {
            found.problem = "malformed character reference";
        } else if (!isXmlChar(value)) {
            found.problem = "character reference to a code point XML does not allow";
        }
        found.code = value;
        found.next = p + 1;
        return found;
    }
    const std::size_t length = nameLength(p, end);
    const char *name = p;
    p += length;
    if (p == end) {
        found.problem = kCutShort;
        return found;
    }
    if (*p != ';' || length == 0) {
        found.problem = "malformed reference";
        return found;
    }
    // The five predefined entities, told apart by length and first byte.
    switch (length) {
        case 2:
            found.code = name[1] != 't' ? 0 : name[0] == 'l' ? '<' : name[0] == 'g' ? '>' : 0;
            break;
        case 3:
            found.code = std::memcmp(name, "amp", 3) == 0 ? '&' : 0;
            break;
        case 4:
            found.code = std::memcmp(name, "quot", 4) == 0   ? '"'
                         : std::memcmp(name, "apos", 4) == 0 ? '\''
                                                             : 0;
            break;
        default:
            break;
    }
    if (found.code == 0) {
        found.problem = kUnknownEntity;
        found.nameLength = length;
    }
    found.next = p + 1;
    return found;
}

// XML 1.0's Name production over UTF-8: the length of the name at p, 0 when
// there is none. Used where the exact rule decides (processing instruction
// targets); elsewhere a name is only compared with the names we know.
inline std::size_t xmlNameLength(const char *p, const char *end) {
    const char *start = p;
    while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        std::uint32_t code = c;
        int extra = 0;
        if (c >= 0x80) {
            extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
            if (extra < 0 || end - p <= extra) {
                break;
            }
            code = c & (0x3FU >> extra);
            bool continued = true;
            for (int i = 1; i <= extra; ++i) {
                const auto next = static_cast<unsigned char>(p[i]);
                continued = continued && (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3FU);
            }
            constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
            if (!continued || code < kLeast[extra]) {
                break;  // not UTF-8, so not a name character
            }
        }
        const bool startChar =
            (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || code == '_' ||
            code == ':' || (code >= 0xC0 && code <= 0xD6) || (code >= 0xD8 && code <= 0xF6) ||
            (code >= 0xF8 && code <= 0x2FF) || (code >= 0x370 && code <= 0x37D) ||
            (code >= 0x37F && code <= 0x1FFF) || (code >= 0x200C && code <= 0x200D) ||
            (code >= 0x2070 && code <= 0x218F) || (code >= 0x2C00 && code <= 0x2FEF) ||
            (code >= 0x3001 && code <= 0xD7FF) || (code >= 0xF900 && code <= 0xFDCF) ||
            (code >= 0xFDF0 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0xEFFFF);
        const bool nameChar =
            startChar || code == '-' || code == '.' || (code >= '0' && code <= '9') ||
            code == 0xB7 || (code >= 0x300 && code <= 0x36F) || (code >= 0x203F && code <= 0x2040);
        if (!(p == start ? startChar : nameChar)) {
            break;
        }
        p += extra + 1;
    }
    return static_cast<std::size_t>(p - start);
}

}  // namespace zv::xml
