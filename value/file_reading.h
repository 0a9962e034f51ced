// The read hook over a stdio stream, for the readers' FILE forms (XML and
// JSON alike).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "input_window.h"

namespace zv {

// What a stream has left, handed to a reader's window piece by piece. A
// regular file whose stream holds nothing read ahead (just opened, or
// positioned by fseek) is read from its descriptor at the stream's
// position, into a window of kFileWindow bytes (no stdio buffer taken;
// a quarter of the system calls and refills of the 16 KiB window on the
// stack, which made a file read 1.13 times a read of the same text in
// memory, against 1.06); any other stream through fread into the stack's
// window (a pipe hands over what has arrived). Never mapped: another
// process may shrink or rewrite the file meanwhile, which a mapping turns
// into SIGBUS, where a read only ends early (or reads the new bytes).
class StreamInput {
public:
    // The window a regular file is read into, taken through the hooks.
    static constexpr std::size_t kFileWindow = InputWindow::kKeptCapacity;

    explicit StreamInput(FILE *stream);
    StreamInput(const StreamInput &) = delete;
    StreamInput &operator=(const StreamInput &) = delete;
    // A file read from its descriptor: the stream is moved to after the
    // bytes read (errno kept).
    ~StreamInput();

    // ZV_readHook, context a StreamInput: up to capacity bytes; 0, or the
    // stream's errno (EIO when it sets none) on a read error.
    static int read(void *context, char *buffer, std::size_t capacity, std::size_t *length);

    // The window to read it through.
    [[nodiscard]] std::size_t window() const {
        return fd_ >= 0 ? kFileWindow : InputWindow::kCapacity;
    }

private:
    FILE *stream_;
    int fd_ = -1;  // the regular file's descriptor, read at offset_; -1: fread
    off_t offset_ = 0;
    bool moved_ = false;
};

}  // namespace zv
