// ZV_writeXml and ZV_writeXmlFile: the XML text form handed on in pieces of
// at most one fixed buffer, never held whole.
#include <cerrno>
#include <cstdio>

#include "value_making.h"
#include "xml_writer.h"
#include "zelqavalue.h"

namespace zv {
namespace {

// Piece size: large enough that the hook's per-call cost disappears, small
// enough to stay in the cache (measured in the bench).
constexpr std::size_t kStreamBufferSize = std::size_t{64} * 1024;

// Hands what the buffer holds to the hook and starts it again.
struct Stream {
    ZV_writeHook write;
    void *context;

    void makeRoom(Output<Stream> &out, std::size_t /*wanted*/) const { handOn(out); }

    void handOn(Output<Stream> &out) const {
        if (out.used() == 0) {
            return;
        }
        const int status = write(context, out.begin(), out.used());
        if (status != 0) {
            out.fail(status);
            return;
        }
        out.reset(out.begin(), 0, out.capacity());
    }
};

// A failed write reports the stream's errno; a successful one leaves errno
// as the caller had it.
int writeToFile(void *context, const char *bytes, std::size_t length) {
    auto *file = static_cast<std::FILE *>(context);
    const int saved = errno;
    errno = 0;
    if (std::fwrite(bytes, 1, length, file) == length) {
        errno = saved;
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

// Streams the text that write puts into a fixed buffer.
template <typename Write>
int streamXml(ZV_writeHook hook, void *context, Write &&write) {
    auto *buffer = static_cast<char *>(_xmalloc(kStreamBufferSize));
    if (buffer == nullptr) {
        return ENOMEM;
    }
    Stream stream{hook, context};
    Output<Stream> out(buffer, kStreamBufferSize, stream);
    write(out);
    if (out.status() == 0) {
        stream.handOn(out);
    }
    const int status = out.status();
    _xfree(buffer);
    return status;
}

}  // namespace
}  // namespace zv

using namespace zv;

extern "C" {

int ZV_writeXml(const ZV_value *value, ZV_writeHook write, void *context) {
    if (!hasTextForm(value)) {
        return EINVAL;
    }
    return streamXml(write, context, [value](Output<Stream> &out) { writeXml(out, value); });
}

int ZV_writeXmlWith(const ZV_value *value, const ZV_writeOptions *options, ZV_writeHook write,
                    void *context) {
    if (!hasTextForm(value)) {
        return EINVAL;
    }
    const int refused = checkOptions(options);
    if (refused != 0) {
        return refused;
    }
    return streamXml(write, context,
                     [value, options](Output<Stream> &out) { writeXmlWith(out, value, options); });
}

int ZV_writeXmlFile(const ZV_value *value, FILE *stream) {
    return ZV_writeXmlFileWith(value, nullptr, stream);
}

int ZV_writeXmlFileWith(const ZV_value *value, const ZV_writeOptions *options, FILE *stream) {
    const int status = ZV_writeXmlWith(value, options, writeToFile, stream);
    if (status != 0) {
        return status;
    }
    // Buffered bytes that cannot be written fail here, not at fclose.
    const int saved = errno;
    errno = 0;
    if (std::fflush(stream) != 0) {
        return errno != 0 ? errno : EIO;
    }
    errno = saved;
    return 0;
}

}  // extern "C"
