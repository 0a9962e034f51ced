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
#include "zelqavalue.h"

namespace zv::json {

// A JSON literal (true, false, null, and the empty array []) is a string
// with this label and the literal as its text.
inline constexpr std::string_view kLiteralLabel = ZV_JSON_LITERAL_LABEL;
inline constexpr std::string_view kLiterals[] = {"true", "false", "null", "[]"};

inline bool isLiteral(const ZV_stringData *string) {
    if (std::strcmp(string->label, kLiteralLabel.data()) != 0) {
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

// Whether length bytes at p are a JSON number:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. numberPrefix is the
// length of the longest prefix at p that is one (0: none), as the reader
// needs it.
inline std::size_t numberPrefix(const char *p, std::size_t length) {
    const auto digits = [&](std::size_t i) {
        while (i < length && p[i] >= '0' && p[i] <= '9') {
            ++i;
        }
        return i;
    };
    std::size_t i = length > 0 && p[0] == '-' ? 1 : 0;
    if (i == length || p[i] < '0' || p[i] > '9') {
        return 0;
    }
    i = p[i] == '0' ? i + 1 : digits(i);
    if (i < length && p[i] == '.') {
        const std::size_t fraction = digits(i + 1);
        if (fraction == i + 1) {
            return 0;
        }
        i = fraction;
    }
    if (i < length && (p[i] == 'e' || p[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < length && (p[e] == '+' || p[e] == '-')) {
            ++e;
        }
        const std::size_t exponent = digits(e);
        if (exponent == e) {
            return 0;
        }
        i = exponent;
    }
    return i;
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
            return i;
        }
        if (length - i <= extra || bytes[i + 1] < low || bytes[i + 1] > high) {
            return i;
        }
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return i;
            }
        }
        i += extra + 1;
    }
    return length;
}

inline bool isUtf8(const char *p, std::size_t length) {
    return firstNonUtf8Byte(p, length) == length;
}

// Whether a label is the default one, "<glo_lang>:<glo_encoding>".
class DefaultLabel {
public:
    DefaultLabel() : langLength_(std::strlen(glo_lang)) {}
    [[nodiscard]] bool is(const char *label) const {
        return std::strncmp(label, glo_lang, langLength_) == 0 && label[langLength_] == ':' &&
               std::strcmp(label + langLength_ + 1, glo_encoding) == 0;
    }

private:
    std::size_t langLength_;
};

// Counts the names of one array: for each item, how many earlier items of
// the array have its key. A JSON object's duplicate names are numbered so
// (the reader gives each item that count as its instance; the writer shows
// an array as an object only when its instances are those counts). Small
// arrays compare keys with each other; larger ones go through a hash table
// that stays in the cache; the largest sort their keys' hashes (a radix
// sort, sequential passes where a table that size would miss the cache at
// every key) and compare keys only within runs of equal hashes.
class NameCounter {
public:
    NameCounter() = default;
    NameCounter(const NameCounter &) = delete;
    NameCounter &operator=(const NameCounter &) = delete;
    ~NameCounter() { release(); }

    // Calls visit(item, occurrence) for the count items from first, in
    // their order, until it returns false. False when a block is refused
    // (before any visit).
    template <typename Item, typename Visit>
    bool count(Item *first, std::size_t count, Visit &&visit) {
        if (count <= kSmall) {
            const char *keys[kSmall];
            std::size_t i = 0;
            for (Item *item = first; item != nullptr; item = item->next, ++i) {
                std::int32_t earlier = 0;
                for (std::size_t k = 0; k < i; ++k) {
                    earlier += std::strcmp(keys[k], item->key) == 0 ? 1 : 0;
                }
                keys[i] = item->key;
                if (!visit(item, earlier)) {
                    break;
                }
            }
            return true;
        }
        if (count <= kTableItems) {
            return countInTable(first, count, visit);
        }
        return countSorted(first, count, visit);
    }

private:
    static constexpr std::size_t kSmall = 8;
    static constexpr std::size_t kTableItems = 16384;

    static std::uint64_t hashOf(const char *key) {
        std::uint64_t hash = 1469598103934665603U;
        for (; *key != '\0'; ++key) {
            hash = (hash ^ static_cast<unsigned char>(*key)) * 1099511628211U;
        }
        return hash ^ (hash >> 29);
    }

    struct Slot {
        const char *key;
        std::uint32_t check;
        std::uint32_t count;
    };

    template <typename Item, typename Visit>
    bool countInTable(Item *first, std::size_t count, Visit &&visit) {
        std::size_t capacity = 64;
        while (capacity < 2 * count) {
            capacity *= 2;
        }
        if (!reserveSlots(capacity)) {
            return false;
        }
        const std::size_t mask = capacity - 1;
        std::memset(slots_, 0, capacity * sizeof(Slot));
        for (Item *item = first; item != nullptr; item = item->next) {
            const std::uint64_t hash = hashOf(item->key);
            const auto check = static_cast<std::uint32_t>(hash >> 32) | 1U;
            std::int32_t earlier = 0;
            for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
                Slot &slot = slots_[i];
                if (slot.key == nullptr) {
                    slot = Slot{item->key, check, 1};
                    break;
                }
                if (slot.check == check && std::strcmp(slot.key, item->key) == 0) {
                    earlier = static_cast<std::int32_t>(slot.count++);
                    break;
                }
            }
            if (!visit(item, earlier)) {
                break;
            }
        }
        return true;
    }

    bool reserveSlots(std::size_t capacity) {
        if (capacity <= slotCapacity_) {
            return true;
        }
        void *grown = _xmalloc(capacity * sizeof(Slot));
        if (grown == nullptr) {
            return false;
        }
        if (slots_ != nullptr) {
            _xfree(slots_);
        }
        slots_ = static_cast<Slot *>(grown);
        slotCapacity_ = capacity;
        return true;
    }

    struct Entry {
        std::uint32_t hash;
        std::uint32_t index;
    };

    template <typename Item, typename Visit>
    bool countSorted(Item *first, std::size_t count, Visit &&visit) {
        if (count > UINT32_MAX || count > SIZE_MAX / (2 * sizeof(Entry) + sizeof(void *) + 4)) {
            return false;
        }
        auto *entries = static_cast<Entry *>(_xmalloc(2 * count * sizeof(Entry)));
        auto **items = static_cast<Item **>(_xmalloc(count * sizeof(void *)));
        auto *counts = static_cast<std::uint32_t *>(_xmalloc(count * sizeof(std::uint32_t)));
        const auto done = [&](bool result) {
            _xfree(entries);
            _xfree(items);
            _xfree(counts);
            return result;
        };
        if (entries == nullptr || items == nullptr || counts == nullptr) {
            for (void *block : {static_cast<void *>(entries), static_cast<void *>(items),
                                static_cast<void *>(counts)}) {
                if (block != nullptr) {
                    _xfree(block);
                }
            }
            return false;
        }
        std::uint32_t n = 0;
        for (Item *item = first; item != nullptr; item = item->next, ++n) {
            entries[n] = Entry{static_cast<std::uint32_t>(hashOf(item->key)), n};
            items[n] = item;
        }
        // Two stable passes of 16 bits: equal hashes end up together, in
        // the items' order.
        Entry *from = entries;
        Entry *to = entries + count;
        for (unsigned shift = 0; shift < 32; shift += 16) {
            static thread_local std::uint32_t histogram[65537];
            std::memset(histogram, 0, sizeof histogram);
            for (std::uint32_t i = 0; i < n; ++i) {
                ++histogram[((from[i].hash >> shift) & 0xFFFF) + 1];
            }
            for (std::size_t b = 1; b <= 65536; ++b) {
                histogram[b] += histogram[b - 1];
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                to[histogram[(from[i].hash >> shift) & 0xFFFF]++] = from[i];
            }
            Entry *swap = from;
            from = to;
            to = swap;
        }
        std::memset(counts, 0, count * sizeof(std::uint32_t));
        for (std::uint32_t i = 0; i < n;) {
            std::uint32_t end = i + 1;
            while (end < n && from[end].hash == from[i].hash) {
                ++end;
            }
            // Within a run, each item's count is that of the last earlier
            // one with its key, plus one.
            for (std::uint32_t j = i + 1; j < end; ++j) {
                const char *key = items[from[j].index]->key;
                for (std::uint32_t k = j; k-- > i;) {
                    if (std::strcmp(items[from[k].index]->key, key) == 0) {
                        counts[from[j].index] = counts[from[k].index] + 1;
                        break;
                    }
                }
            }
            i = end;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!visit(items[i], static_cast<std::int32_t>(counts[i]))) {
                break;
            }
        }
        return done(true);
    }

    void release() {
        if (slots_ != nullptr) {
            _xfree(slots_);
            slots_ = nullptr;
        }
    }

    Slot *slots_ = nullptr;
    std::size_t slotCapacity_ = 0;
};

}  // namespace zv::json
