// The mapping between values and JSON, shared by the JSON writer and the
// JSON reader so that the two cannot drift: the shapes JSON's own values
// take as values (literals, array elements), the exact mapping's tags, what
// a JSON number and a JSON name are, and the occurrence numbering of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "value_making.h"
#include "xml_syntax.h"
#include "zelqavalue.h"

namespace zv::json {

// A JSON literal (true, false, null, and the empty array []) is a string
// with this label and the literal as its text.
inline constexpr std::string_view kLiteralLabel = ZV_JSON_LITERAL_LABEL;
inline constexpr std::string_view kLiterals[] = {"true", "false", "null", "[]"};

inline bool isLiteral(const ZV_stringData *string) {
    if (string->label[0] != kLiteralLabel[0] ||
        std::strcmp(string->label, kLiteralLabel.data()) != 0) {
        return false;
    }
    const std::string_view text(string->text, static_cast<std::size_t>(string->len));
    for (const std::string_view literal : kLiterals) {
        if (text == literal) {
            return true;
        }
    }
    return false;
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

// The length of the longest prefix at p that is a JSON number,
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? (0: none): of the bytes up
// to end when Bounded (the reader's), else of a zero-terminated text (the
// writer's: the terminator ends it, so the text's length is not needed).
template <bool Bounded>
inline std::size_t numberSpan(const char *p, const char *end) {
    const auto more = [&](const char *at) { return !Bounded || at != end; };
    const auto digit = [&](const char *at) {
        return more(at) && static_cast<unsigned char>(*at - '0') < 10;
    };
    const auto digits = [&](const char *at) {
        while (digit(at)) {
            ++at;
        }
        return at;
    };
    const char *at = more(p) && *p == '-' ? p + 1 : p;
    if (!digit(at)) {
        return 0;
    }
    at = *at == '0' ? at + 1 : digits(at);
    if (more(at) && *at == '.') {
        if (!digit(at + 1)) {
            return 0;
        }
        at = digits(at + 1);
    }
    if (more(at) && (*at == 'e' || *at == 'E')) {
        const char *e = at + 1;
        if (more(e) && (*e == '+' || *e == '-')) {
            ++e;
        }
        if (!digit(e)) {
            return 0;
        }
        at = digits(e);
    }
    return static_cast<std::size_t>(at - p);
}

inline std::size_t numberPrefix(const char *p, std::size_t length) {
    return numberSpan<true>(p, p + length);
}

inline bool isNumber(const char *p, std::size_t length) {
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
        const std::size_t sequence = xml::utf8SequenceLength(bytes, i, length);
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
// four and the last four, below that the bytes over the given filler.
inline std::uint64_t lastWord(const char *p, std::size_t length, std::uint64_t filler) {
    std::uint64_t w = 0;
    if (length >= 8) {
        std::memcpy(&w, p + length - 8, sizeof w);
        return w;
    }
    if (length >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, p + length - 4, sizeof high);
        return low | (std::uint64_t{high} << 32);
    }
    w = filler;
    for (std::size_t i = 0; i < length; ++i) {
        w = (w << 8) | static_cast<unsigned char>(p[i]);
    }
    return w;
}

// Whether length bytes at p go into a JSON string as they are: ASCII, no
// control byte, no quote, no backslash (so UTF-8, and nothing to escape).
// Eight bytes at a time, the last word overlapping the one before.
inline bool isPlainAscii(const char *p, std::size_t length) {
    constexpr std::uint64_t kOnes = 0x0101010101010101U;
    constexpr std::uint64_t kHighs = 0x8080808080808080U;
    // A byte below 0x20, a zero byte of quote or backslash, a high bit.
    const auto plain = [](std::uint64_t w) {
        const std::uint64_t quote = w ^ (kOnes * std::uint64_t{'"'});
        const std::uint64_t backslash = w ^ (kOnes * std::uint64_t{'\\'});
        const std::uint64_t found = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                                    ((backslash - kOnes) & ~backslash) | w;
        return (found & kHighs) == 0;
    };
    for (std::size_t i = 0; i + 8 < length; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, sizeof w);
        if (!plain(w)) {
            return false;
        }
    }
    return plain(lastWord(p, length, kOnes * 'a'));
}

// Whether a label is the default one, "<glo_lang>:<glo_encoding>".
class DefaultLabel {
public:
    DefaultLabel()
        : langLength_(std::strlen(glo_lang)), encodingLength_(std::strlen(glo_encoding)) {}
    [[nodiscard]] bool is(const char *label) const {
        return label[0] == glo_lang[0] && std::memcmp(label, glo_lang, langLength_) == 0 &&
               label[langLength_] == ':' &&
               std::memcmp(label + langLength_ + 1, glo_encoding, encodingLength_ + 1) == 0;
    }

private:
    std::size_t langLength_;
    std::size_t encodingLength_;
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
        if (size_ == capacity_ && !grow(entries_, capacity_, size_ + 1)) {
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

    // Room for `wanted` entries of T at block (capacity in entries).
    template <typename T>
    static bool grow(T *&block, std::size_t &capacity, std::size_t wanted) {
        if (wanted <= capacity) {
            return true;
        }
        std::size_t grown = capacity == 0 ? 64 : capacity;
        while (grown < wanted) {
            if (grown > SIZE_MAX / 2 / sizeof(T)) {
                return false;
            }
            grown *= 2;
        }
        void *moved =
            block == nullptr ? _xmalloc(grown * sizeof(T)) : _xrealloc(block, grown * sizeof(T));
        if (moved == nullptr) {
            return false;
        }
        block = static_cast<T *>(moved);
        capacity = grown;
        return true;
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
        if (!grow(slots_, slotCapacity_, slots)) {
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
        if (n > UINT32_MAX || !grow(scratch_, scratchCapacity_, 2 * n) ||
            !grow(histogram_, histogramCapacity_, kBuckets + 1)) {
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
