// The reading calls of the C interface: the options checked, the window
// set up over the source, and the reader built for what is asked run over it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "io/input_window.h"
#include "io/read_call.h"
#include "xml/xml_event_sink.h"
#include "xml/xml_read.h"
#include "xml/xml_reader.h"
#include "zelqavalue.h"

namespace zv {
namespace {

using reading::EventSink;
using reading::Limits;

// The options, checked, and the window set up for them; false (errno set,
// and *error) when they are not options.
bool setUp(InputWindow &input, const ZV_readOptions *options, Limits *limits,
           ZV_parseError *error) {
    // SIZE_MAX stands for no limit. With null options these values stay as they are, and limits
    // keeps its own defaults.
    std::size_t maxBytes = SIZE_MAX;
    bool strict = false;
    if (!knownReadFlags(options, error)) {
        return false;
    }
    if (options != nullptr) {
        strict = (options->flags & ZV_READ_STRICT) != 0;
        limits->lines = (options->flags & ZV_READ_OFFSETS_ONLY) == 0;
        // In the options 0 means no limit and becomes the largest value here, so the reader can
        // compare without a special case: a maxDepth of 0 gives UINT32_MAX, one of 3 stays 3.
        limits->depth = options->maxDepth != 0 ? options->maxDepth : UINT32_MAX;
        limits->positions = options->onPosition;
        limits->positionContext = options->positionContext;
        limits->text = options->maxTextBytes != 0 ? options->maxTextBytes : SIZE_MAX;
        maxBytes = options->maxDocumentBytes != 0 ? options->maxDocumentBytes : SIZE_MAX;
    }
    // This comes last because it needs strict and maxBytes from the options; any failure of it is
    // reported as ENOMEM.
    if (input.setUp(strict, maxBytes) != 0) {
        refuseCall(error, ENOMEM, "out of memory");
        return false;
    }
    return true;
}

}  // namespace

ZV_value *readTree(InputWindow &input, const ZV_readOptions *options, ZV_parseError *error) {
    Limits limits;
    if (!setUp(input, options, &limits, error)) {
        return nullptr;
    }
    return reading::readTree(input, limits, error);
}

int readEvents(InputWindow &input, const ZV_readOptions *options, ZV_eventHook onEvent,
               void *context, ZV_parseError *error) {
    Limits limits;
    // Refused before the window is set up, so nothing has been asked of the source yet.
    if (onEvent == nullptr) {
        refuseCall(error, EINVAL, "no event hook");
        return EINVAL;
    }
    if (!setUp(input, options, &limits, error)) {
        // setUp reports through errno, which becomes the return value here.
        return errno;
    }
    // An event's label points into this sink, which keeps only the latest label and ends with the
    // call, so a hook that wants a label later must copy it.
    EventSink sink(onEvent, context);
    return reading::readEvents(input, limits, sink, error);
}

}  // namespace zv

extern "C" {

ZV_value *ZV_parseXmlStrWith(const char *text, size_t length, const ZV_readOptions *options,
                             ZV_parseError *error) {
    // A length of 0 asks for strlen, so the text must then be zero-terminated, and even an empty
    // text needs its zero byte.
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::InputWindow input(text, length);
    return zv::readTree(input, options, error);
}

ZV_value *ZV_parseXmlStr(const char *text, size_t length, ZV_parseError *error) {
    return ZV_parseXmlStrWith(text, length, nullptr, error);
}

ZV_value *ZV_readXmlWith(ZV_readHook read, void *context, const ZV_readOptions *options,
                         ZV_parseError *error) {
    if (read == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    zv::InputWindow input(read, context);
    return zv::readTree(input, options, error);
}

ZV_value *ZV_readXml(ZV_readHook read, void *context, ZV_parseError *error) {
    return ZV_readXmlWith(read, context, nullptr, error);
}

int ZV_parseXmlEvents(const char *text, size_t length, const ZV_readOptions *options,
                      ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    if (length == 0) {
        length = std::strlen(text);
    }
    zv::InputWindow input(text, length);
    return zv::readEvents(input, options, onEvent, context, error);
}

// There are two contexts: readContext goes to the read hook, context to the event hook. A null
// read hook is told by the return value, where ZV_readXmlWith uses errno.
int ZV_readXmlEvents(ZV_readHook read, void *readContext, const ZV_readOptions *options,
                     ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    if (read == nullptr) {
        return EINVAL;
    }
    zv::InputWindow input(read, readContext);
    return zv::readEvents(input, options, onEvent, context, error);
}

}  // extern "C"
