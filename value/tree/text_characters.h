// The characters a text may hold, over UTF-8: whole sequences (no overlong
// form, no surrogate, nothing past U+10FFFF), the characters XML 1.0 allows,
// and UTF-8 written from a code point. Shared by the input (transcoding,
// strict reading), messages, the XML syntax and the JSON mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv::text {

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

}  // namespace zv::text
