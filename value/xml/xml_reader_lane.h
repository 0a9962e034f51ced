// The writer's own form read straight off the bytes: an item spelt exactly
// as the writer spells it (xml_vocabulary.h) is read without tokens, when
// the window holds it whole. Part of the reader (xml_reader.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "tree/number_text.h"
#include "tree/value_making.h"
#include "xml/xml_reader.h"

namespace zv::reading {

// In an item that holds its value: "</item>". In an array: an item
// spelt exactly as the writer spells it
// (xml_vocabulary.h), "<item key='K' instance='0'>" with nothing in K to
// decode, holding a number or string spelt so with nothing to decode and
// then "</item>", or "<array>" or "<array/></item>"; or "</array>" closing
// the array, and "</item>" after it. Anything else, or bytes the window
// does not hold whole, is declined with nothing used: the tokens read it
// (and report any fault).
// Called once, in the loop of read(): inlined there, where it is the hot path.
template <Build kBuild>
[[gnu::always_inline]] inline typename Reader<kBuild>::Lane Reader<kBuild>::asWritten() {
    const char *p = tokens_.ahead();
    const char *const end = tokens_.windowEnd();
    if (frames_.top().kind == Element::item) {
        if (frames_.top().value == nullptr || !spelt(p, end, kItemClose)) {
            return Lane::declined;
        }
        if (!closeItem(p)) {
            return Lane::failed;
        }
        tokens_.skip(p + sizeof kItemClose - 1);
        return Lane::read;
    }
    if (spelt(p, end, kArrayClose)) {
        if (!closeArray(p)) {
            return Lane::failed;
        }
        p += sizeof kArrayClose - 1;
        // Below an array is the item holding it, if any.
        if (!frames_.empty() && spelt(p, end, kItemClose)) {
            if (!closeItem(p)) {
                return Lane::failed;
            }
            p += sizeof kItemClose - 1;
        }
        tokens_.skip(p);
        return Lane::read;
    }
    if (!spelt(p, end, kItemOpen)) {
        return Lane::declined;
    }
    const char *const itemAt = p;
    const char *key = p + sizeof kItemOpen - 1;
    const char *keyEnd = findStop<kSingleQuotedStops>(key, end);
    p = keyEnd;
    const auto keyLength = static_cast<std::size_t>(keyEnd - key);
    // A key over the limit is declined too: the tokens report it.
    if (!spelt(p, end, kItemInstanceZero.bytes) || keyLength > limits_.text) {
        return Lane::declined;
    }
    // The tag's end is looked for with the value's start, in one spelling.
    p += sizeof kItemInstanceZero.bytes - 1;
    ZV_value *value = nullptr;
    ZV_event event{};  // events: the item's value
    const char *const valueAt = p + sizeof kItemTagEnd - 1;
    if (spelt(p, end, kItemNumeric.bytes)) {
        const char *text = p + sizeof kItemNumeric.bytes - 1;
        const char *textEnd = findStop<kContentStops>(text, end);
        const auto length = static_cast<std::size_t>(textEnd - text);
        if (!spelt(textEnd, end, kNumericItemClose.bytes) || !isNumberText(text, length) ||
            length > limits_.text) {
            return Lane::declined;
        }
        p = textEnd + sizeof kNumericItemClose.bytes - 1;
        if constexpr (kEvents) {
            event.kind = ZV_EVENT_NUMBER;
            event.text = text;
            event.textLength = length;
        } else {
            value = makeNumericFitted(text, length, &slab_);
        }
    } else if (spelt(p, end, kItemString.bytes)) {
        const char *label = p + sizeof kItemString.bytes - 1;
        const char *labelEnd = findStop<kDoubleQuotedStops>(label, end);
        if (!spelt(labelEnd, end, kLabelEnd)) {
            return Lane::declined;
        }
        const char *text = labelEnd + sizeof kLabelEnd - 1;
        const char *textEnd = findStop<kContentStops>(text, end);
        const auto length = static_cast<std::size_t>(textEnd - text);
        if (!spelt(textEnd, end, kStringItemClose.bytes) || length > INT32_MAX ||
            length > limits_.text || static_cast<std::size_t>(labelEnd - label) > limits_.text) {
            return Lane::declined;
        }
        p = textEnd + sizeof kStringItemClose.bytes - 1;
        if constexpr (kEvents) {
            event.kind = ZV_EVENT_STRING;
            event.label = label;
            event.labelLength = static_cast<std::size_t>(labelEnd - label);
            event.text = text;
            event.textLength = length;
        } else {
            value = makeStringFitted(label, static_cast<std::size_t>(labelEnd - label), text,
                                     length, &slab_);
        }
    } else if (spelt(p, end, kItemArray.bytes) && deeperAllowed(frames_.size() + 1)) {
        p += sizeof kItemArray.bytes - 1;
        if constexpr (kEvents) {
            if (!emitItem(key, keyLength, 0, itemAt)) {
                return Lane::failed;
            }
            if (!events_->pushKey(key, keyLength) ||
                !frames_.push(Frame{Element::item, 0, kHeld, nullptr, keyLength}) ||
                !frames_.push(Frame{Element::array, 0, kHeld, nullptr, 0})) {
                return tokens_.outOfMemory(), Lane::failed;
            }
            if (!emitPlain(ZV_EVENT_ARRAY_START, valueAt)) {
                return Lane::failed;
            }
            tokens_.skip(p);
            return Lane::read;
        }
        char *copy = makeItemKey(key, keyLength, &slab_);
        if (copy == nullptr) {
            return tokens_.outOfMemory(), Lane::failed;
        }
        if (!frames_.push(Frame{Element::item, 0, nullptr, copy, keyLength})) {
            releaseItemKey(copy);
            return tokens_.outOfMemory(), Lane::failed;
        }
        ZV_position itemWhere{};
        if (positions()) {
            itemWhere = locate(itemAt);
            if (!places_.push(itemWhere)) {
                return tokens_.outOfMemory(), Lane::failed;
            }
        }
        ZV_value *array = makeArray(&slab_);
        if (array == nullptr) {
            return tokens_.outOfMemory(), Lane::failed;
        }
        place(array);
        if (!frames_.push(Frame{Element::array, 0, array, nullptr, 0})) {
            return tokens_.outOfMemory(), Lane::failed;
        }
        if (positions() && !report(array, nullptr, laneValueAt(itemWhere, itemAt, valueAt))) {
            return Lane::failed;
        }
        tokens_.skip(p);
        return Lane::read;
    } else if (spelt(p, end, kItemEmptyArray.bytes) && deeperAllowed(frames_.size() + 1)) {
        p += sizeof kItemEmptyArray.bytes - 1;
        if constexpr (kEvents) {
            event.kind = ZV_EVENT_ARRAY_START;
        } else {
            value = makeArray(&slab_);
        }
    } else {
        return Lane::declined;
    }
    if constexpr (kEvents) {
        return laneItem(itemAt, key, keyLength, event, valueAt, p);
    }
    ZV_item *made = value != nullptr ? makeItem(key, keyLength, 0, value, &slab_) : nullptr;
    if (made == nullptr) {
        ZVDestroy(value);
        return tokens_.outOfMemory(), Lane::failed;
    }
    (void)ZV_addItem(frames_.top().value, made);  // an array: it cannot refuse
    if (positions()) {
        const ZV_position itemWhere = locate(itemAt);
        if (!report(value, nullptr, laneValueAt(itemWhere, itemAt, valueAt)) ||
            !report(value, made, itemWhere)) {
            return Lane::failed;
        }
    }
    tokens_.skip(p);
    return Lane::read;
}

// An item the lane read whole: its event, its value's (and the empty
// array's end), its end; then the bytes up to after are read. Where the
// input's bytes are the window's, the value is found from the item as
// laneValueAt() finds it, and without lines the end too (offsets only).
template <Build kBuild>
[[gnu::always_inline]] inline typename Reader<kBuild>::Lane Reader<kBuild>::laneItem(
    const char *itemAt, const char *key, std::size_t keyLength, ZV_event &value,
    const char *valueAt, const char *after) {
    const char *const closeAt = after - (sizeof kItemClose - 1);
    ZV_event opened{};  // the item's event
    opened.kind = ZV_EVENT_ITEM;
    opened.key = key;
    opened.keyLength = keyLength;
    locateEvent(opened, itemAt);
    // Read before the hook is called, which could (as far as the compiler
    // knows) change them.
    const bool counted = tokens_.bytesAreInput();
    const bool lines = limits_.lines;
    if (counted) {
        const auto tag = static_cast<std::uint32_t>(valueAt - itemAt);
        value.offset = opened.offset + tag;
        value.line = opened.line;
        value.column = lines ? opened.column + tag : 0;
    } else {
        locateEvent(value, valueAt);
    }
    if (!send(opened) || !send(value)) {
        return Lane::failed;
    }
    if (value.kind == ZV_EVENT_ARRAY_START) {
        ZV_event arrayEnd{};
        arrayEnd.kind = ZV_EVENT_ARRAY_END;
        arrayEnd.offset = value.offset;
        arrayEnd.line = value.line;
        arrayEnd.column = value.column;
        if (!send(arrayEnd)) {
            return Lane::failed;
        }
    }
    ZV_event close{};
    close.kind = ZV_EVENT_ITEM_END;
    if (counted && !lines) {
        close.offset = opened.offset + static_cast<std::size_t>(closeAt - itemAt);
    } else {
        locateEvent(close, closeAt);
    }
    if (!send(close)) {
        return Lane::failed;
    }
    tokens_.skip(after);
    return Lane::read;
}

// Where the value of an item the lane read begins: the writer's item tag
// holds no LF, so on its line, as many bytes on (where bytes are the
// input's; else counted).
template <Build kBuild>
[[gnu::always_inline]] inline ZV_position Reader<kBuild>::laneValueAt(const ZV_position &itemWhere,
                                                                      const char *itemAt,
                                                                      const char *valueAt) {
    if (!tokens_.bytesAreInput()) {
        return locate(valueAt);
    }
    // cppcheck-suppress unreadVariable ; read in the return below
    const auto tag = static_cast<std::uint32_t>(valueAt - itemAt);
    return ZV_position{itemWhere.offset + tag, itemWhere.line, itemWhere.column + tag};
}

// Whether the window holds spelling (without its zero byte) at p:
// compared a word at a time (the last word overlapping), so that the
// comparison is a few loads whatever the compiler makes of memcmp.
template <Build kBuild>
template <std::size_t N>
inline bool Reader<kBuild>::spelt(const char *p, const char *end, const char (&spelling)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end - p) < n) {
        return false;
    }
    if constexpr (n >= 8) {
        std::uint64_t differ = 0;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            differ |= word<std::uint64_t>(p + i) ^ word<std::uint64_t>(spelling + i);
        }
        if constexpr (n % 8 != 0) {
            differ |= word<std::uint64_t>(p + n - 8) ^ word<std::uint64_t>(spelling + n - 8);
        }
        return differ == 0;
    } else if constexpr (n >= 4) {
        return ((word<std::uint32_t>(p) ^ word<std::uint32_t>(spelling)) |
                (word<std::uint32_t>(p + n - 4) ^ word<std::uint32_t>(spelling + n - 4))) == 0;
    } else {
        return std::memcmp(p, spelling, n) == 0;
    }
}

template <Build kBuild>
template <typename Word>
inline Word Reader<kBuild>::word(const char *p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace zv::reading
