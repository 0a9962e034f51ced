// ZV_writeXml and ZV_writeXmlFile: the XML text form handed on in pieces of
// at most one fixed buffer, never held whole.
#include <cerrno>
#include <cstdio>

#include "module_state.h"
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

}  // namespace
}  // namespace zv

using namespace zv;

extern "C" {

int ZV_writeXml(const ZV_value *value, ZV_writeHook write, void *context) {
    if (!hasTextForm(value)) {
        return EINVAL;
    }
    auto *buffer = static_cast<char *>(_xmalloc(kStreamBufferSize));
    if (buffer == nullptr) {
        return ENOMEM;
    }
    Stream stream{write, context};
    Output<Stream> out(buffer, kStreamBufferSize, stream);
    writeXml(out, value);
    if (out.status() == 0) {
        stream.handOn(out);
    }
    const int status = out.status();
    _xfree(buffer);
    return status;
}

int ZV_writeXmlFile(const ZV_value *value, FILE *stream) {
    const int status = ZV_writeXml(value, writeToFile, stream);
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
