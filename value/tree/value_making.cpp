// The blocks of values: made, filled and released here, and nowhere else;
// and the creation notice, handed on in one place.
#include "tree/value_making.h"

#include "tree/array_index.h"
#include "tree/small_copy.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
//
// The readers' and ZV_copy's records (arrays too) are carved from a slab's
// chunks: their spare word holds kCarved and the record's offset in its
// chunk, in units of 8 bytes, which finds the chunk's count of live
// records. A carved record is the chunk's whatever its payload: a payload
// the caller swapped in is released on its own, the record goes back to
// its chunk.
constexpr std::uint32_t kFitted = 0x5A564654U;
constexpr std::uint32_t kCarved = 0xC3000000U;
constexpr std::uint32_t kKindMask = 0xFF000000U;
constexpr std::uint32_t kOffsetMask = ~kKindMask;
constexpr std::size_t kValueSpareAt = sizeof(ZV_type);
constexpr bool kValueHasSpare = offsetof(ZV_value, data) >= kValueSpareAt + sizeof(std::uint32_t);
constexpr std::size_t kItemSpareAt = offsetof(ZV_item, instance) + sizeof(std::int32_t);
constexpr bool kItemHasSpare = offsetof(ZV_item, value) >= kItemSpareAt + sizeof(std::uint32_t);

void markShape(void *record, std::size_t at, std::uint32_t shape) {
    std::memcpy(static_cast<char *>(record) + at, &shape, sizeof shape);
}

std::uint32_t shapeOf(const void *record, std::size_t at) {
    std::uint32_t shape = 0;
    std::memcpy(&shape, static_cast<const char *>(record) + at, sizeof shape);
    return shape;
}

bool carved(std::uint32_t shape) {
    return (shape & kKindMask) == kCarved;
}

// ---- chunks ----

// A chunk: this head, then the records carved from it.
struct ChunkHead {
    // Live records, plus kOpen while a slab still carves from it.
    std::atomic<std::uint32_t> live;
    std::uint32_t spare;
};
static_assert(sizeof(ChunkHead) == 8);

constexpr std::uint32_t kOpen = 1U << 30;
constexpr std::size_t kFirstChunk = 512;
constexpr std::size_t kLastChunk = std::size_t{64} * 1024;
constexpr std::size_t kCarvedAtMost = kLastChunk / 4;
static_assert(kLastChunk / 8 <= kOffsetMask);

constexpr std::size_t roundUp(std::size_t size) {
    return (size + 7) & ~static_cast<std::size_t>(7);
}

ChunkHead *chunkOf(const void *record, std::uint32_t shape) {
    return reinterpret_cast<ChunkHead *>(const_cast<char *>(static_cast<const char *>(record)) -
                                         (static_cast<std::size_t>(shape & kOffsetMask) << 3));
}

// Gives count records back to chunk; the last one releases it. Acquire and
// release order, so every use of its records on other threads comes before
// the chunk is released.
void dropRecords(ChunkHead *chunk, std::uint32_t count) {
    if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        _xfree(chunk);
    }
}

void dropRecord(const void *record, std::uint32_t shape) {
    dropRecords(chunkOf(record, shape), 1);
}

// Carved records given back during a walk, counted per chunk: one atomic
// step per run of records from the same chunk (a read tree's records lie
// in its chunks in the order the walk meets them).
class Giveback {
public:
    Giveback() = default;
    Giveback(const Giveback &) = delete;
    Giveback &operator=(const Giveback &) = delete;
    ~Giveback() { flush(); }

    [[gnu::always_inline]] void drop(const void *record, std::uint32_t shape) {
        ChunkHead *chunk = chunkOf(record, shape);
        if (chunk != chunk_) {
            flush();
            chunk_ = chunk;
        }
        ++count_;
    }

private:
    void flush() {
        if (count_ != 0) {
            dropRecords(chunk_, count_);
            count_ = 0;
        }
    }
    ChunkHead *chunk_ = nullptr;
    std::uint32_t count_ = 0;
};

// A block of size bytes for a fitted record: carved when there is a slab
// and it is small enough (*shape then finds its chunk), else its own
// (*shape kFitted). NULL when refused.
void *takeBlock(Slab *slab, std::size_t size, std::uint32_t *shape) {
    if (slab != nullptr && size <= kCarvedAtMost) {
        return slab->carve(roundUp(size), shape);
    }
    *shape = kFitted;
    return _xmalloc(size);
}

// Gives a fitted record's block back, carved or its own.
void releaseBlock(void *record, std::uint32_t shape) {
    if (carved(shape)) {
        dropRecord(record, shape);
    } else {
        _xfree(record);
    }
}

// A block of a Record followed by a zero-terminated copy of length bytes
// of text; NULL when refused.
template <typename Record>
Record *withTextAfter(const char *text, std::size_t length, Slab *slab, std::uint32_t *shape) {
    auto *record = static_cast<Record *>(takeBlock(slab, sizeof(Record) + length + 1, shape));
    if (record != nullptr) {
        char *copy = reinterpret_cast<char *>(record + 1);
        *copySmall(copy, text, length) = '\0';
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
ZV_value *fillFittedString(void *block, std::uint32_t shape, std::size_t labelLength,
                           const char *text, std::size_t length) {
    auto *value = static_cast<ZV_value *>(block);
    auto *string = reinterpret_cast<ZV_stringData *>(value + 1);
    char *label = static_cast<char *>(block) + kStringHead;
    char *copy = label + labelLength + 1;
    *copySmall(copy, text, length) = '\0';
    string->label = label;
    string->len = static_cast<int32_t>(length);
    string->text = copy;
    fillRecord(value, ZV_STRING, string, shape);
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
// Carved records go to giveback.
void releaseLeaf(ZV_value *value, Giveback &giveback) {
    const std::uint32_t shape = kValueHasSpare ? shapeOf(value, kValueSpareAt) : 0;
    const bool inside = value->data == value + 1;  // the payload is the record's
    switch (value->type) {
        case ZV_NUMERIC:
            if (!inside || shape == 0) {
                _xfree(value->data);
            }
            break;
        case ZV_STRING:
            if (!inside || shape == 0) {
                auto *string = static_cast<ZV_stringData *>(value->data);
                _xfree(string->label);
                _xfree(string->text);
                _xfree(string);
            }
            break;
        case ZV_OBJECT: {
            void *owned = nullptr;
            std::memcpy(&owned, value->data, sizeof owned);
            _xfree(owned);
            _xfree(value->data);
            break;
        }
        case ZV_ARRAY:
            releaseIndex(value);
            break;
        default:
            return;
    }
    if (carved(shape)) {
        giveback.drop(value, shape);
    } else {
        _xfree(value);
    }
}

void releaseItem(ZV_item *item, Giveback &giveback) {
    const std::uint32_t shape = kItemHasSpare ? shapeOf(item, kItemSpareAt) : 0;
    if (item->key != reinterpret_cast<char *>(item + 1) || shape == 0) {
        _xfree(item->key);
    }
    if (carved(shape)) {
        giveback.drop(item, shape);
    } else {
        _xfree(item);
    }
}

// Releases a list of items and everything below them without recursion: an
// item whose array still has items hands its first child the front place,
// the child's next link pointing back at the item (a rotation that reuses the
// links of the tree being released). Each item goes once its array is empty,
// so blocks are released in the order of a depth-first walk.
void releaseItems(ZV_item *item, Giveback &giveback) {
    while (item != nullptr) {
        ZV_value *value = item->value;
        if (value->type == ZV_ARRAY && value->data != nullptr) {
            auto *child = static_cast<ZV_item *>(value->data);
            value->data = child->next;
            child->next = item;
            item = child;
            continue;
        }
        ZV_item *next = item->next;
        // The common case inline: a carved number or string with its text
        // inside, under a carved item with its key inside.
        const std::uint32_t valueShape = kValueHasSpare ? shapeOf(value, kValueSpareAt) : 0;
        const std::uint32_t itemShape = kItemHasSpare ? shapeOf(item, kItemSpareAt) : 0;
        if (carved(valueShape) && carved(itemShape) && value->type <= ZV_STRING &&
            value->data == value + 1 && item->key == reinterpret_cast<char *>(item + 1)) {
            giveback.drop(value, valueShape);
            giveback.drop(item, itemShape);
        } else {
            releaseLeaf(value, giveback);
            releaseItem(item, giveback);
        }
        item = next;
    }
}

}  // namespace

// ---- the slab ----

Slab::Slab() : nextSize_(kFirstChunk) {}

Slab::Slab(std::size_t firstChunk) : nextSize_(firstChunk) {}

Slab::~Slab() {
    close();
}

std::uint32_t Slab::tagAt(const char *block) const {
    return kCarved | static_cast<std::uint32_t>(static_cast<std::size_t>(block - chunk_) >> 3);
}

void Slab::close() {
    if (chunk_ != nullptr) {
        dropRecords(reinterpret_cast<ChunkHead *>(chunk_), kOpen - carved_);
        chunk_ = next_ = end_ = nullptr;
        carved_ = 0;
    }
}

void *Slab::carveInNewChunk(std::size_t size, std::uint32_t *tag) {
    std::size_t chunkSize = nextSize_;
    while (chunkSize < sizeof(ChunkHead) + size) {
        chunkSize *= 2;
    }
    char *chunk = static_cast<char *>(_xmalloc(chunkSize));
    if (chunk == nullptr) {
        return nullptr;
    }
    close();
    ::new (static_cast<void *>(chunk)) ChunkHead{kOpen, 0};
    chunk_ = chunk;
    next_ = chunk + sizeof(ChunkHead);
    end_ = chunk + chunkSize;
    nextSize_ = nextSize_ * 2 < kLastChunk ? nextSize_ * 2 : kLastChunk;
    return carve(size, tag);
}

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

ZV_value *makeNumericFitted(const char *text, std::size_t length, Slab *slab) {
    if constexpr (!kValueHasSpare) {
        return numericInBlock(text, length, length + 1);
    }
    std::uint32_t shape = 0;
    auto *value = withTextAfter<ZV_value>(text, length, slab, &shape);
    if (value != nullptr) {
        fillRecord(value, ZV_NUMERIC, value + 1, shape);
    }
    return value;
}

ZV_value *makeStringFitted(const char *label, std::size_t labelLength, const char *text,
                           std::size_t length, Slab *slab, const char *second,
                           std::size_t secondLength) {
    if constexpr (!kValueHasSpare) {
        StringStart start;
        return startString(&start, label, labelLength, second, secondLength)
                   ? finishString(&start, text, length, Notice::none)
                   : nullptr;
    }
    const std::size_t fullLength = second != nullptr ? labelLength + 1 + secondLength : labelLength;
    std::uint32_t shape = 0;
    void *block = takeBlock(slab, kStringHead + fullLength + 1 + length + 1, &shape);
    if (block == nullptr) {
        return nullptr;
    }
    char *copy = static_cast<char *>(block) + kStringHead;
    copySmall(copy, label, labelLength);
    if (second != nullptr) {
        copy[labelLength] = ':';
        copySmall(copy + labelLength + 1, second, secondLength);
    }
    copy[fullLength] = '\0';
    return fillFittedString(block, shape, fullLength, text, length);
}

bool startString(StringStart *start, const char *first, std::size_t firstLength, const char *second,
                 std::size_t secondLength, Slab *slab) {
    if (kValueHasSpare && second == nullptr) {  // a label as read or copied: a fitted string
        const std::size_t size = kStringHead + firstLength + 1;
        auto *block = static_cast<char *>(takeBlock(slab, size, &start->tag));
        if (block == nullptr) {
            return false;
        }
        std::memcpy(block + kStringHead, first, firstLength);
        block[kStringHead + firstLength] = '\0';
        start->fitted = block;
        start->fittedSize = carved(start->tag) ? roundUp(size) : size;
        start->labelLength = firstLength;
        start->slab = slab;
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
        releaseBlock(start->fitted, start->tag);
        start->fitted = nullptr;
    }
    if (start->record != nullptr) {
        _xfree(start->label);
        _xfree(start->record);
        start->record = nullptr;
        start->label = nullptr;
    }
}

namespace {

// The fitted string of a started one: its block grown in place when it is
// the slab's last and there is room; else a new block with the label copied
// over, the started one released (never resized through the hooks).
ZV_value *finishFitted(StringStart *start, const char *text, std::size_t length) {
    const std::size_t size = kStringHead + start->labelLength + 1 + length + 1;
    void *block = start->fitted;
    std::uint32_t shape = start->tag;
    if (!carved(shape) || !start->slab->growLast(block, start->fittedSize, roundUp(size))) {
        block = takeBlock(start->slab, size, &shape);
        if (block == nullptr) {
            abandonString(start);
            return nullptr;
        }
        std::memcpy(static_cast<char *>(block) + kStringHead,
                    static_cast<const char *>(start->fitted) + kStringHead, start->labelLength + 1);
        releaseBlock(start->fitted, start->tag);
    }
    start->fitted = nullptr;
    return fillFittedString(block, shape, start->labelLength, text, length);
}

}  // namespace

ZV_value *finishString(StringStart *start, const char *text, std::size_t length, Notice notice) {
    if (start->fitted != nullptr) {  // no notice: only the library's own strings are fitted
        return finishFitted(start, text, length);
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

ZV_value *makeArray(Slab *slab) {
    std::uint32_t shape = 0;
    auto *record = static_cast<ArrayRecord *>(
        kValueHasSpare && slab != nullptr ? slab->carve(roundUp(sizeof(ArrayRecord)), &shape)
                                          : _xmalloc(sizeof(ArrayRecord)));
    if (record == nullptr) {
        return nullptr;
    }
    fillRecord(&record->value, ZV_ARRAY, nullptr, shape);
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

// A fitted item's block is marked when its key is made, so that it can be
// released before it becomes an item.
char *makeItemKey(const char *key, std::size_t keyLength, Slab *slab) {
    if constexpr (!kItemHasSpare) {
        return makeText(key, keyLength);
    }
    std::uint32_t shape = 0;
    auto *item = withTextAfter<ZV_item>(key, keyLength, slab, &shape);
    if (item == nullptr) {
        return nullptr;
    }
    markShape(item, kItemSpareAt, shape);
    return reinterpret_cast<char *>(item + 1);
}

ZV_item *adoptItemKey(char *key, std::int32_t instance, ZV_value *value) {
    if constexpr (!kItemHasSpare) {
        return adoptItem(key, instance, value);
    }
    ZV_item *item = reinterpret_cast<ZV_item *>(key) - 1;
    item->key = key;
    item->instance = instance;
    item->value = value;
    item->next = nullptr;
    return item;
}

void releaseItemKey(char *key) {
    if constexpr (!kItemHasSpare) {
        _xfree(key);
        return;
    }
    ZV_item *item = reinterpret_cast<ZV_item *>(key) - 1;
    releaseBlock(item, shapeOf(item, kItemSpareAt));
}

void releaseItemBlocks(ZV_item *item) {
    Giveback giveback;
    releaseItem(item, giveback);
}

ZV_item *makeItem(const char *key, std::size_t keyLength, std::int32_t instance, ZV_value *value,
                  Slab *slab) {
    char *copy = makeItemKey(key, keyLength, slab);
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
    Giveback giveback;
    if (value->type == ZV_ARRAY) {
        releaseItems(static_cast<ZV_item *>(value->data), giveback);
    }
    releaseLeaf(value, giveback);
}

}  // namespace zv
