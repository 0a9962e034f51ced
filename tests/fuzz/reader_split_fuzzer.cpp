// The reader over a hook that hands the input over in pieces the fuzzer
// chooses, and over a regular file (read from where its stream stands),
// against the same input read whole: the same tree, or the same error
// (errno, offset, line, column, message).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../counting_hooks.h"
#include "fuzz_check.h"
#include "fuzz_hooks.h"
#include "zelqavalue.h"

namespace {

using zvfuzz::check;

struct Pieces {
    const char *text;
    std::size_t length;
    const std::uint8_t *sizes;  // piece sizes, used in turn (0 stands for 256)
    std::size_t sizeCount;
    std::size_t pos = 0;
    std::size_t next = 0;
};

int hand(void *context, char *buffer, size_t capacity, size_t *length) {
    auto *pieces = static_cast<Pieces *>(context);
    std::size_t size = 4096;
    if (pieces->sizeCount > 0) {
        const std::uint8_t chosen = pieces->sizes[pieces->next++ % pieces->sizeCount];
        size = chosen == 0 ? 256 : chosen;
    }
    size = std::min({size, capacity, pieces->length - pieces->pos});
    std::memcpy(buffer, pieces->text + pieces->pos, size);
    pieces->pos += size;
    *length = size;
    return 0;
}

// The tree's text, or the error in full.
std::string outcome(ZV_value *value, const ZV_parseError &error) {
    if (value == nullptr) {
        return "refused " + std::to_string(errno) + " " + std::to_string(error.offset) + " " +
               std::to_string(error.line) + ":" + std::to_string(error.column) + " " +
               error.message;
    }
    std::string text = zvfuzz::written(value);
    ZVDestroy(value);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZV_setNoticeHook(nullptr, nullptr);
    return 0;
}

// Input: one byte k, then k % 16 piece sizes, then the document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t sizeCount = std::min<std::size_t>(data[0] % 16, size - 1);
    const auto *text = reinterpret_cast<const char *>(data + 1 + sizeCount);
    const std::size_t length = size - 1 - sizeCount;
    zvfuzz::startInput();
    ZV_parseError error{};
    errno = 0;
    const std::string whole =
        length > 0 ? outcome(ZV_parseXmlStr(text, length, &error), error) : "empty";
    if (length > 0) {
        Pieces pieces{text, length, data + 1, sizeCount};
        ZV_parseError split{};
        errno = 0;
        const std::string inPieces = outcome(ZV_readXml(hand, &pieces, &split), split);
        check(inPieces == whole, "pieces read as the whole input is");
        check(whole.rfind("refused", 0) == 0 || pieces.pos == length,
              "an accepted input was read to its end");
        // The same bytes in a file, after the piece sizes' bytes, read from
        // there by a stream that has read nothing yet.
        const int fd = memfd_create("zv_split", 0);
        const auto prefix = static_cast<off_t>(1 + sizeCount);
        if (fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size) &&
            lseek(fd, prefix, SEEK_SET) == prefix) {
            FILE *file = fdopen(fd, "rb");
            check(file != nullptr, "the file opened");
            ZV_parseError fromFile{};
            errno = 0;
            check(outcome(ZV_readXmlFile(file, &fromFile), fromFile) == whole,
                  "a file read as the whole input is");
            check(whole.rfind("refused", 0) == 0 || std::ftell(file) == static_cast<long>(size),
                  "an accepted file was read to its end");
            (void)std::fclose(file);
        } else if (fd >= 0) {
            (void)close(fd);
        }
    }
    zvfuzz::finishInput();
    return 0;
}
