// The read hook over a stdio stream, for the readers' FILE forms (XML and
// JSON alike).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace zv {

// What a stream has left, handed to a reader's window piece by piece. A
// regular file whose stream holds nothing read ahead (just opened, or
// positioned by fseek) is read with pread from its descriptor at the
// stream's position (no stdio buffer taken); any other stream through
// fread. Never mapped: another process may truncate or rewrite the file
// meanwhile, which a mapping turns into SIGBUS, where a read only ends
// early (or reads the new bytes). The window stays the 16 KiB one on the
// reader's stack: one of 64 KiB from the heap copies in a quarter of the
// calls, but a block living through the read makes glibc trim the heap
// when the tree is released, and the next read then faults the tree's
// pages in again (bench/README.md).
class StreamInput {
public:
    explicit StreamInput(FILE *stream);
    StreamInput(const StreamInput &) = delete;
    StreamInput &operator=(const StreamInput &) = delete;
    // A file read from its descriptor: the stream is moved to after the
    // bytes read (errno kept).
    ~StreamInput();

    // ZV_readHook, context a StreamInput: up to capacity bytes; 0, or the
    // stream's errno (EIO when it sets none) on a read error.
    static int read(void *context, char *buffer, std::size_t capacity, std::size_t *length);

private:
    FILE *stream_;
    int fd_ = -1;  // the regular file's descriptor, read at offset_; -1: fread
    off_t offset_ = 0;
    bool moved_ = false;
};

}  // namespace zv
