// The FILE side of the streaming sink.
#include "io/output_sinks.h"

namespace zv {

int writeToFile(void *context, const char *bytes, std::size_t length) {
    auto *file = static_cast<std::FILE *>(context);
    const int saved = errno;
    // Cleared first, so that a value left by an earlier call is not returned as this write's
    // failure.
    errno = 0;
    if (std::fwrite(bytes, 1, length, file) == length) {
        errno = saved;
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

int flushAfter(int status, std::FILE *stream) {
    // An earlier failure is passed on as it is, and the stream is then not flushed.
    if (status != 0) {
        return status;
    }
    const int saved = errno;
    errno = 0;
    if (std::fflush(stream) != 0) {
        return errno != 0 ? errno : EIO;
    }
    errno = saved;
    return 0;
}

}  // namespace zv
