// ZV_writeXml and ZV_writeXmlFile: the XML text form handed on in pieces of
// at most one fixed buffer, never held whole.
#include <cerrno>
#include <cstdio>

#include "io/output_sinks.h"
#include "xml/xml_writer.h"
#include "zelqavalue.h"

using namespace zv;

extern "C" {

int ZV_writeXml(const ZV_value *value, ZV_writeHook write, void *context) {
    // A value without a text form is refused before streamText() is given the hook, so nothing is
    // written for it.
    if (!hasTextForm(value)) {
        return EINVAL;
    }
    return streamText(write, context, [value](Output<Stream> &out) { writeXml(out, value); });
}

int ZV_writeXmlWith(const ZV_value *value, const ZV_writeOptions *options, ZV_writeHook write,
                    void *context) {
    if (!hasTextForm(value)) {
        return EINVAL;
    }
    // Checked after the value, so when both are bad the caller gets EINVAL for the value; a
    // refusal here is returned unchanged, before any output starts.
    const int refused = checkOptions(options);
    if (refused != 0) {
        return refused;
    }
    return streamText(write, context,
                      [value, options](Output<Stream> &out) { writeXmlWith(out, value, options); });
}

int ZV_writeXmlFile(const ZV_value *value, FILE *stream) {
    // The null options reach checkOptions() and writeXmlWith() as they are.
    return ZV_writeXmlFileWith(value, nullptr, stream);
}

int ZV_writeXmlFileWith(const ZV_value *value, const ZV_writeOptions *options, FILE *stream) {
    // The write runs first, being the argument; its status, even a refusal, then passes through
    // flushAfter().
    return flushAfter(ZV_writeXmlWith(value, options, writeToFile, stream), stream);
}

}  // extern "C"
