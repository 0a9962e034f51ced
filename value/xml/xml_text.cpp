// ZV_toXmlStr: the XML text form into one buffer from the hooks that grows
// geometrically and is trimmed to the text at the end.
#include <cerrno>

#include "io/output_sinks.h"
#include "xml/xml_writer.h"
#include "zelqavalue.h"

using namespace zv;

extern "C" {

char *ZV_toXmlStr(const ZV_value *value) {
    if (!hasTextForm(value)) {
        return nullptr;
    }
    return toText(firstCapacity(value),
                  [value](Output<GrowingBuffer> &out) { writeXml(out, value); });
}

char *ZV_toXmlStrWith(const ZV_value *value, const ZV_writeOptions *options) {
    const int refused = !hasTextForm(value) ? EINVAL : checkOptions(options);
    if (refused != 0) {
        errno = refused;
        return nullptr;
    }
    return toText(firstCapacity(value), [value, options](Output<GrowingBuffer> &out) {
        writeXmlWith(out, value, options);
    });
}

}  // extern "C"
