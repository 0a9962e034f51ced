// The syntax of XML 1.0 markup over a run of bytes [p, end): the bytes each
// scan stops at, names, references and the characters XML allows.
// Stateless: the token layer drives these over its window, and everything
// here looks at most at the bytes it is handed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv::xml {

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

// Whether code is a character XML 1.0 lets a reference stand for.
inline bool isXmlChar(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

inline char *putUtf8(char *out, std::uint32_t code) {
    auto byte = [](std::uint32_t b) { return static_cast<char>(static_cast<unsigned char>(b)); };
    if (code < 0x80) {
        *out++ = byte(code);
    } else if (code < 0x800) {
        *out++ = byte(0xC0 | (code >> 6));
        *out++ = byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = byte(0xE0 | (code >> 12));
        *out++ = byte(0x80 | ((code >> 6) & 0x3F));
        *out++ = byte(0x80 | (code & 0x3F));
    } else {
        *out++ = byte(0xF0 | (code >> 18));
        *out++ = byte(0x80 | ((code >> 12) & 0x3F));
        *out++ = byte(0x80 | ((code >> 6) & 0x3F));
        *out++ = byte(0x80 | (code & 0x3F));
    }
    return out;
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

// The length of the well-formed UTF-8 sequence whose lead byte (0x80 or
// above) is bytes[i] of length: no overlong form, no surrogate, nothing
// above U+10FFFF; 0 when it is not one.
inline std::size_t utf8SequenceLength(const unsigned char *bytes, std::size_t i,
                                      std::size_t length) {
    const unsigned char c = bytes[i];
    // The lead byte decides the length and the range of the second byte.
    std::size_t extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length - i <= extra || bytes[i + 1] < low || bytes[i + 1] > high) {
        return 0;
    }
    for (std::size_t k = 2; k <= extra; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return extra + 1;
}

#if defined(__SSE2__)
// The mask of the bytes among the sixteen at p that are neither 0x20..0x7F
// nor TAB, LF or CR. Subtracting 0x20 with signed saturation leaves the sign
// set exactly on the bytes below 0x20 and from 0x80 on.
inline unsigned nonPlainBytes(const unsigned char *p) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i outside = _mm_subs_epi8(block, _mm_set1_epi8(0x20));
    if (_mm_movemask_epi8(outside) == 0) {
        return 0;
    }
    const __m128i blanks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t')),
                                                     _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))),
                                        _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(blanks, outside)));
}

// From bytes[i], the offset of the first byte that nonPlainBytes marks, or
// where fewer than sixteen bytes are left: 64 bytes a step while all are in
// 0x20..0x7F (one test for the four blocks), sixteen where some are blanks.
inline std::size_t plainXmlRun(const unsigned char *bytes, std::size_t i, std::size_t length) {
    const __m128i space = _mm_set1_epi8(0x20);
    const auto outside = [&](std::size_t at) {
        return _mm_subs_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at)), space);
    };
    for (; length - i >= 64; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(outside(i), outside(i + 16)),
                                         _mm_or_si128(outside(i + 32), outside(i + 48)));
        if (_mm_movemask_epi8(any) == 0) {
            continue;
        }
        for (std::size_t block = i; block < i + 64; block += 16) {
            const unsigned mask = nonPlainBytes(bytes + block);
            if (mask != 0) {
                return block + static_cast<std::size_t>(__builtin_ctz(mask));
            }
        }
    }
    for (; length - i >= 16; i += 16) {
        const unsigned mask = nonPlainBytes(bytes + i);
        if (mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
    }
    return i;
}
#endif

// The offset of the first byte in [p, p + length) that is not part of
// well-formed UTF-8 for a character XML 1.0 allows (no C0 control but TAB,
// LF and CR, no surrogate, no U+FFFE or U+FFFF, no overlong form), or
// length when there is none.
inline std::size_t firstNonXmlByte(const char *p, std::size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(p);
    std::size_t i = 0;
    while (i < length) {
#if defined(__SSE2__)
        i = plainXmlRun(bytes, i, length);
#else
        // Eight bytes at a time while they are all 0x20..0x7F; a word with
        // any other byte (or, after a borrow, one the test cannot clear) goes
        // the byte way, one character.
        constexpr std::uint64_t kHigh = 0x8080808080808080U;
        constexpr std::uint64_t kSpaces = 0x2020202020202020U;
        for (std::uint64_t w = 0; length - i >= 8; i += 8) {
            std::memcpy(&w, bytes + i, sizeof w);
            if (((w | ((w - kSpaces) & ~w)) & kHigh) != 0) {
                break;
            }
        }
#endif
        if (i == length) {
            break;
        }
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c != '\t' && c != '\n' && c != '\r') {
                return i;
            }
            ++i;
            continue;
        }
        const std::size_t sequence = utf8SequenceLength(bytes, i, length);
        if (sequence == 0 || (c == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE)) {
            return i;  // not UTF-8, or U+FFFE, U+FFFF
        }
        i += sequence;
    }
    return length;
}

}  // namespace zv::xml
