// Raw input, the document limit and transcoding to UTF-8.
#include "io/input_encoding.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tree/text_characters.h"
#include "tree/value_making.h"

namespace zv {
namespace {

// ---- UTF-16 runs below 0x80, sixteen units at a time ----

#if defined(__SSE2__)
// Sixteen UTF-16 units at p in native order (for UTF-16BE: bytes swapped).
template <bool little>
__m128i unitsAt(const unsigned char *p, std::size_t block) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * block));
    if constexpr (little) {
        return units;
    }
    return _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
}

// Whether a unit of `units` is 0x80 or more: plus the bias, its top bit is
// set (saturating).
inline bool anyBeyondAscii(__m128i units) {
    const __m128i tops = _mm_adds_epu16(units, _mm_set1_epi16(0x7F80));
    return (_mm_movemask_epi8(tops) & 0xAAAA) != 0;
}

// A run of UTF-16 units below 0x80 from p, thirty-two then sixteen a step,
// as ASCII at o; stops at the first block that holds another unit, or where
// fewer units or bytes of room are left than a block needs.
template <bool little>
void copyAsciiUnits(const unsigned char *&from, const unsigned char *end, char *&to,
                    const char *oEnd) {
    // Local cursors: a store through a char pointer could alias the references.
    const unsigned char *p = from;
    char *o = to;
    const auto units = static_cast<std::size_t>(end - p) / 2;
    const auto room = static_cast<std::size_t>(oEnd - o);
    for (std::size_t steps = (units < room ? units : room) / 32; steps > 0; --steps) {
        const __m128i a = unitsAt<little>(p, 0);
        const __m128i b = unitsAt<little>(p, 1);
        const __m128i c = unitsAt<little>(p, 2);
        const __m128i d = unitsAt<little>(p, 3);
        if (anyBeyondAscii(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) {
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_packus_epi16(c, d));
        o += 32;
        p += 64;
    }
    while (end - p >= 32 && oEnd - o >= 16) {
        const __m128i a = unitsAt<little>(p, 0);
        const __m128i b = unitsAt<little>(p, 1);
        if (anyBeyondAscii(_mm_or_si128(a, b))) {
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(a, b));
        o += 16;
        p += 32;
    }
    from = p;
    to = o;
}
#endif

}  // namespace

// ---- the source: memory or a hook, its raw bytes, what they are in ----

Encoding sniffEncoding(const unsigned char *bytes, std::size_t length) {
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return Encoding::utf16le;
    }
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return Encoding::utf16be;
    }
    if (length >= 4 && bytes[0] == '<' && bytes[1] == 0 && bytes[2] == '?' && bytes[3] == 0) {
        return Encoding::utf16le;
    }
    if (length >= 4 && bytes[0] == 0 && bytes[1] == '<' && bytes[2] == 0 && bytes[3] == '?') {
        return Encoding::utf16be;
    }
    return Encoding::utf8;
}

InputSource::~InputSource() {
    if (raw_ != nullptr && !borrowed_ && raw_ != inline_) {
        _xfree(raw_);
    }
}

void InputSource::fromHook(ZV_readHook hook, void *context, std::size_t limit) {
    read_ = hook;
    context_ = context;
    limit_ = limitTotal_ = limit;
}

void InputSource::fromMemory(const char *text, std::size_t length, std::size_t limit) {
    // The text is the raw block: transcoded from where it is.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): only ever read
    raw_ = reinterpret_cast<unsigned char *>(const_cast<char *>(text));
    borrowed_ = true;
    rawStart_ = 0;
    rawEnd_ = length < limit ? length : limit;
    rawCapacity_ = rawEnd_;
    rawEnded_ = true;
    limit_ = 0;
    limitTotal_ = limit;
    limitFault_ = length > limit;
}

// Bytes as the hook or memory has them.
int InputSource::pull(char *out, std::size_t capacity, std::size_t *got) {
    *got = 0;
    if (read_ == nullptr) {
        return 0;  // memory: all of it is the raw block
    }
    std::size_t length = 0;
    const int status = read_(context_, out, capacity, &length);
    if (status != 0) {
        return status;
    }
    if (length > capacity) {
        return EINVAL;
    }
    *got = length;
    return 0;
}

int InputSource::readRaw(char *out, std::size_t capacity, std::size_t *got) {
    *got = 0;
    if (limit_ == 0) {
        // At the limit: one more byte, if there is one, is a fault.
        char probe = 0;
        std::size_t more = 0;
        const int status = pull(&probe, 1, &more);
        limitFault_ = more > 0;
        return status;
    }
    const int status = pull(out, capacity < limit_ ? capacity : limit_, got);
    if (limit_ != SIZE_MAX) {
        limit_ -= *got;
    }
    return status;
}

int InputSource::fillRaw(std::size_t want) {
    if (borrowed_) {
        return 0;
    }
    if (raw_ == nullptr) {
        raw_ = inline_;
        rawCapacity_ = sizeof inline_;
    }
    if (rawStart_ > 0) {
        std::memmove(raw_, raw_ + rawStart_, rawEnd_ - rawStart_);
        rawEnd_ -= rawStart_;
        rawStart_ = 0;
    }
    while (!rawEnded_ && rawEnd_ < want) {
        std::size_t got = 0;
        const int status =
            readRaw(reinterpret_cast<char *>(raw_) + rawEnd_, rawCapacity_ - rawEnd_, &got);
        if (status != 0) {
            return status;
        }
        rawEnded_ = got == 0;
        rawEnd_ += got;
    }
    return 0;
}

int InputSource::sniff() {
    if (borrowed_) {
        encoding_ = sniffEncoding(raw_, rawEnd_);
        return 0;
    }
    // Four bytes, into a block of their own: UTF-8 input needs no raw block.
    while (!rawEnded_ && headEnd_ < sizeof head_) {
        std::size_t got = 0;
        const int status = readRaw(head_ + headEnd_, sizeof head_ - headEnd_, &got);
        if (status != 0) {
            return status;
        }
        rawEnded_ = got == 0;
        headEnd_ += got;
    }
    const Encoding found = sniffEncoding(reinterpret_cast<const unsigned char *>(head_), headEnd_);
    if (found == Encoding::utf8) {
        return 0;
    }
    const std::size_t n = headEnd_;
    headEnd_ = 0;
    return transcode(found, head_, n);
}

int InputSource::transcode(Encoding encoding, const char *pending, std::size_t n) {
    encoding_ = encoding;
    refused_ = false;  // a limit reached already is found again after these bytes
    if (n == 0) {
        return 0;
    }
    if (raw_ == nullptr || borrowed_ || rawEnd_ - rawStart_ + n > rawCapacity_) {
        const std::size_t left = raw_ == nullptr ? 0 : rawEnd_ - rawStart_;
        // The inline block unless the bytes outgrow it (or already are in it).
        const bool inlined = left + n <= sizeof inline_ && raw_ != inline_;
        const std::size_t capacity = inlined ? sizeof inline_ : left + n;
        auto *grown = inlined ? inline_ : static_cast<unsigned char *>(_xmalloc(capacity));
        if (grown == nullptr) {
            return ENOMEM;
        }
        if (left > 0) {
            std::memcpy(grown + n, raw_ + rawStart_, left);
        }
        if (raw_ != nullptr && !borrowed_ && raw_ != inline_) {
            _xfree(raw_);
        }
        borrowed_ = false;
        raw_ = grown;
        rawCapacity_ = capacity;
        rawStart_ = 0;
        rawEnd_ = n + left;
    } else {
        std::memmove(raw_ + n, raw_ + rawStart_, rawEnd_ - rawStart_);
        rawEnd_ = rawEnd_ - rawStart_ + n;
        rawStart_ = 0;
    }
    std::memcpy(raw_, pending, n);
    return 0;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
void InputSource::refuse(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    (void)std::vsnprintf(fault_.message, sizeof fault_.message, format, arguments);
    va_end(arguments);
    fault_.status = EINVAL;
    faultAhead_ = true;
}

// ---- transcoding into UTF-8 ----

// UTF-16 units from p into UTF-8 at o, while a character fits; p moves
// past what was converted. Stops before a fault (refused), or where a
// surrogate pair needs more raw bytes.
char *InputSource::convertUtf16(const unsigned char *&p, const unsigned char *end, char *o,
                                const char *oEnd) {
    const bool little = encoding_ == Encoding::utf16le;
    const auto unit = [little](const unsigned char *at) {
        return little ? static_cast<std::uint32_t>(at[0] | (at[1] << 8))
                      : static_cast<std::uint32_t>((at[0] << 8) | at[1]);
    };
    // Units below 0x80, sixteen (SSE2) or four at a time: their low bytes, packed.
    const std::uint64_t notAscii = little ? 0xFF80FF80FF80FF80U : 0x80FF80FF80FF80FFU;
    const unsigned shift = little ? 0 : 8;
    while (end - p >= 2 && oEnd - o >= 4) {
#if defined(__SSE2__)
        if (little) {
            copyAsciiUnits<true>(p, end, o, oEnd);
        } else {
            copyAsciiUnits<false>(p, end, o, oEnd);
        }
        if (end - p < 2 || oEnd - o < 4) {
            break;
        }
#endif
        std::uint64_t w = 0;
        if (end - p >= 8 && (std::memcpy(&w, p, sizeof w), (w & notAscii) == 0)) {
            w >>= shift;
            o[0] = static_cast<char>(w & 0x7F);
            o[1] = static_cast<char>((w >> 16) & 0x7F);
            o[2] = static_cast<char>((w >> 32) & 0x7F);
            o[3] = static_cast<char>((w >> 48) & 0x7F);
            o += 4;
            p += 8;
            continue;
        }
        std::uint32_t code = unit(p);
        std::size_t width = 2;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end - p < 4) {
                break;  // the low half comes with the next raw bytes
            }
            const std::uint32_t low = unit(p + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                refuse("unpaired UTF-16 surrogate 0x%04X", code);
                break;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            width = 4;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            refuse("unpaired UTF-16 surrogate 0x%04X", code);
            break;
        }
        o = text::putUtf8(o, code);
        p += width;
    }
    return o;
}

// As many whole characters of the raw block as fit in capacity, as UTF-8;
// stops before a fault (faultAhead_), or where a character needs more raw bytes.
std::size_t InputSource::convert(char *out, std::size_t capacity) {
    if (raw_ == nullptr) {
        return 0;
    }
    const unsigned char *p = raw_ + rawStart_;
    const unsigned char *const end = raw_ + rawEnd_;
    char *o = out;
    char *const oEnd = out + capacity;
    switch (encoding_) {
        case Encoding::utf8: {
            const auto n = static_cast<std::size_t>(end - p) < capacity
                               ? static_cast<std::size_t>(end - p)
                               : capacity;
            std::memcpy(o, p, n);
            p += n;
            o += n;
            break;
        }
        case Encoding::ascii:
            while (p < end && o < oEnd) {
                if (*p >= 0x80) {
                    refuse("byte 0x%02X is not US-ASCII", static_cast<unsigned>(*p));
                    break;
                }
                *o++ = static_cast<char>(*p++);
            }
            break;
        case Encoding::latin1:
            while (p < end && oEnd - o >= 2) {
                o = text::putUtf8(o, *p++);
            }
            break;
        case Encoding::utf16le:
        case Encoding::utf16be:
            o = convertUtf16(p, end, o, oEnd);
            break;
    }
    rawStart_ = static_cast<std::size_t>(p - raw_);
    return static_cast<std::size_t>(o - out);
}

// ---- reading, as the window asks ----

int InputSource::read(char *out, std::size_t capacity, std::size_t *got) {
    *got = 0;
    if (spillStart_ < spillEnd_) {
        const std::size_t n =
            capacity < spillEnd_ - spillStart_ ? capacity : spillEnd_ - spillStart_;
        std::memcpy(out, spill_ + spillStart_, n);
        spillStart_ += n;
        *got = n;
        return 0;
    }
    if (refused_) {
        return kRefused;
    }
    if (headStart_ < headEnd_) {  // the first bytes of UTF-8 input
        const std::size_t n = capacity < headEnd_ - headStart_ ? capacity : headEnd_ - headStart_;
        std::memcpy(out, head_ + headStart_, n);
        headStart_ += n;
        *got = n;
        return 0;
    }
    // UTF-8 with no raw bytes held: straight into out.
    if (encoding_ == Encoding::utf8 && rawStart_ == rawEnd_ && !rawEnded_) {
        const int status = readRaw(out, capacity, got);
        rawEnded_ = status == 0 && *got == 0;
        if (status != 0 || *got > 0) {
            return status;
        }
    }
    // A room too small for a character: convert into the spill block.
    const bool spilling = capacity < sizeof spill_;
    for (;;) {
        if (!faultAhead_) {
            const std::size_t made =
                spilling ? convert(spill_, sizeof spill_) : convert(out, capacity);
            if (made > 0 && spilling) {
                spillStart_ = 0;
                spillEnd_ = made;
                return read(out, capacity, got);
            }
            if (made > 0) {
                *got = made;
                return 0;
            }
        }
        if (!faultAhead_ && rawEnded_) {
            if (limitFault_) {
                refuse("input longer than the limit of %zu bytes", limitTotal_);
                fault_.status = E2BIG;
            } else if (rawStart_ < rawEnd_) {
                refuse("UTF-16 input ends inside a character");
            } else {
                return 0;  // the end of the input
            }
        }
        if (faultAhead_) {
            refused_ = true;
            return kRefused;
        }
        const int status = fillRaw(rawEnd_ - rawStart_ + 4);
        if (status != 0) {
            return status;
        }
    }
}

}  // namespace zv
