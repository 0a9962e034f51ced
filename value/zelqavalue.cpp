// Module state, setup, and the construction and destruction of values.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "construction.h"
#include "module_state.h"
#include "number_text.h"
#include "zelqavalue.h"

namespace zv {

const char *glo_encoding = "utf-8";
const char *glo_lang = "en_EN";

void *(*_xmalloc)(std::size_t) = std::malloc;
void *(*_xrealloc)(void *, std::size_t) = std::realloc;
void (*_xfree)(void *) = std::free;

ZV_noticeHook glo_noticeHook = ZV_printNotice;
void *glo_noticeContext = nullptr;

namespace {

// Text buffer size of a numeric value, unless its text needs more.
constexpr std::size_t kNumericBufferSize = 128;

ZV_value *newValue(ZV_type type, void *data) {
    auto *value = static_cast<ZV_value *>(_xmalloc(sizeof(ZV_value)));
    if (value != nullptr) {
        value->type = type;
        value->data = data;
    }
    return value;
}

ZV_value *newFixed(double d) {
    char text[kNumberTextMax];
    const char *end = formatFixed(text, d);
    return newNumeric(text, static_cast<std::size_t>(end - text));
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

private:
    static constexpr char kHead[] = "String created: ";
    static constexpr std::size_t kHeadLength = sizeof kHead - 1;
    const char *text_;
    std::size_t textLength_;
    const char *label_;
    std::size_t labelLength_;
};

// Hands the notice to the installed hook. A long line for a hook other than
// the default one is composed in `block` (length() bytes from the hooks,
// taken by the caller before the value was committed).
void deliverNotice(const CreationNotice &notice, char *block) {
    const ZV_noticeHook hook = glo_noticeHook;
    if (hook == nullptr) {
        return;
    }
    const std::size_t length = notice.length();
    if (length <= CreationNotice::kShortLine) {
        char line[CreationNotice::kShortLine];
        notice.compose(line);
        hook(glo_noticeContext, line, length);
    } else if (hook == ZV_printNotice) {
        notice.printInPieces();
    } else {
        notice.compose(block);
        hook(glo_noticeContext, block, length);
    }
}

// Whether delivering the notice needs a block of its own.
bool noticeNeedsBlock(const CreationNotice &notice) {
    return glo_noticeHook != nullptr && glo_noticeHook != ZV_printNotice &&
           notice.length() > CreationNotice::kShortLine;
}

// Releases a value that owns no items: anything but a non-empty array.
void releaseLeaf(ZV_value *value) {
    switch (value->type) {
        case ZV_NUMERIC:
            _xfree(value->data);
            _xfree(value);
            break;
        case ZV_STRING: {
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
        _xfree(item->key);
        _xfree(item);
        item = next;
    }
}

}  // namespace

namespace {

ZV_value *numericInBlock(const char *text, std::size_t length, std::size_t size) {
    auto *buffer = static_cast<char *>(_xmalloc(size));
    if (buffer == nullptr) {
        return nullptr;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    ZV_value *value = newValue(ZV_NUMERIC, buffer);
    if (value == nullptr) {
        _xfree(buffer);
    }
    return value;
}

}  // namespace

ZV_value *newNumeric(const char *text, std::size_t length) {
    return numericInBlock(text, length,
                          length < kNumericBufferSize ? kNumericBufferSize : length + 1);
}

ZV_value *newNumericFitted(const char *text, std::size_t length) {
    return numericInBlock(text, length, length + 1);
}

ZV_value *commitQuietString(ZV_stringData *string, char *label, char *text, std::size_t length) {
    string->label = label;
    string->len = static_cast<int32_t>(length);
    string->text = text;
    ZV_value *value = newValue(ZV_STRING, string);
    if (value == nullptr) {
        _xfree(text);
        _xfree(label);
        _xfree(string);
    }
    return value;
}

ZV_value *commitString(ZV_stringData *string, char *label, std::size_t labelLength, char *text,
                       std::size_t length) {
    string->label = label;
    string->len = static_cast<int32_t>(length);
    string->text = text;
    // %s stops at the first zero byte of the text; nobody listening, no notice.
    const CreationNotice notice(text, glo_noticeHook != nullptr ? std::strlen(text) : 0, label,
                                labelLength);
    const bool needsBlock = noticeNeedsBlock(notice);
    char *line = needsBlock ? static_cast<char *>(_xmalloc(notice.length())) : nullptr;
    ZV_value *value = needsBlock && line == nullptr ? nullptr : newValue(ZV_STRING, string);
    if (value == nullptr) {
        if (line != nullptr) {
            _xfree(line);
        }
        _xfree(text);
        _xfree(label);
        _xfree(string);
        return nullptr;
    }
    deliverNotice(notice, line);
    if (line != nullptr) {
        _xfree(line);
    }
    return value;
}

ZV_item *adoptItem(char *key, std::int32_t instance, ZV_value *value) {
    auto *item = static_cast<ZV_item *>(_xmalloc(sizeof(ZV_item)));
    if (item == nullptr) {
        return nullptr;
    }
    item->key = key;
    item->instance = instance;
    item->value = value;
    item->next = nullptr;
    return item;
}

}  // namespace zv

using namespace zv;

extern "C" {

const char *ZV_getVersion(int *major, int *minor, int *patch) {
    if (major != nullptr) {
        *major = ZV_VERSION_MAJOR;
    }
    if (minor != nullptr) {
        *minor = ZV_VERSION_MINOR;
    }
    if (patch != nullptr) {
        *patch = ZV_VERSION_PATCH;
    }
    return ZV_VERSION_STRING;
}

void initZV(void *(*xmalloc)(size_t), void *(*xrealloc)(void *, size_t), void (*xfree)(void *),
            const char *encoding, const char *lang) {
    if (encoding != nullptr) {
        glo_encoding = encoding;
    }
    if (lang != nullptr) {
        glo_lang = lang;
    }
    _xmalloc = xmalloc != nullptr ? xmalloc : std::malloc;
    _xrealloc = xrealloc != nullptr ? xrealloc : std::realloc;
    _xfree = xfree != nullptr ? xfree : std::free;
}

ZV_value *ZV_createNumber_int(int32_t n) {
    char text[kNumberTextMax];
    const char *end = formatInt(text, n);
    return newNumeric(text, static_cast<std::size_t>(end - text));
}

ZV_value *ZV_createNumber_fp(float n) {
    return newFixed(static_cast<double>(n));
}

ZV_value *ZV_createNumber_dbl(double n) {
    return newFixed(n);
}

ZV_value *ZV_createString(const char *lang, const char *encoding, const char *text, int32_t len) {
    if (len < 0) {
        return nullptr;
    }
    if (lang == nullptr) {
        lang = glo_lang;
    }
    if (encoding == nullptr) {
        encoding = glo_encoding;
    }
    const std::size_t length = len == 0 ? std::strlen(text) : static_cast<std::size_t>(len);
    if (length > INT32_MAX) {
        return nullptr;  // a measured text too long for the len field
    }
    const std::size_t langLength = std::strlen(lang);
    const std::size_t encodingLength = std::strlen(encoding);

    auto *string = static_cast<ZV_stringData *>(_xmalloc(sizeof(ZV_stringData)));
    if (string == nullptr) {
        return nullptr;
    }
    auto *label = static_cast<char *>(_xmalloc(langLength + encodingLength + 2));
    if (label == nullptr) {
        _xfree(string);
        return nullptr;
    }
    auto *copy = static_cast<char *>(_xmalloc(length + 1));
    if (copy == nullptr) {
        _xfree(label);
        _xfree(string);
        return nullptr;
    }
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the encoding brings the zero.
    std::memcpy(label, lang, langLength);
    label[langLength] = ':';
    std::memcpy(label + langLength + 1, encoding, encodingLength + 1);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return commitString(string, label, langLength + encodingLength + 1, copy, length);
}

void ZV_setNoticeHook(ZV_noticeHook hook, void *context) {
    glo_noticeHook = hook;
    glo_noticeContext = context;
}

ZV_noticeHook ZV_getNoticeHook(void **context) {
    if (context != nullptr) {
        *context = glo_noticeContext;
    }
    return glo_noticeHook;
}

void ZV_printNotice(void * /*context*/, const char *line, size_t length) {
    // The notice reports nothing back, so a failed write is not looked at.
    (void)std::fwrite(line, 1, length, stdout);
}

ZV_value *ZV_createObject(const void *src, int32_t len) {
    if (len < static_cast<int32_t>(sizeof(void *))) {
        return nullptr;
    }
    ZV_value *value = newValue(ZV_OBJECT, nullptr);
    if (value == nullptr) {
        return nullptr;
    }
    void *copy = _xmalloc(static_cast<std::size_t>(len));
    if (copy == nullptr) {
        _xfree(value);
        return nullptr;
    }
    std::memcpy(copy, src, static_cast<std::size_t>(len));
    value->data = copy;
    return value;
}

ZV_value *ZV_createArray(void) {
    auto *record = static_cast<ArrayRecord *>(_xmalloc(sizeof(ArrayRecord)));
    if (record == nullptr) {
        return nullptr;
    }
    record->value.type = ZV_ARRAY;
    record->value.data = nullptr;
    record->last = nullptr;
    return &record->value;
}

ZV_item *ZV_arrayItem(const char *key, intptr_t /*reserved*/, ZV_value *value) {
    const std::size_t keySize = std::strlen(key) + 1;
    auto *keyCopy = static_cast<char *>(_xmalloc(keySize));
    if (keyCopy == nullptr) {
        return nullptr;
    }
    std::memcpy(keyCopy, key, keySize);
    ZV_item *item = adoptItem(keyCopy, 0, value);
    if (item == nullptr) {
        _xfree(keyCopy);
    }
    return item;
}

int ZVDestroy(ZV_value *value) {
    if (value == nullptr) {
        return 0;
    }
    if (value->type == ZV_ARRAY) {
        releaseItems(static_cast<ZV_item *>(value->data));
    }
    releaseLeaf(value);
    return 0;
}

}  // extern "C"
