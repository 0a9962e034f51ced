// Constructors shared by the public ones and the reader, so that a value
// read from text is made exactly as one built through the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelqavalue.h"

namespace zv {

// A numeric value holding length bytes of text (no terminator needed), in
// the constructors' block of 128 bytes (larger only when the text needs it);
// NULL when an allocation fails.
ZV_value *newNumeric(const char *text, std::size_t length);

// The same in a block that just fits the text and its zero byte, for values
// that are only read back or copied (the reader, ZV_copy).
ZV_value *newNumericFitted(const char *text, std::size_t length);

// Completes a string value from its blocks (all from _xmalloc): the record,
// the zero-terminated label of labelLength bytes, and text, length bytes
// plus a zero byte. Hands the creation notice on. On failure (NULL) all
// three blocks are released.
ZV_value *commitString(ZV_stringData *string, char *label, std::size_t labelLength, char *text,
                       std::size_t length);

// The same without a creation notice: the strings that reading and copying
// make are no caller's ZV_createString.
ZV_value *commitQuietString(ZV_stringData *string, char *label, char *text, std::size_t length);

// A new item that owns key (a zero-terminated block from _xmalloc) and
// value; NULL when its record cannot be allocated (both stay the caller's).
ZV_item *adoptItem(char *key, std::int32_t instance, ZV_value *value);

}  // namespace zv
