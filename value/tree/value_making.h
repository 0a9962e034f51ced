// The one home for the blocks of values: the module's state (hooks, default
// names, notice hook) and the functions that allocate, fill and, on failure,
// release every block of a number, string, array and item. The public
// constructors, the reader and ZV_copy all make values through these, so a
// value is the same blocks however it came to be.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelqavalue.h"

namespace zv {

// ---- module state ----

// Default string names, held by address.
extern const char *glo_encoding;
extern const char *glo_lang;

// Allocation hooks; the standard heap functions until initZV replaces them.
extern void *(*_xmalloc)(std::size_t);
extern void *(*_xrealloc)(void *, std::size_t);
extern void (*_xfree)(void *);

// Where creation notices go; ZV_printNotice until ZV_setNoticeHook.
extern ZV_noticeHook glo_noticeHook;
extern void *glo_noticeContext;

// ---- the slab: chunks the library's own records are carved from ----

// What a reader or ZV_copy makes is carved from chunks it takes through the
// hooks, from 512 bytes doubling up to 64 KiB; a record larger than 16 KiB
// gets a block of its own. A chunk
// counts its live records (atomically: two subtrees of one chunk may be
// released on two threads) and goes back through the hooks when the last
// one goes and the slab has moved past it. A carved record finds its chunk
// by the offset in its spare word (see value_making.cpp).
class Slab {
public:
    Slab();
    // Chunks from firstChunk bytes (a power of two under 64 KiB), for
    // operations that may carve only a record or two.
    explicit Slab(std::size_t firstChunk);
    Slab(const Slab &) = delete;
    Slab &operator=(const Slab &) = delete;
    // The current chunk lives on while records carved from it do.
    ~Slab();

    // size bytes (a multiple of 8), 8-aligned; *tag is what the record's
    // spare word holds to find its chunk. NULL when a chunk is refused.
    void *carve(std::size_t size, std::uint32_t *tag) {
        if (size <= static_cast<std::size_t>(end_ - next_)) {
            char *block = next_;
            next_ += size;
            ++carved_;
            *tag = tagAt(block);
            return block;
        }
        return carveInNewChunk(size, tag);
    }

    // Whether the block carved last, of oldSize bytes, could grow in place
    // to newSize bytes (both multiples of 8).
    bool growLast(const void *block, std::size_t oldSize, std::size_t newSize) {
        if (static_cast<const char *>(block) + oldSize != next_ ||
            newSize - oldSize > static_cast<std::size_t>(end_ - next_)) {
            return false;
        }
        next_ += newSize - oldSize;
        return true;
    }

private:
    std::uint32_t tagAt(const char *block) const;
    void *carveInNewChunk(std::size_t size, std::uint32_t *tag);
    void close();

    char *chunk_ = nullptr;
    char *next_ = nullptr;
    char *end_ = nullptr;
    std::uint32_t carved_ = 0;
    std::size_t nextSize_;
};

// ---- making values; each returns NULL when a block is refused, having
// released what it took. With a slab, the library's own records are carved
// from it; without, each is a block of its own. ----

// A zero-terminated copy of length bytes.
char *makeText(const char *bytes, std::size_t length);

// A numeric value holding length bytes of text, in the constructors' block
// of 128 bytes (larger only when the text needs it).
ZV_value *makeNumeric(const char *text, std::size_t length);

// The same in one block with the value record that just fits the text and
// its zero byte, for what the library makes on its own (the reader, ZV_copy).
ZV_value *makeNumericFitted(const char *text, std::size_t length, Slab *slab = nullptr);

// A string labelled with labelLength bytes of label (with second: then ':'
// and secondLength bytes of second) holding a copy of length bytes of text
// (length <= INT32_MAX), in one block, without a notice.
ZV_value *makeStringFitted(const char *label, std::size_t labelLength, const char *text,
                           std::size_t length, Slab *slab = nullptr, const char *second = nullptr,
                           std::size_t secondLength = 0);

// The start of a string: with second, its record and its label made of
// `first`, ':' and `second` (the public constructor's blocks); without, the
// label `first` as read or copied, in a block of the fitted string's shape
// (finishString makes the string's block, growing this one in place when it
// was carved last, else copying the label over and releasing it).
struct StringStart {
    ZV_stringData *record = nullptr;
    char *label = nullptr;
    std::size_t labelLength = 0;
    void *fitted = nullptr;
    std::size_t fittedSize = 0;
    std::uint32_t tag = 0;
    Slab *slab = nullptr;
};
bool startString(StringStart *start, const char *first, std::size_t firstLength, const char *second,
                 std::size_t secondLength, Slab *slab = nullptr);

// Releases a started string that will not be finished.
void abandonString(StringStart *start);

// Whether finishing a string hands its creation notice on.
enum class Notice : std::uint8_t { given, none };

// The string value of a started string and a copy of length bytes of text
// (length <= INT32_MAX); with Notice::given, its creation notice goes to the
// notice hook. On failure everything started is released too.
ZV_value *finishString(StringStart *start, const char *text, std::size_t length, Notice notice);

// A new empty array.
ZV_value *makeArray(Slab *slab = nullptr);

// A new object holding a copy of length bytes of src (length >= a pointer).
ZV_value *makeObject(const void *src, std::size_t length);

// A new item that owns key (a block from makeText) and value; NULL when its
// record is refused (both stay the caller's).
ZV_item *adoptItem(char *key, std::int32_t instance, ZV_value *value);

// A new item with a copy of keyLength bytes of key, in one block with it
// (the library's own items); NULL when refused (value stays the caller's).
ZV_item *makeItem(const char *key, std::size_t keyLength, std::int32_t instance, ZV_value *value,
                  Slab *slab = nullptr);

// The same as ZV_arrayItem makes it: the key copy, then the item record.
ZV_item *makeItemSeparate(const char *key, std::size_t keyLength, std::int32_t instance,
                          ZV_value *value);

// An item made in two steps, for keys that are known before their value: a
// copy of the key in the block of its future item (NULL when refused); then
// that block made the item owning value, which cannot fail; or, when the
// item is not made, the block released.
char *makeItemKey(const char *key, std::size_t keyLength, Slab *slab = nullptr);
ZV_item *adoptItemKey(char *key, std::int32_t instance, ZV_value *value);
void releaseItemKey(char *key);

// Releases an item's own blocks (key and record), not its value.
void releaseItemBlocks(ZV_item *item);

// Releases a value and everything below it, without recursion.
void releaseValue(ZV_value *value);

}  // namespace zv
