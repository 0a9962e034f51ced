// ZV_readXmlFile: the reader over a stdio stream.
#include <cerrno>
#include <cstdio>

#include "file_reading.h"
#include "zelqavalue.h"

int zv::readFromFile(void *context, char *buffer, size_t capacity, size_t *length) {
    auto *stream = static_cast<FILE *>(context);
    errno = 0;
    const std::size_t got = std::fread(buffer, 1, capacity, stream);
    if (std::ferror(stream) != 0) {
        *length = 0;
        return errno != 0 ? errno : EIO;
    }
    *length = got;
    return 0;
}

extern "C" ZV_value *ZV_readXmlFileWith(FILE *stream, const ZV_readOptions *options,
                                        ZV_parseError *error) {
    if (stream == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return ZV_readXmlWith(zv::readFromFile, stream, options, error);
}

extern "C" ZV_value *ZV_readXmlFile(FILE *stream, ZV_parseError *error) {
    return ZV_readXmlFileWith(stream, nullptr, error);
}

extern "C" int ZV_readXmlFileEvents(FILE *stream, const ZV_readOptions *options,
                                    ZV_eventHook onEvent, void *context, ZV_parseError *error) {
    if (stream == nullptr) {
        return EINVAL;
    }
    return ZV_readXmlEvents(zv::readFromFile, stream, options, onEvent, context, error);
}
