// The sinks every writer's vocabulary writes through: a growing buffer for
// the entry points that return one text (ZV_toXmlStr, ZV_toJsonStr), and a
// fixed buffer handed on to a write hook for those that stream
// (ZV_writeXml, ZV_writeJson, and the file variants over a FILE hook).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "io/text_output.h"
#include "tree/value_making.h"
#include "zelqavalue.h"

namespace zv {

// Grows the buffer to twice its size, or to what the write needs.
struct GrowingBuffer {
    void makeRoom(Output<GrowingBuffer> &out, std::size_t wanted) {
        const std::size_t used = out.used();
        const std::size_t capacity = out.capacity();
        if (wanted > SIZE_MAX / 2 - used || capacity > SIZE_MAX / 2) {
            out.fail(ENOMEM);
            return;
        }
        const std::size_t size = capacity * 2 > used + wanted ? capacity * 2 : used + wanted;
        auto *grown = static_cast<char *>(_xrealloc(out.begin(), size));
        if (grown == nullptr) {
            out.fail(ENOMEM);
            return;
        }
        out.reset(grown, used, size);
    }
};

// The text that write puts into a growing buffer of `capacity` bytes to
// begin with, zero-terminated and trimmed to its length; NULL with errno
// set (ENOMEM, or the status write stopped with) when it fails.
template <typename Write>
char *toText(std::size_t capacity, Write &&write) {
    auto *buffer = static_cast<char *>(_xmalloc(capacity));
    if (buffer == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    GrowingBuffer sink;
    Output<GrowingBuffer> out(buffer, capacity, sink);
    write(out);
    out.bytes("", 1);  // the terminator
    const std::size_t length = out.used();
    if (out.status() != 0) {
        errno = out.status();
        _xfree(out.begin());
        return nullptr;
    }
    char *text = out.begin();
    if (length != out.capacity()) {
        // A refused trim leaves the complete text in its larger block.
        if (auto *trimmed = static_cast<char *>(_xrealloc(text, length))) {
            text = trimmed;
        }
    }
    return text;
}

// Piece size of a stream: large enough that the hook's per-call cost
// disappears, small enough to stay in the cache (measured in the bench).
inline constexpr std::size_t kStreamBufferSize = std::size_t{64} * 1024;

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

// Streams the text that write puts into a fixed buffer: 0, ENOMEM, the
// hook's status or the one write stopped with.
template <typename Write>
int streamText(ZV_writeHook hook, void *context, Write &&write) {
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

// A write hook over a FILE: a failed write reports the stream's errno (EIO
// when it sets none); a successful one leaves errno as the caller had it.
int writeToFile(void *context, const char *bytes, std::size_t length);

// Flushes the stream after a writing that ended with status: buffered bytes
// that cannot be written fail here, not at fclose.
int flushAfter(int status, std::FILE *stream);

}  // namespace zv
