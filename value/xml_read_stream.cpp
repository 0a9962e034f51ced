// ZV_readXmlFile and its forms: the reader over a stdio stream, through
// the window its read hook fills (file_reading.h).
#include <cerrno>
#include <cstdio>

#include "file_reading.h"
#include "zelqavalue.h"

// Wraps a stdio stream in a StreamInput and passes its read hook to the hook-based readers, for a
// tree or for events.
extern "C" ZV_value *ZV_readXmlFileWith(FILE *stream, const ZV_readOptions *options,
                                        ZV_parseError *error) {
    if (stream == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // A local is enough: the hook gets its address only while ZV_readXmlWith runs.
    zv::StreamInput source(stream);
    return ZV_readXmlWith(zv::StreamInput::read, &source, options, error);
}

extern "C" ZV_value *ZV_readXmlFile(FILE *stream, ZV_parseError *error) {
    return ZV_readXmlFileWith(stream, nullptr, error);
}

extern "C" int ZV_readXmlFileEvents(FILE *stream, const ZV_readOptions *options,
                                    ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    // The code is returned here, not put in errno as the tree form does.
    if (stream == nullptr) {
        return EINVAL;
    }
    zv::StreamInput source(stream);
    return ZV_readXmlEvents(zv::StreamInput::read, &source, options, onEvent, context, error);
}
