// Refilling the reader's window from a read hook.
#include "input_window.h"

#include <cerrno>
#include <cstring>

#include "value_making.h"

namespace zv {

InputWindow::~InputWindow() {
    if (buffer_ != nullptr) {
        _xfree(buffer_);
    }
}

void InputWindow::countLines(const char *to, std::uint32_t *lines, std::size_t *lineStart) const {
    for (const char *p = begin_; p < to;) {
        const auto *lf =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(to - p)));
        if (lf == nullptr) {
            break;
        }
        ++*lines;
        *lineStart = offsetOf(lf + 1);
        p = lf + 1;
    }
}

void InputWindow::position(const char *at, std::uint32_t *line, std::uint32_t *column) const {
    std::uint32_t lines = droppedLines_;
    std::size_t lineStart = lineStart_;
    countLines(at, &lines, &lineStart);
    *line = lines + 1;
    *column = static_cast<std::uint32_t>(offsetOf(at) - lineStart + 1);
}

int InputWindow::refill(const char **keep) {
    if (read_ == nullptr || ended_) {
        return 0;
    }
    // Count what is let go, then move the kept bytes to the front.
    countLines(*keep, &droppedLines_, &lineStart_);
    const auto kept = static_cast<std::size_t>(end_ - *keep);
    dropped_ += static_cast<std::size_t>(*keep - begin_);
    if (kept > 0 && *keep != buffer_) {
        std::memmove(buffer_, *keep, kept);
    }
    // One construct as large as the window: double it. A window grown for a
    // large construct goes back to its size once the reader has moved on.
    std::size_t capacity = capacity_ == 0 ? baseCapacity_ : capacity_;
    if (kept >= capacity) {
        capacity = growth_ == Growth::doubling ? capacity * 2 : kept + 1;
    } else if (capacity > baseCapacity_ && kept <= baseCapacity_ / 2) {
        capacity = baseCapacity_;
    }
    if (capacity != capacity_) {
        void *resized = buffer_ == nullptr ? _xmalloc(capacity) : _xrealloc(buffer_, capacity);
        if (resized != nullptr) {
            buffer_ = static_cast<char *>(resized);
            capacity_ = capacity;
        } else if (capacity > capacity_) {
            return ENOMEM;  // a refused shrink keeps the larger window
        }
    }
    begin_ = buffer_;
    *keep = buffer_;
    std::size_t length = kept;
    // Fill it: the fewer refills, the fewer constructs read twice.
    while (length < capacity_) {
        const std::size_t room = capacity_ - length;
        std::size_t got = 0;
        const int status = read_(context_, buffer_ + length, room, &got);
        if (status == 0 && got > room) {
            end_ = buffer_ + length;
            return EINVAL;
        }
        if (status != 0) {
            end_ = buffer_ + length;
            return status;
        }
        if (got == 0) {
            ended_ = true;
            break;
        }
        length += got;
    }
    end_ = buffer_ + length;
    return 0;
}

}  // namespace zv
