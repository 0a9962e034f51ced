// How the fuzz targets report a broken expectation: a message, then a trap
// that libFuzzer records as a crash with this input.
#pragma once

#include <cstdio>

namespace zvfuzz {

[[noreturn]] inline void fail(const char *what) {
    (void)std::fprintf(stderr, "check failed: %s\n", what);
    __builtin_trap();
}

inline void check(bool ok, const char *what) {
    if (!ok) {
        fail(what);
    }
}

}  // namespace zvfuzz
