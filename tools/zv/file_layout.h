// How a file in the text form is laid out (its encoding, declaration, line
// ends and indentation), so that an edit writes it back the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/input_encoding.h"

namespace zv::tool {

struct Layout {
    Encoding encoding = Encoding::utf8;
    std::string prefix;  // in UTF-8: a byte order mark, the declaration and the blanks after it
    std::string suffix;  // in UTF-8: the blanks after the root
    bool crlf = false;   // lines end with CR LF
    std::uint32_t indent = 0;  // of the first indented line of the root's content; 0: compact
    bool commented = false;    // comments or processing instructions besides the declaration
};

// The encoding's name, for messages.
const char *encodingName(Encoding encoding);

// The layout of bytes, a file the reader has read as the text form; false
// when they cannot be decoded as the encoding they say they are in.
bool senseLayout(std::string_view bytes, Layout &layout);

// Whether the writer's text needs no change but the prefix and suffix
// around it (UTF-8 with LF line ends), so that it can be written as it comes.
inline bool writtenAsItIs(const Layout &layout) {
    return layout.encoding == Encoding::utf8 && !layout.crlf;
}

// The file's new bytes in out: written (a writer's UTF-8 text) with the
// prefix, line ends and suffix of layout, in its encoding; false with why
// in problem when written holds what that encoding cannot hold.
bool layOut(const Layout &layout, std::string_view written, std::string &out, std::string &problem);

}  // namespace zv::tool
