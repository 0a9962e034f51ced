// What every reading call (XML and JSON) checks of its arguments before it
// reads, and how it refuses them: the status in errno and *error at line 0
// (no place in the input).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "zelqavalue.h"

namespace zv {

inline void refuseCall(ZV_parseError *error, int status, const char *message) {
    if (error != nullptr) {
        *error = ZV_parseError{};
        (void)std::snprintf(error->message, sizeof error->message, "%s", message);
    }
    errno = status;
}

// Whether the options' flags are all known ones; else the call is refused
// (EINVAL) naming those that are not.
inline bool knownReadFlags(const ZV_readOptions *options, ZV_parseError *error) {
    const std::uint32_t unknown =
        options != nullptr ? options->flags & ~std::uint32_t{ZV_READ_KNOWN_FLAGS} : 0;
    if (unknown == 0) {
        return true;
    }
    char message[sizeof error->message];
    (void)std::snprintf(message, sizeof message,
                        "unknown read flags 0x%X (the known ones are 0x%X)",
                        static_cast<unsigned>(unknown), static_cast<unsigned>(ZV_READ_KNOWN_FLAGS));
    refuseCall(error, EINVAL, message);
    return false;
}

}  // namespace zv
