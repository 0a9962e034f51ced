// What a file in the text form is written in, so that an edit writes its
// new bytes the same way: the encoding, told by the file's first bytes.
#pragma once

#include <string>
#include <string_view>

#include "io/input_encoding.h"

namespace zv::tool {

// The encoding's name, for messages.
const char *encodingName(Encoding encoding);

// The encoding a file is read in, told by its head: its first bytes, up to
// the end of its declaration when it has one (what the reader itself
// decides on).
Encoding encodingOf(std::string_view head);

// The bytes of one code unit of encoding: 2 for UTF-16, else 1.
inline unsigned unitWidth(Encoding encoding) {
    return encoding == Encoding::utf16le || encoding == Encoding::utf16be ? 2U : 1U;
}

// utf8 (a writer's text, markup in ASCII) appended to out in encoding; a
// character the encoding cannot hold is written as a character reference
// (in ISO-8859-1 and US-ASCII: the writer puts such characters only in
// texts and attribute values, where a reference stands for them). False
// with why in problem for bytes that are not UTF-8, which no reference
// stands for (UTF-8 keeps them, as the writer does).
bool encodeText(Encoding encoding, std::string_view utf8, std::string &out, std::string &problem);

}  // namespace zv::tool
