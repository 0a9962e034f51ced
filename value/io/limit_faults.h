// How a reader (XML's, JSON's) stops at a limit of ZV_readOptions beyond
// the document's size, which the window enforces itself: the fault told
// where the limit was crossed, in one wording for both, and E2BIG.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zv {

// A key, label, text, name or number (what) longer than limit bytes, at
// `at`. Tokens is the reader's tokens: fail(at, format, ...) reports a fault
// and setStatus(status) replaces its EINVAL. Returns false.
template <class Tokens>
bool overTextLimit(Tokens &tokens, const char *at, const char *what, std::size_t limit) {
    (void)tokens.fail(at, "%s longer than the limit of %zu bytes", what, limit);
    tokens.setStatus(E2BIG);
    return false;
}

// Nesting deeper than limit of what ("arrays", "objects and arrays") opened
// at `at`. Returns false.
template <class Tokens>
bool overDepthLimit(Tokens &tokens, const char *at, std::uint32_t limit, const char *what) {
    (void)tokens.fail(at, "nesting deeper than the limit of %u %s", static_cast<unsigned>(limit),
                      what);
    tokens.setStatus(E2BIG);
    return false;
}

}  // namespace zv
