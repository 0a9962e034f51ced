// The blocks of values: made, filled and released here, and nowhere else;
// and the creation notice, handed on in one place.
#include "value_making.h"

#include "array_index.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zv {

const char *glo_encoding = "utf-8";
const char *glo_lang = "en_EN";

void *(*_xmalloc)(std::size_t) = std::malloc;
void *(*_xrealloc)(void *, std::size_t) = std::realloc;
void (*_xfree)(void *) = std::free;

ZV_noticeHook glo_noticeHook = ZV_printNotice;
void *glo_noticeContext = nullptr;

namespace {

// Text buffer size of a numeric value from a constructor, unless its text
// needs more.
constexpr std::size_t kNumericBufferSize = 128;

// What the library makes on its own is fitted: a numeric value or a
// string in one block with its payload ([ZV_value][text] or
// [ZV_value][ZV_stringData][label][text]), an item in one with its key
// ([ZV_item][key]). The public constructors make the separate blocks their
// documentation lists. A fitted record says so in a word its struct leaves
// as padding, and its payload pointer points just past it: release
// checks both, so a payload replaced by the caller is released on its own.
constexpr std::uint32_t kFitted = 0x5A564654U;
constexpr std::size_t kValueSpareAt = sizeof(ZV_type);
constexpr bool kValueHasSpare = offsetof(ZV_value, data) >= kValueSpareAt + sizeof(std::uint32_t);
constexpr std::size_t kItemSpareAt = offsetof(ZV_item, instance) + sizeof(std::int32_t);
constexpr bool kItemHasSpare = offsetof(ZV_item, value) >= kItemSpareAt + sizeof(std::uint32_t);

void markShape(void *record, std::size_t at, std::uint32_t shape) {
    std::memcpy(static_cast<char *>(record) + at, &shape, sizeof shape);
}

bool markedFitted(const void *record, std::size_t at) {
    std::uint32_t shape = 0;
    std::memcpy(&shape, static_cast<const char *>(record) + at, sizeof shape);
    return shape == kFitted;
}

bool fittedValue(const ZV_value *value) {
    return kValueHasSpare && value->data == value + 1 && markedFitted(value, kValueSpareAt);
}

bool fittedItem(const ZV_item *item) {
    return kItemHasSpare && item->key == reinterpret_cast<const char *>(item + 1) &&
           markedFitted(item, kItemSpareAt);
}

// A block of a Record followed by a zero-terminated copy of length bytes
// of text; NULL when refused.
template <typename Record>
Record *withTextAfter(const char *text, std::size_t length) {
    auto *record = static_cast<Record *>(_xmalloc(sizeof(Record) + length + 1));
    if (record != nullptr) {
        char *copy = reinterpret_cast<char *>(record + 1);
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return record;
}

void fillRecord(ZV_value *value, ZV_type type, void *data, std::uint32_t shape) {
    value->type = type;
    value->data = data;
    if constexpr (kValueHasSpare) {
        markShape(value, kValueSpareAt, shape);
    }
}

ZV_value *makeRecord(ZV_type type, void *data) {
    auto *value = static_cast<ZV_value *>(_xmalloc(sizeof(ZV_value)));
    if (value != nullptr) {
        fillRecord(value, type, data, 0);
    }
    return value;
}

ZV_value *numericInBlock(const char *text, std::size_t length, std::size_t size) {
    auto *buffer = static_cast<char *>(_xmalloc(size));
    if (buffer == nullptr) {
        return nullptr;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    ZV_value *value = makeRecord(ZV_NUMERIC, buffer);
    if (value == nullptr) {
        _xfree(buffer);
    }
    return value;
}

// A fitted string's block: the value, its record, and room for the label
// and text (each with its zero byte).
constexpr std::size_t kStringHead = sizeof(ZV_value) + sizeof(ZV_stringData);
static_assert(sizeof(ZV_value) % alignof(ZV_stringData) == 0);

// Fills a fitted string's record around its label (already in place) and
// copies the text after it.
ZV_value *fillFittedString(void *block, std::size_t labelLength, const char *text,
                           std::size_t length) {
    auto *value = static_cast<ZV_value *>(block);
    auto *string = reinterpret_cast<ZV_stringData *>(value + 1);
    char *label = static_cast<char *>(block) + kStringHead;
    char *copy = label + labelLength + 1;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    string->label = label;
    string->len = static_cast<int32_t>(length);
    string->text = copy;
    fillRecord(value, ZV_STRING, string, kFitted);
    return value;
}

void writeUnlocked(const char *bytes, std::size_t length) {
#ifdef __GLIBC__
    (void)fwrite_unlocked(bytes, 1, length, stdout);
#else
    (void)std::fwrite(bytes, 1, length, stdout);
#endif
}

// The creation notice "String created: %s (%s)\n" of a text and a label.
class CreationNotice {
public:
    CreationNotice(const char *text, std::size_t textLength, const char *label,
                   std::size_t labelLength)
        : text_(text), textLength_(textLength), label_(label), labelLength_(labelLength) {}

    // Whole lines up to this size are composed on the stack.
    static constexpr std::size_t kShortLine = 256;

    [[nodiscard]] std::size_t length() const {
        return kHeadLength + textLength_ + 2 + labelLength_ + 2;
    }

    // Writes the line at out, which has room for length() bytes.
    void compose(char *out) const {
        std::memcpy(out, kHead, kHeadLength);
        out += kHeadLength;
        std::memcpy(out, text_, textLength_);
        out += textLength_;
        *out++ = ' ';
        *out++ = '(';
        std::memcpy(out, label_, labelLength_);
        out += labelLength_;
        *out++ = ')';
        *out = '\n';
    }

    // The default hook's way for a long line: pieces under one lock, no
    // block needed.
    void printInPieces() const {
        flockfile(stdout);
        writeUnlocked(kHead, kHeadLength);
        writeUnlocked(text_, textLength_);
        writeUnlocked(" (", 2);
        writeUnlocked(label_, labelLength_);
        writeUnlocked(")\n", 2);
        funlockfile(stdout);
    }

    // Whether delivering it needs a block of its own.
    [[nodiscard]] bool needsBlock() const {
        return glo_noticeHook != nullptr && glo_noticeHook != ZV_printNotice &&
               length() > kShortLine;
    }

    // Hands it to the installed hook; a long line for a hook other than the
    // default one is composed in block (length() bytes, taken before the
    // value was committed).
    void deliver(char *block) const {
        const ZV_noticeHook hook = glo_noticeHook;
        if (hook == nullptr) {
            return;
        }
        if (length() <= kShortLine) {
            char line[kShortLine];
            compose(line);
            hook(glo_noticeContext, line, length());
        } else if (hook == ZV_printNotice) {
            printInPieces();
        } else {
            compose(block);
            hook(glo_noticeContext, block, length());
        }
    }

private:
    static constexpr char kHead[] = "String created: ";
    static constexpr std::size_t kHeadLength = sizeof kHead - 1;
    const char *text_;
    std::size_t textLength_;
    const char *label_;
    std::size_t labelLength_;
};

// Releases a value that owns no items: anything but a non-empty array.
void releaseLeaf(ZV_value *value) {
    switch (value->type) {
        case ZV_NUMERIC:
            if (!fittedValue(value)) {
                _xfree(value->data);
            }
            _xfree(value);
            break;
        case ZV_STRING: {
            if (fittedValue(value)) {
                _xfree(value);
                break;
            }
            auto *string = static_cast<ZV_stringData *>(value->data);
            _xfree(string->label);
            _xfree(string->text);
            _xfree(string);
            _xfree(value);
            break;
        }
        case ZV_OBJECT: {
            void *owned = nullptr;
            std::memcpy(&owned, value->data, sizeof owned);
            _xfree(owned);
            _xfree(value->data);
            _xfree(value);
            break;
        }
        case ZV_ARRAY:
            releaseIndex(value);
            _xfree(value);
            break;
        default:
            break;
    }
}

// Releases a list of items and everything below them without recursion: an
// item whose array still has items hands its first child the front place,
// the child's next link pointing back at the item (a rotation that reuses the
// links of the tree being released). Each item goes once its array is empty,
// so blocks are released in the order of a depth-first walk.
// Like the writer, it asks ahead for the blocks the next steps read.
void releaseItems(ZV_item *item) {
    while (item != nullptr) {
        ZV_value *value = item->value;
        if (const ZV_item *next = item->next) {
            __builtin_prefetch(next->value);
            __builtin_prefetch(next->key);
            __builtin_prefetch(next->next);
        }
        __builtin_prefetch(value->data);
        if (value->type == ZV_ARRAY && value->data != nullptr) {
            auto *child = static_cast<ZV_item *>(value->data);
            value->data = child->next;
            child->next = item;
            item = child;
            continue;
        }
        ZV_item *next = item->next;
        releaseLeaf(value);
        releaseItemBlocks(item);
        item = next;
    }
}

}  // namespace

char *makeText(const char *bytes, std::size_t length) {
    auto *copy = static_cast<char *>(_xmalloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, bytes, length);
        copy[length] = '\0';
    }
    return copy;
}

ZV_value *makeNumeric(const char *text, std::size_t length) {
    return numericInBlock(text, length,
                          length < kNumericBufferSize ? kNumericBufferSize : length + 1);
}

ZV_value *makeNumericFitted(const char *text, std::size_t length) {
    if constexpr (!kValueHasSpare) {
        return numericInBlock(text, length, length + 1);
    }
    auto *value = withTextAfter<ZV_value>(text, length);
    if (value != nullptr) {
        fillRecord(value, ZV_NUMERIC, value + 1, kFitted);
    }
    return value;
}

ZV_value *makeStringFitted(const char *label, std::size_t labelLength, const char *text,
                           std::size_t length) {
    if constexpr (!kValueHasSpare) {
        StringStart start;
        return startString(&start, label, labelLength, nullptr, 0)
                   ? finishString(&start, text, length, Notice::none)
                   : nullptr;
    }
    void *block = _xmalloc(kStringHead + labelLength + 1 + length + 1);
    if (block == nullptr) {
        return nullptr;
    }
    char *copy = static_cast<char *>(block) + kStringHead;
    std::memcpy(copy, label, labelLength);
    copy[labelLength] = '\0';
    return fillFittedString(block, labelLength, text, length);
}

bool startString(StringStart *start, const char *first, std::size_t firstLength, const char *second,
                 std::size_t secondLength) {
    if (kValueHasSpare && second == nullptr) {  // a label as read or copied: a fitted string
        auto *block = static_cast<char *>(_xmalloc(kStringHead + firstLength + 1));
        if (block == nullptr) {
            return false;
        }
        std::memcpy(block + kStringHead, first, firstLength);
        block[kStringHead + firstLength] = '\0';
        start->fitted = block;
        start->labelLength = firstLength;
        return true;
    }
    auto *record = static_cast<ZV_stringData *>(_xmalloc(sizeof(ZV_stringData)));
    if (record == nullptr) {
        return false;
    }
    const std::size_t labelLength =
        second != nullptr ? firstLength + 1 + secondLength : firstLength;
    auto *label = static_cast<char *>(_xmalloc(labelLength + 1));
    if (label == nullptr) {
        _xfree(record);
        return false;
    }
    std::memcpy(label, first, firstLength);
    if (second != nullptr) {
        label[firstLength] = ':';
        std::memcpy(label + firstLength + 1, second, secondLength);
    }
    label[labelLength] = '\0';
    start->record = record;
    start->label = label;
    start->labelLength = labelLength;
    return true;
}

void abandonString(StringStart *start) {
    if (start->fitted != nullptr) {
        _xfree(start->fitted);
        start->fitted = nullptr;
    }
    if (start->record != nullptr) {
        _xfree(start->label);
        _xfree(start->record);
        start->record = nullptr;
        start->label = nullptr;
    }
}

ZV_value *finishString(StringStart *start, const char *text, std::size_t length, Notice notice) {
    if (start->fitted != nullptr) {  // no notice: only the library's own strings are fitted
        void *block = _xrealloc(start->fitted, kStringHead + start->labelLength + 1 + length + 1);
        if (block == nullptr) {
            abandonString(start);
            return nullptr;
        }
        start->fitted = nullptr;
        return fillFittedString(block, start->labelLength, text, length);
    }
    char *copy = makeText(text, length);
    if (copy == nullptr) {
        abandonString(start);
        return nullptr;
    }
    ZV_stringData *string = start->record;
    string->label = start->label;
    string->len = static_cast<int32_t>(length);
    string->text = copy;
    // %s stops at the first zero byte of the text; nobody listening, no notice.
    const bool noticed = notice == Notice::given && glo_noticeHook != nullptr;
    const CreationNotice line(copy, noticed ? std::strlen(copy) : 0, start->label,
                              start->labelLength);
    const bool needsBlock = noticed && line.needsBlock();
    char *block = needsBlock ? static_cast<char *>(_xmalloc(line.length())) : nullptr;
    ZV_value *value = needsBlock && block == nullptr ? nullptr : makeRecord(ZV_STRING, string);
    if (value == nullptr) {
        if (block != nullptr) {
            _xfree(block);
        }
        _xfree(copy);
        abandonString(start);
        return nullptr;
    }
    start->record = nullptr;
    start->label = nullptr;
    if (noticed) {
        line.deliver(block);
    }
    if (block != nullptr) {
        _xfree(block);
    }
    return value;
}

ZV_value *makeArray() {
    auto *record = static_cast<ArrayRecord *>(_xmalloc(sizeof(ArrayRecord)));
    if (record == nullptr) {
        return nullptr;
    }
    fillRecord(&record->value, ZV_ARRAY, nullptr, 0);
    record->tail = nullptr;
    return &record->value;
}

ZV_value *makeObject(const void *src, std::size_t length) {
    ZV_value *value = makeRecord(ZV_OBJECT, nullptr);
    if (value == nullptr) {
        return nullptr;
    }
    void *copy = _xmalloc(length);
    if (copy == nullptr) {
        _xfree(value);
        return nullptr;
    }
    std::memcpy(copy, src, length);
    value->data = copy;
    return value;
}

ZV_item *adoptItem(char *key, std::int32_t instance, ZV_value *value) {
    auto *item = static_cast<ZV_item *>(_xmalloc(sizeof(ZV_item)));
    if (item == nullptr) {
        return nullptr;
    }
    item->key = key;
    item->instance = instance;
    if constexpr (kItemHasSpare) {
        markShape(item, kItemSpareAt, 0);
    }
    item->value = value;
    item->next = nullptr;
    return item;
}

char *makeItemKey(const char *key, std::size_t keyLength) {
    if constexpr (!kItemHasSpare) {
        return makeText(key, keyLength);
    }
    auto *item = withTextAfter<ZV_item>(key, keyLength);
    return item != nullptr ? reinterpret_cast<char *>(item + 1) : nullptr;
}

ZV_item *adoptItemKey(char *key, std::int32_t instance, ZV_value *value) {
    if constexpr (!kItemHasSpare) {
        return adoptItem(key, instance, value);
    }
    ZV_item *item = reinterpret_cast<ZV_item *>(key) - 1;
    item->key = key;
    item->instance = instance;
    markShape(item, kItemSpareAt, kFitted);
    item->value = value;
    item->next = nullptr;
    return item;
}

void releaseItemKey(char *key) {
    if constexpr (!kItemHasSpare) {
        _xfree(key);
        return;
    }
    _xfree(reinterpret_cast<ZV_item *>(key) - 1);
}

void releaseItemBlocks(ZV_item *item) {
    if (!fittedItem(item)) {
        _xfree(item->key);
    }
    _xfree(item);
}

ZV_item *makeItem(const char *key, std::size_t keyLength, std::int32_t instance, ZV_value *value) {
    char *copy = makeItemKey(key, keyLength);
    return copy != nullptr ? adoptItemKey(copy, instance, value) : nullptr;
}

ZV_item *makeItemSeparate(const char *key, std::size_t keyLength, std::int32_t instance,
                          ZV_value *value) {
    char *copy = makeText(key, keyLength);
    if (copy == nullptr) {
        return nullptr;
    }
    ZV_item *item = adoptItem(copy, instance, value);
    if (item == nullptr) {
        _xfree(copy);
    }
    return item;
}

void releaseValue(ZV_value *value) {
    if (value->type == ZV_ARRAY) {
        releaseItems(static_cast<ZV_item *>(value->data));
    }
    releaseLeaf(value);
}

}  // namespace zv
