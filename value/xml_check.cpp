// ZV_checkXmlText: the check of ZV_WRITE_CHECKED, for callers.
#include <cerrno>
#include <cstddef>

#include "xml_syntax.h"
#include "zelqavalue.h"

// Scans for the first byte XML text cannot hold; reaching length means none was found.
extern "C" int ZV_checkXmlText(const char *bytes, size_t length, size_t *offset) {
    const std::size_t first = zv::xml::firstNonXmlByte(bytes, length);
    if (first == length) {
        return 0;
    }
    // A null offset means the caller wants only the verdict.
    if (offset != nullptr) {
        *offset = first;
    }
    return EILSEQ;
}
