// The mapping between values and JSON, shared by the JSON writer and the
// JSON reader so that the two cannot drift: the shapes JSON's own values
// take as values (literals, array elements), the exact mapping's tags, what
// a JSON number and a JSON name are, and the occurrence numbering of names.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tree/hook_stack.h"
#include "tree/text_characters.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

namespace zv::json {

// A JSON literal (true, false, null, and the empty array []) is a string
// with this label and the literal as its text.
inline constexpr std::string_view kLiteralLabel = ZV_JSON_LITERAL_LABEL;

inline bool isLiteral(const ZV_stringData *string) {
    if (string->label[0] != kLiteralLabel[0] ||
        std::strcmp(string->label, kLiteralLabel.data()) != 0) {
        return false;
    }
    // Told apart by length: "[]"; "true", "null"; "false".
    const char *text = string->text;
    switch (string->len) {
        case 2:
            return text[0] == '[' && text[1] == ']';
        case 4:
            return std::memcmp(text, "true", 4) == 0 || std::memcmp(text, "null", 4) == 0;
        case 5:
            return std::memcmp(text, "false", 5) == 0;
        default:
            return false;
    }
}

// The exact mapping's tags: an object whose first name is one of these is
// read (exactly) as the value it stands for, not as an array.
inline constexpr std::string_view kNumberTag = "$number";  // {"$number": "nan"}
inline constexpr std::string_view kStringTag = "$string";  // {"$string": T, "$label": L}
inline constexpr std::string_view kLabelName = "$label";
inline constexpr std::string_view kBytesTag = "$bytes";  // {"$bytes": "ff00"}
inline constexpr std::string_view kItemsTag = "$items";  // {"$items": [[K, V], [K, I, V]]}

enum class Tag : std::uint8_t { none, number, string, bytes, items };

inline Tag tagNamed(const char *name, std::size_t length) {
    const std::string_view given(name, length);
    if (given.empty() || given[0] != '$') {
        return Tag::none;
    }
    return given == kNumberTag   ? Tag::number
           : given == kStringTag ? Tag::string
           : given == kBytesTag  ? Tag::bytes
           : given == kItemsTag  ? Tag::items
                                 : Tag::none;
}

// Eight bytes at p as one word, the byte at p lowest.
[[gnu::always_inline]] inline std::uint64_t wordAt(const char *p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w;
}

inline constexpr std::uint64_t kByteOnes = 0x0101010101010101U;
inline constexpr std::uint64_t kByteHighs = 0x8080808080808080U;

// The high bit of each byte of w that is not an ASCII digit.
[[gnu::always_inline]] inline std::uint64_t nonDigits(std::uint64_t w) {
    const std::uint64_t t = w ^ (kByteOnes * '0');  // digits become 0 to 9
    return (((t | kByteHighs) - kByteOnes * 10) | t) & kByteHighs;
}

// The first byte from at on, before end, that is not a digit (end when
// there is none); the bytes from begin (at or before at) on may be read.
// Eight bytes a step, the last step's word ending at end.
[[gnu::always_inline]] inline const char *skipDigits(const char *begin, const char *at,
                                                     const char *end) {
    while (end - at >= 8) {
        const std::uint64_t found = nonDigits(wordAt(at));
        if (found != 0) {
            return at + std::countr_zero(found) / 8;
        }
        at += 8;
    }
    if (at == end) {
        return at;
    }
    if (end - begin >= 8) {
        const auto before = static_cast<unsigned>(8 - (end - at));  // bytes of the word before at
        const std::uint64_t found = nonDigits(wordAt(end - 8)) >> (8 * before);
        return found != 0 ? at + std::countr_zero(found) / 8 : end;
    }
    while (at != end && static_cast<unsigned char>(*at - '0') < 10) {
        ++at;
    }
    return at;
}

// The length of the longest prefix of the bytes from p to end that is a
// JSON number, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? (0: none).
[[gnu::always_inline]] inline std::size_t numberSpan(const char *p, const char *end) {
    const auto digit = [&](const char *at) {
        return at != end && static_cast<unsigned char>(*at - '0') < 10;
    };
    const char *at = p != end && *p == '-' ? p + 1 : p;
    if (!digit(at)) {
        return 0;
    }
    at = *at == '0' ? at + 1 : skipDigits(p, at + 1, end);
    if (at != end && *at == '.') {
        if (!digit(at + 1)) {
            return 0;
        }
        at = skipDigits(p, at + 2, end);
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        const char *e = at + 1;
        if (e != end && (*e == '+' || *e == '-')) {
            ++e;
        }
        if (!digit(e)) {
            return 0;
        }
        at = skipDigits(p, e + 1, end);
    }
    return static_cast<std::size_t>(at - p);
}

[[gnu::always_inline]] inline std::size_t numberPrefix(const char *p, std::size_t length) {
    return numberSpan(p, p + length);
}

// Where the bytes of a text of 1 to 16 bytes that are not digits are: bit
// i for byte i.
[[gnu::always_inline]] inline unsigned nonDigitPositions(const char *p, std::size_t length) {
    // The high bits of the eight bytes, as the eight low bits.
    const auto packed = [](std::uint64_t found) {
        return static_cast<unsigned>(((found >> 7) * 0x0102040810204080U) >> 56);
    };
    if (length >= 8) {
        return packed(nonDigits(wordAt(p))) | packed(nonDigits(wordAt(p + length - 8)))
                                                  << (length - 8);
    }
    const auto byte = [&](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    };
    std::uint64_t w = 0;
    if (length >= 4) {
        // The first four and the last four, overlapping (bytes one by one:
        // the compiler joins them into loads).
        w = byte(0) | byte(1) | byte(2) | byte(3) | byte(length - 4) | byte(length - 3) |
            byte(length - 2) | byte(length - 1);
    } else {
        w = byte(0) | byte(length / 2) | byte(length - 1);
    }
    return packed(nonDigits(w)) & ((1U << length) - 1);
}

// Whether the length bytes at p are one JSON number. The usual texts
// (digits, with a minus and a point among them; at most 16 bytes) are
// accepted from where their other bytes are; the rest go through the
// grammar (numberSpan).
[[gnu::always_inline]] inline bool isNumber(const char *p, std::size_t length) {
    if (length - 1 < 16) {
        const std::size_t sign = p[0] == '-' ? 1 : 0;
        const unsigned others = nonDigitPositions(p, length) & ~unsigned(sign);
        if (sign < length && (others >> sign & 1U) == 0) {  // a digit after the sign
            const bool zero = p[sign] == '0';
            if (others == 0 && (!zero || length == sign + 1)) {
                return true;
            }
            if ((others & (others - 1)) == 0 && others != 0) {
                const auto point = static_cast<std::size_t>(std::countr_zero(others));
                if (p[point] == '.' && point + 1 < length && (!zero || point == sign + 1)) {
                    return true;
                }
            }
        }
    }
    return length > 0 && numberPrefix(p, length) == length;
}

// The offset of the first byte at p that is not part of well-formed UTF-8
// (no overlong form, no surrogate, nothing above U+10FFFF), or length.
inline std::size_t firstNonUtf8Byte(const char *p, std::size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(p);
    std::size_t i = 0;
    while (i < length) {
        for (std::uint64_t w = 0; length - i >= 8; i += 8) {
            std::memcpy(&w, bytes + i, sizeof w);
            if ((w & 0x8080808080808080U) != 0) {
                break;
            }
        }
        if (i == length) {
            break;
        }
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t sequence = text::utf8SequenceLength(bytes, i, length);
        if (sequence == 0) {
            return i;
        }
        i += sequence;
    }
    return length;
}

inline bool isUtf8(const char *p, std::size_t length) {
    return firstNonUtf8Byte(p, length) == length;
}

// Up to eight bytes at p as one word, for tests and hashes that go a word
// at a time: for length >= 8 the last eight bytes, for 4 to 7 the first
// four and the last four, below that the first, middle and last bytes over
// the given filler (every byte for fewer than four). Texts of one length
// that differ make different words.
[[gnu::always_inline]] inline std::uint64_t lastWord(const char *p, std::size_t length,
                                                     std::uint64_t filler) {
    if (length >= 8) {
        return wordAt(p + length - 8);
    }
    if (length >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, p + length - 4, sizeof high);
        return low | (std::uint64_t{high} << 32);
    }
    if (length == 0) {
        return filler;
    }
    const auto byte = [&](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])};
    };
    return (filler & ~std::uint64_t{0xFFFFFF}) | byte(0) | byte(length / 2) << 8 |
           byte(length - 1) << 16;
}

// The high bit of each byte of w that a JSON string cannot hold as it is:
// a byte below 0x20, a quote, a backslash, or one not ASCII.
[[gnu::always_inline]] inline std::uint64_t unplainBytes(std::uint64_t w) {
    const std::uint64_t quote = w ^ (kByteOnes * std::uint64_t{'"'});
    const std::uint64_t backslash = w ^ (kByteOnes * std::uint64_t{'\\'});
    return (((w - kByteOnes * 0x20) & ~w) | ((quote - kByteOnes) & ~quote) |
            ((backslash - kByteOnes) & ~backslash) | w) &
           kByteHighs;
}

// Whether length bytes at p go into a JSON string as they are: ASCII, no
// control byte, no quote, no backslash (so UTF-8, and nothing to escape).
// Eight bytes at a time, the last word overlapping the one before.
[[gnu::always_inline]] inline bool isPlainAscii(const char *p, std::size_t length) {
    for (std::size_t i = 0; i + 8 < length; i += 8) {
        if (unplainBytes(wordAt(p + i)) != 0) {
            return false;
        }
    }
    return unplainBytes(lastWord(p, length, kByteOnes * 'a')) == 0;
}

// A key read once for the writer: whether it goes into a JSON string as it
// is (isPlainAscii), and its 64-bit hash for DistinctHashes (equal keys,
// equal hashes; keys of up to eight bytes and one length never share one).
struct KeyScan {
    std::uint64_t hash;
    bool plain;
};

[[gnu::always_inline]] inline KeyScan scanKey(const char *p, std::size_t length) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15U;
    std::uint64_t hash = (length + 1) * kMultiplier;
    std::uint64_t unplain = 0;
    for (std::size_t i = 0; i + 8 < length; i += 8) {
        const std::uint64_t w = wordAt(p + i);
        unplain |= unplainBytes(w);
        hash = (hash ^ w) * kMultiplier;
        hash ^= hash >> 29;
    }
    const std::uint64_t w = lastWord(p, length, kByteOnes * 'a');
    unplain |= unplainBytes(w);
    hash = (hash ^ w) * kMultiplier;
    return KeyScan{hash ^ (hash >> 32), unplain == 0};
}

// Whether a label is the default one, "<glo_lang>:<glo_encoding>".
class DefaultLabel {
public:
    DefaultLabel()
        : langLength_(std::strlen(glo_lang)), encodingLength_(std::strlen(glo_encoding)) {
        if (langLength_ + encodingLength_ + 2 <= sizeof joined_) {
            std::memcpy(joined_, glo_lang, langLength_);
            joined_[langLength_] = ':';
            std::memcpy(joined_ + langLength_ + 1, glo_encoding, encodingLength_ + 1);
            literal_ = kLiteralLabel == joined_;
        } else {
            literal_ = langLength_ + encodingLength_ + 1 == kLiteralLabel.size() &&
                       kLiteralLabel.starts_with(glo_lang) && kLiteralLabel.ends_with(glo_encoding);
        }
    }
    [[gnu::always_inline]] [[nodiscard]] bool is(const char *label) const {
        if (joined_[0] != '\0') {
            return label[0] == joined_[0] && std::strcmp(label, joined_) == 0;
        }
        return label[0] == glo_lang[0] && std::strncmp(label, glo_lang, langLength_) == 0 &&
               label[langLength_] == ':' && std::strcmp(label + langLength_ + 1, glo_encoding) == 0;
    }
    // Whether the default label is the literals' (so that a string with it
    // may be a literal).
    [[nodiscard]] bool isLiteralLabel() const { return literal_; }

private:
    std::size_t langLength_;
    std::size_t encodingLength_;
    char joined_[64] = {};
    bool literal_ = false;
};

// The names of the open arrays, for the occurrence numbering: for each
// item, how many earlier items of its array have its key. A JSON object's
// duplicate names are numbered so (the reader gives each item that count
// as its instance; the writer shows an array as an object only when its
// instances are those counts). Items are logged with their key's hash as
// they are read or written (the key is in the cache then), the log of an
// inner array above its outer one's; when an array ends, its part of the
// log is counted and dropped. Small arrays compare keys with each other;
// larger ones go through a hash table that stays in the cache; the largest
// sort their hashes (a radix sort: sequential passes, where a table that
// size would miss the cache at every key) and compare keys only within
// runs of equal hashes.
template <typename Item>
class NameLog {
public:
    NameLog() = default;
    NameLog(const NameLog &) = delete;
    NameLog &operator=(const NameLog &) = delete;
    ~NameLog() {
        for (void *block : {static_cast<void *>(entries_), static_cast<void *>(slots_),
                            static_cast<void *>(scratch_), static_cast<void *>(histogram_)}) {
            if (block != nullptr) {
                _xfree(block);
            }
        }
    }

    [[nodiscard]] std::size_t size() const { return size_; }

    // Logs an item (its key keyLength bytes long, when known); false when
    // the log cannot grow.
    bool push(Item *item) { return push(item, std::strlen(item->key)); }
    bool push(Item *item, std::size_t keyLength) {
        if (size_ == capacity_ && !growBlock(entries_, capacity_, size_ + 1)) {
            return false;
        }
        entries_[size_++] = Entry{item, hashOf(item->key, keyLength), item->instance};
        return true;
    }

    // Counts the items logged from `from` on and calls visit(item,
    // occurrence) for each whose instance (when it was logged) is not its
    // occurrence, in their order, until visit returns false; then drops
    // them. The others are not looked at again (a large array's items are
    // far apart in memory). False when a block is refused (before any
    // visit; the items are dropped too).
    template <typename Visit>
    bool count(std::size_t from, Visit &&visit) {
        const std::size_t n = size_ - from;
        bool counted = true;
        if (n <= kSmall) {
            countSmall(entries_ + from, n, visit);
        } else if (n <= kTableItems) {
            counted = countInTable(entries_ + from, n, visit);
        } else {
            counted = countSorted(entries_ + from, n, visit);
        }
        size_ = from;
        return counted;
    }

private:
    static constexpr std::size_t kSmall = 8;
    static constexpr std::size_t kTableItems = 16384;

    struct Entry {
        Item *item;
        std::uint32_t hash;
        std::int32_t instance;  // the item's when logged
    };
    struct Slot {
        const char *key;
        std::uint32_t check;
        std::uint32_t count;
    };

    // Eight bytes a step, multiplied and folded, the last word (lastWord)
    // overlapping the one before.
    static std::uint32_t hashOf(const char *key, std::size_t length) {
        constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15U;
        std::uint64_t hash = (length + 1) * kMultiplier;
        for (std::size_t i = 0; i + 8 < length; i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, key + i, sizeof w);
            hash = (hash ^ w) * kMultiplier;
            hash ^= hash >> 29;
        }
        hash = (hash ^ lastWord(key, length, 0)) * kMultiplier;
        return static_cast<std::uint32_t>(hash >> 32);
    }

    template <typename Visit>
    static void countSmall(const Entry *entries, std::size_t n, Visit &visit) {
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t earlier = 0;
            for (std::size_t k = 0; k < i; ++k) {
                earlier += entries[k].hash == entries[i].hash &&
                                   std::strcmp(entries[k].item->key, entries[i].item->key) == 0
                               ? 1
                               : 0;
            }
            if (earlier != entries[i].instance && !visit(entries[i].item, earlier)) {
                return;
            }
        }
    }

    template <typename Visit>
    bool countInTable(const Entry *entries, std::size_t n, Visit &visit) {
        std::size_t slots = 64;
        while (slots < 2 * n) {
            slots *= 2;
        }
        if (!growBlock(slots_, slotCapacity_, slots)) {
            return false;
        }
        const std::size_t mask = slots - 1;
        std::memset(slots_, 0, slots * sizeof(Slot));
        for (std::size_t e = 0; e < n; ++e) {
            const char *key = entries[e].item->key;
            const std::uint32_t hash = entries[e].hash;
            std::int32_t earlier = 0;
            for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
                Slot &slot = slots_[i];
                if (slot.key == nullptr) {
                    slot = Slot{key, hash, 1};
                    break;
                }
                if (slot.check == hash && std::strcmp(slot.key, key) == 0) {
                    earlier = static_cast<std::int32_t>(slot.count++);
                    break;
                }
            }
            if (earlier != entries[e].instance && !visit(entries[e].item, earlier)) {
                break;
            }
        }
        return true;
    }

    struct Sorted {
        std::uint32_t hash;
        std::uint32_t index;
    };

    template <typename Visit>
    bool countSorted(const Entry *entries, std::size_t n, Visit &visit) {
        if (n > UINT32_MAX || !growBlock(scratch_, scratchCapacity_, 2 * n) ||
            !growBlock(histogram_, histogramCapacity_, kBuckets + 1)) {
            return false;
        }
        const auto total = static_cast<std::uint32_t>(n);
        for (std::uint32_t i = 0; i < total; ++i) {
            scratch_[i] = Sorted{entries[i].hash, i};
        }
        // Three stable passes of 11 bits (a histogram that stays in the
        // first-level cache, writes into few streams): equal hashes end up
        // together, in the items' order.
        Sorted *from = scratch_;
        Sorted *to = scratch_ + n;
        for (unsigned shift = 0; shift < 32; shift += kDigitBits) {
            std::uint32_t *histogram = histogram_;
            std::memset(histogram, 0, (kBuckets + 1) * sizeof(std::uint32_t));
            for (std::uint32_t i = 0; i < total; ++i) {
                ++histogram[((from[i].hash >> shift) & (kBuckets - 1)) + 1];
            }
            for (std::size_t b = 1; b <= kBuckets; ++b) {
                histogram[b] += histogram[b - 1];
            }
            for (std::uint32_t i = 0; i < total; ++i) {
                to[histogram[(from[i].hash >> shift) & (kBuckets - 1)]++] = from[i];
            }
            Sorted *swap = from;
            from = to;
            to = swap;
        }
        // Each item's total, by its index, in the half of the scratch block
        // the sort has done with.
        auto *counts = reinterpret_cast<std::uint32_t *>(to);
        std::memset(counts, 0, n * sizeof(std::uint32_t));
        for (std::uint32_t i = 0; i < total;) {
            std::uint32_t end = i + 1;
            while (end < total && from[end].hash == from[i].hash) {
                ++end;
            }
            // Within a run, each item's total is that of the last earlier
            // one with its key, plus one.
            for (std::uint32_t j = i + 1; j < end; ++j) {
                const Entry &entry = entries[from[j].index];
                for (std::uint32_t k = j; k-- > i;) {
                    const Entry &earlier = entries[from[k].index];
                    if (earlier.hash == entry.hash &&
                        std::strcmp(earlier.item->key, entry.item->key) == 0) {
                        counts[from[j].index] = counts[from[k].index] + 1;
                        break;
                    }
                }
            }
            i = end;
        }
        for (std::uint32_t i = 0; i < total; ++i) {
            const auto occurrence = static_cast<std::int32_t>(counts[i]);
            if (occurrence != entries[i].instance && !visit(entries[i].item, occurrence)) {
                break;
            }
        }
        return true;
    }

    Entry *entries_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    Slot *slots_ = nullptr;
    std::size_t slotCapacity_ = 0;
    Sorted *scratch_ = nullptr;
    std::size_t scratchCapacity_ = 0;
    static constexpr unsigned kDigitBits = 11;
    static constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    std::uint32_t *histogram_ = nullptr;
    std::size_t histogramCapacity_ = 0;
};

}  // namespace zv::json
