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

// Counts the names of one array as its items come: how many earlier items
// had each name. A JSON object's duplicate names are numbered so (the
// reader gives each item that count as its instance; the writer shows an
// array as an object only when its instances are those counts). Small
// arrays compare keys with each other; larger ones go through a table from
// the hooks that is kept, cleared, for the next array.
class NameCounter {
public:
    NameCounter() = default;
    NameCounter(const NameCounter &) = delete;
    NameCounter &operator=(const NameCounter &) = delete;
    ~NameCounter() {
        if (slots_ != nullptr) {
            _xfree(slots_);
        }
    }

    // Starts counting an array of `items` items; false when its table is
    // refused.
    bool start(std::size_t items) {
        small_ = items <= kSmall;
        count_ = 0;
        if (small_) {
            return true;
        }
        std::size_t capacity = 64;
        while (capacity < 2 * items) {
            capacity *= 2;
        }
        if (capacity > capacity_) {
            void *grown = _xmalloc(capacity * sizeof(Slot));
            if (grown == nullptr) {
                return false;
            }
            if (slots_ != nullptr) {
                _xfree(slots_);
            }
            slots_ = static_cast<Slot *>(grown);
            capacity_ = capacity;
        }
        mask_ = capacity - 1;
        std::memset(slots_, 0, capacity * sizeof(Slot));
        return true;
    }

    // How many earlier items of the array have key (zero-terminated).
    std::int32_t next(const char *key) {
        if (small_) {
            std::int32_t earlier = 0;
            for (std::size_t i = 0; i < count_; ++i) {
                earlier += std::strcmp(keys_[i], key) == 0 ? 1 : 0;
            }
            keys_[count_++] = key;
            return earlier;
        }
        std::uint64_t hash = 1469598103934665603U;
        for (const char *p = key; *p != '\0'; ++p) {
            hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211U;
        }
        const auto check = static_cast<std::uint32_t>(hash >> 32) | 1U;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
            Slot &slot = slots_[i];
            if (slot.key == nullptr) {
                slot = Slot{key, check, 1};
                return 0;
            }
            if (slot.check == check && std::strcmp(slot.key, key) == 0) {
                return static_cast<std::int32_t>(slot.count++);
            }
        }
    }

private:
    static constexpr std::size_t kSmall = 8;
    struct Slot {
        const char *key;
        std::uint32_t check;
        std::uint32_t count;
    };
    bool small_ = true;
    std::size_t count_ = 0;
    const char *keys_[kSmall] = {};
    Slot *slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t mask_ = 0;
};

}  // namespace zv::json
