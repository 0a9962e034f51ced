// The reader's view of its input: one run of bytes in memory. Over a caller's
// text it is that text, whole and final; over a read hook it is a window of
// the input that refills as the reader moves on, keeping the bytes of the
// construct being read and what it counted of the bytes it let go (their
// number, their lines, where the last line began), so that positions are
// the same whatever the source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelqavalue.h"

namespace zv {

class InputWindow {
public:
    // A window of default capacity; the standard 64 KiB fills from the hook
    // in few calls and stays well within the memory a read may take.
    static constexpr std::size_t kCapacity = std::size_t{64} << 10;

    // The whole input, already in memory.
    InputWindow(const char *text, std::size_t length)
        : begin_(text), end_(text + length), ended_(true) {}
    // How a window that one construct fills grows: doubling, or by one byte
    // at a time (for tests: with a tiny window, every construct is then cut
    // at each of its bytes and read again).
    enum class Growth : std::uint8_t { doubling, byteByByte };

    // An input that read fills, through a window of `capacity` bytes to
    // begin with.
    InputWindow(ZV_readHook read, void *context, std::size_t capacity = kCapacity,
                Growth growth = Growth::doubling)
        : read_(read),
          context_(context),
          baseCapacity_(capacity > 0 ? capacity : 1),
          growth_(growth) {}
    InputWindow(const InputWindow &) = delete;
    InputWindow &operator=(const InputWindow &) = delete;
    ~InputWindow();

    [[nodiscard]] const char *begin() const { return begin_; }
    [[nodiscard]] const char *end() const { return end_; }
    // Whether end() is the end of the input.
    [[nodiscard]] bool ended() const { return ended_; }

    // Absolute offset of a position in the window.
    [[nodiscard]] std::size_t offsetOf(const char *at) const {
        return dropped_ + static_cast<std::size_t>(at - begin_);
    }
    // The position at an absolute offset, which must be in the window.
    [[nodiscard]] const char *at(std::size_t offset) const { return begin_ + (offset - dropped_); }
    // Line (1-based) and column (1-based, in bytes) of a position.
    void position(const char *at, std::uint32_t *line, std::uint32_t *column) const;

    // Lets go of the bytes before keep and reads more after the rest, growing
    // the window when keep is at its start (one construct fills it). Returns
    // 0, ENOMEM, the hook's status, or EINVAL when the hook reported more
    // bytes than it was given room for; keep then moves to the same byte in
    // the window, at *keep.
    int refill(const char **keep);

private:
    // Adds the LFs in [begin(), to) to *lines, and where the last one ends
    // (an absolute offset) to *lineStart.
    void countLines(const char *to, std::uint32_t *lines, std::size_t *lineStart) const;

    const char *begin_ = nullptr;
    const char *end_ = nullptr;
    bool ended_ = false;
    ZV_readHook read_ = nullptr;
    void *context_ = nullptr;
    char *buffer_ = nullptr;  // owned, when filled by a hook
    std::size_t capacity_ = 0;
    std::size_t baseCapacity_ = kCapacity;  // what it starts at and shrinks back to
    Growth growth_ = Growth::doubling;
    std::size_t dropped_ = 0;         // bytes let go before begin_
    std::uint32_t droppedLines_ = 0;  // LFs among them
    std::size_t lineStart_ = 0;       // absolute offset where the line at begin_ starts
};

}  // namespace zv
