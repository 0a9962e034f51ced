// Raw bytes into the reader: it never crashes or leaks; it refuses with
// EINVAL and a position inside the input whose line and column agree with
// its offset when both count UTF-8 bytes (and which a byte order mark in
// front moves by its three bytes), or gives a tree whose text reads back to the same text. Now and
// then one allocation is refused; now and then the tree is taken apart and
// released piece by piece in a random order.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../counting_hooks.h"
#include "fuzz_check.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

namespace {

using zvtest::hookLog;

using zvfuzz::check;
using zvfuzz::fail;
using zvfuzz::written;

// Whether positions count the input's own bytes as UTF-8: not UTF-16 (told
// by its first bytes), and no encoding declared (ISO-8859-1 is counted in
// its UTF-8 form).
bool readAsUtf8(const char *text, std::size_t length) {
    const std::string input(text, length);
    const std::string head = input.substr(0, 4);
    if (head.rfind("\xFF\xFE", 0) == 0 || head.rfind("\xFE\xFF", 0) == 0 ||
        head == std::string("<\0?\0", 4) || head == std::string("\0<\0?", 4)) {
        return false;
    }
    const std::size_t start = input.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (input.compare(start, 5, "<?xml") != 0) {
        return true;
    }
    return input.substr(start, input.find("?>", start) - start).find("encoding") ==
           std::string::npos;
}

// The line and column of an offset, counted afresh: lines end at LF,
// columns count bytes, the first line begins after a byte order mark.
void checkPosition(const char *text, const ZV_parseError &error) {
    std::uint32_t line = 1;
    std::size_t lineStart = error.offset >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    for (std::size_t i = 0; i < error.offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    check(error.line == line, "error line agrees with its offset");
    check(error.column == error.offset - lineStart + 1, "error column agrees with its offset");
}

// The same input behind a byte order mark: the same fault, three bytes on
// and at the same line and column.
void checkBehindByteOrderMark(const char *text, std::size_t length, const ZV_parseError &error) {
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        return;
    }
    const std::string marked = "\xEF\xBB\xBF" + std::string(text, length);
    ZV_parseError moved{};
    ZV_value *value = ZV_parseXmlStr(marked.data(), marked.size(), &moved);
    check(value == nullptr, "a byte order mark changes nothing");
    check(moved.offset == error.offset + 3 && moved.line == error.line &&
              moved.column == error.column && std::strcmp(moved.message, error.message) == 0,
          "a byte order mark moves the fault by three bytes, not its column");
}

// Takes a read tree apart in an order drawn from seed: every item's value
// swapped for a number of the caller's, the values taken out released in
// another order, the root last. Values share their chunks with others
// released earlier or later; the counting hooks' ledger (every block
// released once, none left) is the oracle.
void releaseInPieces(ZV_value *root, std::uint64_t seed) {
    std::vector<ZV_item *> items;
    std::vector<const ZV_value *> open{root};
    while (!open.empty()) {
        const ZV_value *array = open.back();
        open.pop_back();
        if (array->type != ZV_ARRAY) {
            continue;
        }
        for (auto *item = static_cast<ZV_item *>(array->data); item != nullptr; item = item->next) {
            items.push_back(item);
            open.push_back(item->value);
        }
    }
    auto draw = [&seed](std::size_t below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(seed >> 33) % below;
    };
    auto shuffle = [&draw](auto &list) {
        for (std::size_t i = list.size(); i > 1; --i) {
            std::swap(list[i - 1], list[draw(i)]);
        }
    };
    shuffle(items);
    std::vector<ZV_value *> taken;
    for (ZV_item *item : items) {
        ZV_value *placeholder = ZV_createNumber_int(0);
        check(placeholder != nullptr, "a number without refusals");
        taken.push_back(item->value);
        item->value = placeholder;
    }
    shuffle(taken);
    for (ZV_value *value : taken) {
        ZVDestroy(value);
    }
    ZVDestroy(root);
    check(hookLog().live.empty(), "a tree taken apart leaves no block");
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
    zvfuzz::startInput();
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
                if (readAsUtf8(text, length)) {
                    checkPosition(text, error);
                    checkBehindByteOrderMark(text, length, error);
                }
            }
        }
    } else {
        const std::string once = written(value);
        if (data[0] % 4 == 1) {
            std::uint64_t seed = 0;
            for (std::size_t i = 0; i < size; ++i) {
                seed = seed * 131 + data[i];
            }
            releaseInPieces(value, seed);
        } else {
            ZVDestroy(value);
        }
        ZV_value *again = ZV_parseXmlStr(once.data(), once.size(), nullptr);
        check(again != nullptr, "the text of a tree read reads back");
        check(written(again) == once, "the text read back writes the same");
        ZVDestroy(again);
    }
    zvfuzz::finishInput();
    return 0;
}
