// Constructors shared by the public ones and the reader, so that a value
// read from text is made exactly as one built through the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelqavalue.h"

namespace zv {

// A numeric value holding length bytes of text (no terminator needed);
// NULL when an allocation fails.
ZV_value *newNumeric(const char *text, std::size_t length);

// Completes a string value from its blocks (all from _xmalloc): the record,
// the zero-terminated label of labelLength bytes, and text, length bytes
// plus a zero byte. Hands the creation notice on. On failure (NULL) all
// three blocks are released.
ZV_value *commitString(ZV_stringData *string, char *label, std::size_t labelLength, char *text,
                       std::size_t length);

// A new item that owns key (a zero-terminated block from _xmalloc) and
// value; NULL when its record cannot be allocated (both stay the caller's).
ZV_item *adoptItem(char *key, std::int32_t instance, ZV_value *value);

}  // namespace zv
