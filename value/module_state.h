// Process-wide state of the library, shared by its source files only.
#pragma once

#include <cstddef>

#include "zelqavalue.h"

namespace zv {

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

// The block ZV_createArray allocates: the public value first, then the last
// item, so that appending does not walk the list. last is null while the
// array is empty or when the list was linked outside the library.
struct ArrayRecord {
    ZV_value value;
    ZV_item *last;
};

inline ArrayRecord *arrayRecord(ZV_value *array) {
    return reinterpret_cast<ArrayRecord *>(array);
}

}  // namespace zv
