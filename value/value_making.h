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

// ---- making values; each returns NULL when a block is refused, having
// released what it took ----

// A zero-terminated copy of length bytes.
char *makeText(const char *bytes, std::size_t length);

// A numeric value holding length bytes of text, in the constructors' block
// of 128 bytes (larger only when the text needs it).
ZV_value *makeNumeric(const char *text, std::size_t length);

// The same in a block that just fits the text and its zero byte, for values
// that are only read back or copied (the reader, ZV_copy).
ZV_value *makeNumericFitted(const char *text, std::size_t length);

// The first two blocks of a string: its record and its label, made of
// `first`, then ':' and `second` when second is not NULL.
struct StringStart {
    ZV_stringData *record = nullptr;
    char *label = nullptr;
    std::size_t labelLength = 0;
};
bool startString(StringStart *start, const char *first, std::size_t firstLength, const char *second,
                 std::size_t secondLength);

// Releases a started string that will not be finished.
void abandonString(StringStart *start);

// Whether finishing a string hands its creation notice on.
enum class Notice : std::uint8_t { given, none };

// The string value of a started string and a copy of length bytes of text
// (length <= INT32_MAX); with Notice::given, its creation notice goes to the
// notice hook. On failure everything started is released too.
ZV_value *finishString(StringStart *start, const char *text, std::size_t length, Notice notice);

// A new empty array.
ZV_value *makeArray();

// A new object holding a copy of length bytes of src (length >= a pointer).
ZV_value *makeObject(const void *src, std::size_t length);

// A new item that owns key (a block from makeText) and value; NULL when its
// record is refused (both stay the caller's).
ZV_item *adoptItem(char *key, std::int32_t instance, ZV_value *value);

// A new item with a copy of keyLength bytes of key; NULL when refused (value
// stays the caller's).
ZV_item *makeItem(const char *key, std::size_t keyLength, std::int32_t instance, ZV_value *value);

// Releases a value and everything below it, without recursion.
void releaseValue(ZV_value *value);

}  // namespace zv
