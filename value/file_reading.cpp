// Reading a stdio stream for the readers' FILE forms (file_reading.h).
#include "file_reading.h"

#include <cerrno>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>
// Feeds a reader from a stdio stream by one of two routes chosen in the constructor: pread at an
// offset kept here, or fread. Since pread does not move the descriptor's position, the destructor
// brings the stream up to date.
#define ZV_READS_DESCRIPTORS 1
#endif

namespace zv {

StreamInput::StreamInput(FILE *stream) : stream_(stream) {
#if defined(ZV_READS_DESCRIPTORS)
    // The stream's position is its descriptor's only when stdio holds no
    // bytes of it (read ahead, pushed back or written).
    const int fd = fileno(stream);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const off_t at = ftello(stream);
    // If stdio has buffered 4096 bytes and handed out 10, ftello gives 10 but lseek 4096, so fread
    // is used.
    if (at < 0 || lseek(fd, 0, SEEK_CUR) != at) {
        return;
    }
    fd_ = fd;
    offset_ = at;
#endif
}

StreamInput::~StreamInput() {
#if defined(ZV_READS_DESCRIPTORS)
    if (moved_) {
        const int saved = errno;
        (void)fseeko(stream_, offset_, SEEK_SET);
        errno = saved;
    }
#endif
}

int StreamInput::read(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
    auto *self = static_cast<StreamInput *>(context);
    *length = 0;
#if defined(ZV_READS_DESCRIPTORS)
    if (self->fd_ >= 0) {
        ssize_t got = 0;
        do {
            // A signal may interrupt the call before any byte arrives; it is then repeated at the
            // same offset.
            got = pread(self->fd_, buffer, capacity, self->offset_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return errno != 0 ? errno : EIO;
        }
        self->offset_ += got;
        self->moved_ = true;
        *length = static_cast<std::size_t>(got);
        // At end of file got is 0, which the window takes as the end.
        return 0;
    }
#endif
    // Cleared so that an older errno is not reported as this read's error.
    errno = 0;
    const std::size_t got = std::fread(buffer, 1, capacity, self->stream_);
    if (std::ferror(self->stream_) != 0) {
        return errno != 0 ? errno : EIO;
    }
    *length = got;
    return 0;
}

}  // namespace zv
