// Paths, set and delete by path, differences and merging against the
// reference model (tree_model.h) on every input, and every item's path
// leading back to it. The input is a program of bytes (tree_model_check.h):
// a control byte (an allocation to refuse in the merge), two trees from a
// small alphabet of keys, instances (delete markers among them) and
// nesting, then paths, so that repeated keys, markers, nested arrays and
// empty keys come up in the first seconds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tree_model_check.h"
#include "fuzz_check.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZV_setNoticeHook(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::startInput();
    const std::string failure = zvmodel::checkTreeOperations(data, size);
    zvfuzz::check(failure.empty(), failure.c_str());
    zvfuzz::finishInput();
    return 0;
}
