// Refilling the reader's window, strict reading's check, and positions.
#include "io/input_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tree/text_characters.h"
#include "tree/value_making.h"

namespace zv {

// ---- set-up and the document limit ----

InputWindow::~InputWindow() {
    if (buffer_ != nullptr && buffer_ != inline_) {
        _xfree(buffer_);
    }
}

int InputWindow::setUp(bool strict, std::size_t maxBytes) {
    strict_ = strict;
    limit_ = maxBytes;
    if (sourced_) {
        source_.setLimit(maxBytes);
        return 0;
    }
    const auto length = static_cast<std::size_t>(memoryEnd_ - begin_);
    if (sniffEncoding(reinterpret_cast<const unsigned char *>(begin_), length) != Encoding::utf8) {
        // Transcoded into a window of its own, as a hook's input would be.
        source_.fromMemory(begin_, length, maxBytes);
        sourced_ = true;
        begin_ = end_ = filled_ = nullptr;
        ended_ = false;
        return 0;
    }
    stopAt_ = length > maxBytes ? begin_ + maxBytes : memoryEnd_;
    if (step_ > 0) {
        end_ = filled_ = begin_;
        ended_ = false;
        return advance(&begin_);
    }
    end_ = filled_ = stopAt_;
    if (length > maxBytes) {
        overLimit();
    }
    if (strict_) {
        checkStrictly();
    }
    return 0;
}

void InputWindow::overLimit() {
    faulted_ = true;
    fault_.status = E2BIG;
    (void)std::snprintf(fault_.message, sizeof fault_.message,
                        "input longer than the limit of %zu bytes", limit_);
}

// ---- moving on, and strict reading's check ----

int InputWindow::advance(const char **keep) {
    const char *kept = *keep;
    countLines(begin_, kept, &droppedLines_, &lineStart_);
    dropped_ += static_cast<std::size_t>(kept - begin_);
    begin_ = kept;
    // At least a step more than is kept, so that a construct longer than a
    // step is read again only as often as it doubles.
    const auto keptLength = static_cast<std::size_t>(filled_ - kept);
    const std::size_t more = keptLength > step_ ? keptLength : step_;
    filled_ = static_cast<std::size_t>(stopAt_ - filled_) > more ? filled_ + more : stopAt_;
    end_ = filled_;
    ended_ = filled_ == stopAt_;
    if (ended_ && stopAt_ != memoryEnd_) {
        overLimit();
    }
    if (strict_) {
        checkStrictly();
    }
    if (release_ != nullptr) {
        release_(releaseContext_, kept);
    }
    return 0;
}

void InputWindow::checkStrictly() {
    const char *from = at(checked_ > dropped_ ? checked_ : dropped_);
    const auto length = static_cast<std::size_t>(filled_ - from);
    const std::size_t good = text::firstNonXmlByte(from, length);
    if (good == length) {
        checked_ = offsetOf(filled_);
        return;
    }
    const char *bad = from + good;
    const auto lead = static_cast<unsigned char>(*bad);
    const std::size_t needs = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const bool cut =
        lead >= 0xC2 && lead <= 0xF4 && static_cast<std::size_t>(filled_ - bad) < needs;
    end_ = bad;
    checked_ = offsetOf(bad);
    // A character cut by the window's end waits for the rest of its bytes;
    // cut by a fault that stops the input, that fault stands.
    if (cut && (faulted_ || !ended_)) {
        return;
    }
    faulted_ = true;
    fault_.status = EINVAL;
    (void)std::snprintf(fault_.message, sizeof fault_.message,
                        "byte 0x%02X is not part of an XML character in UTF-8",
                        static_cast<unsigned>(lead));
}

// ---- a declared encoding, and positions in the input as given ----

int InputWindow::declare(Encoding encoding, const char *from) {
    const std::size_t fromOffset = offsetOf(from);
    int status = 0;
    if (sourced_) {
        status = source_.transcode(encoding, from, static_cast<std::size_t>(filled_ - from));
    } else {
        const std::size_t left = limit_ == SIZE_MAX ? SIZE_MAX : limit_ - fromOffset;
        source_.fromMemory(from, static_cast<std::size_t>(memoryEnd_ - from), left);
        status = source_.transcode(encoding, nullptr, 0);
        sourced_ = true;
        sniffed_ = true;
    }
    if (status != 0) {
        return status;
    }
    end_ = filled_ = from;
    ended_ = false;
    faulted_ = false;
    checked_ = fromOffset;
    if (encoding == Encoding::latin1) {
        mapped_ = encoding;
        mapUtf8_ = mapInput_ = plainUntil_ = fromOffset;
    }
    return 0;
}

std::size_t InputWindow::inputBytes(const char *from, const char *to) const {
    // Characters (bytes that do not continue one) and those of four bytes
    // (two UTF-16 units); ASCII eight bytes at a time.
    std::size_t characters = 0;
    std::size_t wide = 0;
    const char *p = from;
    for (std::uint64_t w = 0; to - p >= 8; p += 8) {
        std::memcpy(&w, p, sizeof w);
        if ((w & 0x8080808080808080U) == 0) {
            characters += 8;
            continue;
        }
        for (std::size_t k = 0; k < 8; ++k) {
            const auto c = static_cast<unsigned char>(p[k]);
            characters += (c & 0xC0) != 0x80 ? 1 : 0;
            wide += c >= 0xF0 ? 1 : 0;
        }
    }
    for (; p < to; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        characters += (c & 0xC0) != 0x80 ? 1 : 0;
        wide += c >= 0xF0 ? 1 : 0;
    }
    return mapped_ == Encoding::latin1 ? characters : 2 * (characters + wide);
}

std::size_t InputWindow::inputOffsetOf(const char *at) const {
    const std::size_t offset = offsetOf(at);
    if (mapped_ == Encoding::utf8) {
        return offset;
    }
    if (offset <= mapUtf8_) {  // the input's own bytes (a declaration before ISO-8859-1)
        return mapInput_ - (mapUtf8_ - offset);
    }
    if (offset <= plainUntil_) {
        return plainInput(offset);
    }
    return mapInput_ + inputBytes(this->at(mapUtf8_), at);
}

void InputWindow::countLines(const char *from, const char *to, std::uint32_t *lines,
                             std::size_t *lineStart) const {
    for (const char *p = from; p < to;) {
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
    countLines(begin_, at, &lines, &lineStart);
    *line = lines + 1;
    *column = static_cast<std::uint32_t>(offsetOf(at) - lineStart + 1);
}

// ---- a refill's failure told; past a byte order mark; runs of ASCII ----

InputFault InputWindow::failureOf(int refilled) const {
    if (refilled == InputSource::kRefused) {
        return fault_;
    }
    InputFault failure;
    failure.status = refilled;
    if (refilled == EINVAL) {
        (void)std::snprintf(failure.message, sizeof failure.message,
                            "the read hook reported more bytes than its buffer holds");
    } else {
        (void)std::snprintf(failure.message, sizeof failure.message, "the input failed: error %d",
                            refilled);
    }
    return failure;
}

void InputWindow::skipMark(const char *after) {
    if (mapped_ != Encoding::utf8 && offsetOf(after) > mapUtf8_) {
        mapInput_ += inputBytes(at(mapUtf8_), after);
        mapUtf8_ = offsetOf(after);
    }
    dropped_ += static_cast<std::size_t>(after - begin_);
    begin_ = after;
    lineStart_ = dropped_;
    if (mapped_ != Encoding::utf8) {
        findPlain();
    }
}

void InputWindow::findPlain() {
    const char *p = at(mapUtf8_);
#if defined(__SSE2__)
    // Sixty-four bytes a step: a window of ASCII is scanned whole each refill.
    const auto block = [](const char *q, std::size_t k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * k));
    };
    for (; filled_ - p >= 64; p += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(block(p, 0), block(p, 1)),
                                         _mm_or_si128(block(p, 2), block(p, 3)));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
    }
#endif
    for (std::uint64_t w = 0; filled_ - p >= 8; p += 8) {
        std::memcpy(&w, p, sizeof w);
        if ((w & 0x8080808080808080U) != 0) {
            break;
        }
    }
    while (p < filled_ && static_cast<unsigned char>(*p) < 0x80) {
        ++p;
    }
    plainUntil_ = offsetOf(p);
}

void InputWindow::restart(Cursor &cursor) const {
    cursor = Cursor{dropped_, inputOffsetOf(begin_), droppedLines_, lineStart_};
}

void InputWindow::advanceMapped(Cursor &cursor, const char *from, const char *at) const {
    // Bytes before mapUtf8_ (the declaration, before ISO-8859-1) are the input's own.
    const std::size_t own = cursor.utf8 < mapUtf8_ ? mapUtf8_ - cursor.utf8 : 0;
    cursor.input += own + inputBytes(from + own, at);
}

// ---- refills ----

int InputWindow::refill(const char **keep) {
    if (faulted_) {
        return InputSource::kRefused;
    }
    if (failed_ != 0) {
        if (failedEnd_ > offsetOf(filled_)) {
            end_ = filled_ = at(failedEnd_);
        }
        return failed_;
    }
    if (ended_) {
        return 0;
    }
    if (!sourced_) {
        return advance(keep);
    }
    if (!sniffed_) {
        sniffed_ = true;
        const int status = source_.sniff();
        if (status != 0) {
            return status;
        }
        if (source_.encoding() != Encoding::utf8) {
            mapped_ = source_.encoding();
        }
    }
    // Count what is let go, then move the kept bytes to the front.
    const char *kept = *keep;
    if (mapped_ != Encoding::utf8 && offsetOf(kept) > mapUtf8_) {
        mapInput_ = offsetOf(kept) <= plainUntil_ ? plainInput(offsetOf(kept))
                                                  : mapInput_ + inputBytes(at(mapUtf8_), kept);
        mapUtf8_ = offsetOf(kept);
    }
    countLines(begin_, kept, &droppedLines_, &lineStart_);
    const auto keptLength = static_cast<std::size_t>(filled_ - kept);
    dropped_ += static_cast<std::size_t>(kept - begin_);
    // One construct as large as the window: double it. A window grown past
    // kKeptCapacity for a large construct goes back to that once the reader
    // has moved on.
    std::size_t capacity = capacity_ == 0 ? baseCapacity_ : capacity_;
    const std::size_t keptCapacity = baseCapacity_ > kKeptCapacity ? baseCapacity_ : kKeptCapacity;
    if (keptLength >= capacity) {
        capacity = growth_ == Growth::doubling ? capacity * 2 : keptLength + 1;
    } else if (capacity > keptCapacity && keptLength <= keptCapacity / 2) {
        capacity = keptCapacity;
    }
    if (buffer_ == nullptr || (buffer_ == inline_ && capacity > sizeof inline_)) {
        // Kept bytes (if any) are the caller's text, or in inline_.
        // (A window of another size to begin with, for tests, takes blocks
        // from the start, as one that outgrows inline_ does.)
        char *block = capacity <= sizeof inline_ && baseCapacity_ == kCapacity
                          ? inline_
                          : static_cast<char *>(_xmalloc(capacity));
        if (block == nullptr) {
            if (buffer_ != nullptr) {  // inline_, the kept bytes moved to its front
                std::memmove(buffer_, kept, keptLength);
                begin_ = *keep = buffer_;
                end_ = filled_ = buffer_ + keptLength;
            }
            return ENOMEM;
        }
        if (keptLength > 0) {
            std::memmove(block, kept, keptLength);
        }
        buffer_ = block;
        capacity_ = capacity;
    } else if (buffer_ == inline_) {
        if (keptLength > 0 && kept != buffer_) {
            std::memmove(buffer_, kept, keptLength);
        }
        capacity_ = capacity;
    } else {
        if (keptLength > 0 && kept != buffer_) {
            std::memmove(buffer_, kept, keptLength);
        }
        if (capacity != capacity_) {
            void *resized = _xrealloc(buffer_, capacity);
            if (resized != nullptr) {
                buffer_ = static_cast<char *>(resized);
                capacity_ = capacity;
            } else if (capacity > capacity_) {
                begin_ = *keep = buffer_;
                end_ = filled_ = buffer_ + keptLength;
                return ENOMEM;  // a refused shrink keeps the larger window
            }
        }
    }
    begin_ = buffer_;
    *keep = buffer_;
    std::size_t length = keptLength;
    // Fill it: the fewer refills, the fewer constructs read twice.
    int status = 0;
    arriving_ = false;
    while (length < capacity_) {
        std::size_t got = 0;
        const std::size_t asked = capacity_ - length;
        status = source_.read(buffer_ + length, asked, &got);
        if (status != 0 || got == 0) {
            ended_ = status == 0;
            break;
        }
        length += got;
        // A short read is what has arrived (a pipe): read on with it rather
        // than wait for more, once it at least doubles what was kept (so a
        // construct arriving in small pieces is not moved again for each).
        // Transcoded input fills the window: its offsets are mapped per refill.
        if (mapped_ == Encoding::utf8 && got < asked && length >= 2 * keptLength) {
            arriving_ = true;
            break;
        }
    }
    end_ = filled_ = buffer_ + length;
    if (status == InputSource::kRefused) {
        faulted_ = true;  // after the bytes the source handed over
        fault_ = source_.fault();
    } else if (status != 0) {
        failed_ = status;
        return status;
    }
    if (strict_) {
        checkStrictly();
    }
    if (mapped_ != Encoding::utf8) {
        findPlain();
    }
    if (release_ != nullptr) {
        const char *raw = source_.rawPosition();
        release_(releaseContext_, raw != nullptr ? raw : *keep);
    }
    return 0;
}

void InputWindow::refillAhead(const char **keep) {
    if (faulted_ || failed_ != 0 || ended_ || arriving_ || (hooked_ && mapped_ != Encoding::utf8) ||
        (sourced_ && static_cast<std::size_t>(filled_ - *keep) * 2 > capacity_)) {
        return;
    }
    const std::size_t endOffset = offsetOf(end_);
    const std::size_t filledOffset = offsetOf(filled_);
    if (refill(keep) != 0) {
        // Told where the reader would have met it: once it has read what
        // the window held (the bytes that came before the failure are not
        // read, as they would not have been; the refill after shows them).
        failedEnd_ = offsetOf(filled_);
        end_ = at(endOffset);
        filled_ = at(filledOffset);
    }
}

}  // namespace zv
