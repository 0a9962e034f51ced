// Raw bytes into the reader: it never crashes or leaks; it refuses with
// EINVAL and a position inside the input, or gives a tree whose text reads
// back to the same text. Now and then one allocation is refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../counting_hooks.h"
#include "fuzz_check.h"
#include "zelqavalue.h"

namespace {

using zvtest::hookLog;

using zvfuzz::check;
using zvfuzz::fail;

std::string written(const ZV_value *value) {
    char *text = ZV_toXmlStr(value);
    check(text != nullptr, "a tree read without refusals writes");
    std::string copy = text;
    zvtest::countingFree(text);
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZV_setNoticeHook(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    hookLog() = zvtest::HookLog{};
    initZV(zvtest::countingMalloc, zvtest::countingRealloc, zvtest::countingFree, nullptr, nullptr);
    // The first byte picks an allocation to refuse (0: none); the rest is the input.
    hookLog().failAt = data[0] % 4 == 0 ? data[0] / 4 : 0;
    const auto *text = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;
    ZV_parseError error{};
    errno = 0;
    ZV_value *value = length > 0 ? ZV_parseXmlStr(text, length, &error) : nullptr;
    const bool refused = hookLog().failed != 0;
    hookLog().failAt = 0;
    if (value == nullptr) {
        if (length > 0) {
            check(errno == EINVAL || (errno == ENOMEM && refused), "errno of a refusal");
            if (errno == EINVAL) {
                check(error.offset <= length, "error offset inside the input");
                check(std::memchr(error.message, '\0', sizeof error.message) != nullptr &&
                          error.message[0] != '\0',
                      "error message");
                check(error.line >= 1 && error.column >= 1, "error line and column");
            }
        }
    } else {
        const std::string once = written(value);
        ZVDestroy(value);
        ZV_value *again = ZV_parseXmlStr(once.data(), once.size(), nullptr);
        check(again != nullptr, "the text of a tree read reads back");
        check(written(again) == once, "the text read back writes the same");
        ZVDestroy(again);
    }
    check(!hookLog().badRelease, "a block was released twice or came from elsewhere");
    check(!hookLog().misuse, "a hook was handed NULL");
    check(hookLog().live.empty(), "blocks left outstanding");
    return 0;
}
