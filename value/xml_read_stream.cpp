// ZV_readXmlFile: the reader over a stdio stream. The rest of a regular file
// that the stream has read nothing ahead of is mapped and read as text in
// memory, a step at a time with the pages behind dropped: no window to take
// (a large block, whose taking makes glibc consolidate the small blocks a
// caller's freed trees left, at the cost of the tree being read), no copy.
// Any other stream is read through a hook.
#include <cerrno>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZV_MAPS_FILES 1
#endif

#include "file_reading.h"
#include "input_window.h"
#include "xml_read.h"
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

namespace {

#if defined(ZV_MAPS_FILES)

// The rest of a regular file, mapped read-only.
class MappedRest {
public:
    // Bytes the reader is handed at a time, and how far it moves on before
    // the pages behind it are dropped: what of the file is resident at most.
    static constexpr std::size_t kStep = std::size_t{256} << 10;

    // Maps what stream has left when it is a regular file whose stream
    // holds no bytes read ahead (or pushed back, or written): its position
    // is its descriptor's.
    explicit MappedRest(FILE *stream) : stream_(stream) {
        const int fd = fileno(stream);
        struct stat status {};
        if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            return;
        }
        const off_t at = ftello(stream);
        if (at < 0 || lseek(fd, 0, SEEK_CUR) != at || status.st_size <= at) {
            return;
        }
        const long page = sysconf(_SC_PAGESIZE);
        if (page <= 0) {
            return;
        }
        const off_t start = at - at % page;
        const auto length = static_cast<std::size_t>(status.st_size - start);
        void *base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, start);
        if (base == MAP_FAILED) {
            return;
        }
        (void)madvise(base, length, MADV_SEQUENTIAL);
        base_ = static_cast<char *>(base);
        length_ = length;
        text_ = base_ + (at - start);
        dropped_ = base_;
        page_ = static_cast<std::size_t>(page);
        end_ = status.st_size;
    }
    MappedRest(const MappedRest &) = delete;
    MappedRest &operator=(const MappedRest &) = delete;
    // Unmapped, and the stream at the end of what was mapped: read to its end.
    ~MappedRest() {
        if (base_ != nullptr) {
            (void)munmap(base_, length_);
            (void)fseeko(stream_, end_, SEEK_SET);
        }
    }

    [[nodiscard]] bool mapped() const { return base_ != nullptr; }
    [[nodiscard]] const char *text() const { return text_; }
    [[nodiscard]] std::size_t size() const {
        return length_ - static_cast<std::size_t>(text_ - base_);
    }

    // InputWindow::Release: the pages wholly before upTo, a step at a time.
    static void release(void *context, const char *upTo) {
        auto *self = static_cast<MappedRest *>(context);
        if (upTo < self->dropped_ || upTo > self->base_ + self->length_ ||
            static_cast<std::size_t>(upTo - self->dropped_) < kStep) {
            return;
        }
        const auto offset = static_cast<std::size_t>(upTo - self->base_);
        char *to = self->base_ + offset - offset % self->page_;
        (void)madvise(self->dropped_, static_cast<std::size_t>(to - self->dropped_), MADV_DONTNEED);
        self->dropped_ = to;
    }

private:
    FILE *stream_;
    char *base_ = nullptr;  // page-aligned
    std::size_t length_ = 0;
    const char *text_ = nullptr;  // where the stream stood
    char *dropped_ = nullptr;     // pages before it are dropped
    std::size_t page_ = 0;
    off_t end_ = 0;
};

#endif

}  // namespace

extern "C" ZV_value *ZV_readXmlFileWith(FILE *stream, const ZV_readOptions *options,
                                        ZV_parseError *error) {
    if (stream == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
#if defined(ZV_MAPS_FILES)
    MappedRest rest(stream);
    if (rest.mapped()) {
        zv::InputWindow input(rest.text(), rest.size(), MappedRest::kStep, MappedRest::release,
                              &rest);
        return zv::readTree(input, options, error);
    }
#endif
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
#if defined(ZV_MAPS_FILES)
    MappedRest rest(stream);
    if (rest.mapped()) {
        zv::InputWindow input(rest.text(), rest.size(), MappedRest::kStep, MappedRest::release,
                              &rest);
        return zv::readEvents(input, options, onEvent, context, error);
    }
#endif
    return ZV_readXmlEvents(zv::readFromFile, stream, options, onEvent, context, error);
}
