// The counting hooks around one fuzz input: installed fresh at its start;
// at its end every block released once and no hook handed NULL, and the
// hooks' own bookkeeping released too, so that libFuzzer sees the input
// free all it took (else it looks for leaks after every input).
#pragma once

#include <string>

#include "../counting_hooks.h"
#include "fuzz_check.h"
#include "zelqavalue.h"

namespace zvfuzz {

inline void startInput(const char *encoding = nullptr, const char *lang = nullptr) {
    zvtest::hookLog() = zvtest::HookLog{};
    zvtest::hookLog().recordsEachBlock = false;  // the live blocks are enough
    initZV(zvtest::countingMalloc, zvtest::countingRealloc, zvtest::countingFree, encoding, lang);
}

inline void finishInput() {
    check(!zvtest::hookLog().badRelease, "a block was released twice or came from elsewhere");
    check(!zvtest::hookLog().misuse, "a hook was handed NULL");
    check(zvtest::hookLog().live.empty(), "blocks left outstanding");
    zvtest::hookLog() = zvtest::HookLog{};
}

// The text of a tree read without refusals.
inline std::string written(const ZV_value *value) {
    char *text = ZV_toXmlStr(value);
    check(text != nullptr, "a tree read without refusals writes");
    std::string copy = text;
    zvtest::countingFree(text);
    return copy;
}

}  // namespace zvfuzz
