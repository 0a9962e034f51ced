// How a message shows bytes it quotes from the input: on one line and as
// text. Printable ASCII and well-formed UTF-8 characters stand as they are;
// LF, CR and TAB as \n, \r and \t, backslash as \\, and any other control
// byte or byte outside well-formed UTF-8 as \xHH. What is shown is cut at
// kQuotedText characters, then "...", so that the message fits its field.
#pragma once

#include <cstddef>

namespace zv {

inline constexpr std::size_t kQuotedText = 48;

struct Quoted {
    char text[kQuotedText + 4];  // then "..." and a zero byte
};

// Out of line: it is called only on the way to a fault, and kept out of
// the scanners it would otherwise be inlined into.
Quoted quoted(const char *bytes, std::size_t length);

// Runs report out of line: the paths to a fault that quote input, kept from
// making the scanners and the reader's steps that hold them heavier.
template <typename Report>
[[gnu::noinline, gnu::cold]] auto onColdPath(Report &&report) {
    return report();
}

}  // namespace zv
