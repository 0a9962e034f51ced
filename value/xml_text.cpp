// ZV_toXmlStr: the XML text form into one buffer from the hooks that grows
// geometrically and is trimmed to the text at the end.
#include <cerrno>
#include <cstdint>

#include "value_making.h"
#include "xml_writer.h"
#include "zelqavalue.h"

namespace zv {
namespace {

// Grows the buffer to twice its size, or to what the write needs.
struct GrowingBuffer {
    void makeRoom(Output<GrowingBuffer> &out, std::size_t wanted) {
        const std::size_t used = out.used();
        const std::size_t capacity = out.capacity();
        if (wanted > SIZE_MAX / 2 - used || capacity > SIZE_MAX / 2) {
            out.fail(ENOMEM);
            return;
        }
        const std::size_t size = capacity * 2 > used + wanted ? capacity * 2 : used + wanted;
        auto *grown = static_cast<char *>(_xrealloc(out.begin(), size));
        if (grown == nullptr) {
            out.fail(ENOMEM);
            return;
        }
        out.reset(grown, used, size);
    }
};

}  // namespace
}  // namespace zv

using namespace zv;

namespace zv {
namespace {

// The text into a growing buffer, with the walk Write picks; NULL with
// errno set when it fails.
template <typename Write>
char *toXmlText(const ZV_value *value, Write &&write) {
    const std::size_t capacity = firstCapacity(value);
    auto *buffer = static_cast<char *>(_xmalloc(capacity));
    if (buffer == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    GrowingBuffer sink;
    Output<GrowingBuffer> out(buffer, capacity, sink);
    write(out);
    out.bytes("", 1);  // the terminator
    const std::size_t length = out.used();
    if (out.status() != 0) {
        errno = out.status();
        _xfree(out.begin());
        return nullptr;
    }
    char *text = out.begin();
    if (length != out.capacity()) {
        // A refused trim leaves the complete text in its larger block.
        if (auto *trimmed = static_cast<char *>(_xrealloc(text, length))) {
            text = trimmed;
        }
    }
    return text;
}

}  // namespace
}  // namespace zv

extern "C" {

char *ZV_toXmlStr(const ZV_value *value) {
    if (!hasTextForm(value)) {
        return nullptr;
    }
    return toXmlText(value, [value](Output<GrowingBuffer> &out) { writeXml(out, value); });
}

char *ZV_toXmlStrWith(const ZV_value *value, const ZV_writeOptions *options) {
    const int refused = !hasTextForm(value) ? EINVAL : checkOptions(options);
    if (refused != 0) {
        errno = refused;
        return nullptr;
    }
    return toXmlText(
        value, [value, options](Output<GrowingBuffer> &out) { writeXmlWith(out, value, options); });
}

}  // extern "C"
