// The one writer of the XML text form: a walk over the tree that writes into
// an Output, whose sink decides what happens when the buffer is full (grow
// it, or hand its bytes on). Shared by ZV_toXmlStr and ZV_writeXml.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "number_text.h"
#include "zelqavalue.h"

namespace zv {

// For each byte of a context: 0 copy it, 1 the terminator, 2 an escape.
struct EscapeTable;

class Output {
public:
    // Makes room for `wanted` more bytes, or as many as the buffer holds:
    // grows the buffer, or passes the bytes written so far on and starts it
    // again. A sink that cannot go on calls fail().
    using MakeRoom = void (*)(Output &out, std::size_t wanted);

    // `sink` is the sink's own state, for makeRoom to find.
    Output(char *begin, std::size_t capacity, MakeRoom makeRoom, void *sink = nullptr)
        : begin_(begin), pos_(begin), end_(begin + capacity), makeRoom_(makeRoom), sink_(sink) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() = default;

    template <std::size_t N>
    void literal(const char (&text)[N]) {
        bytes(text, N - 1);
    }

    void bytes(const char *text, std::size_t length) {
        if (room() >= length) {
            std::memcpy(pos_, text, length);
            pos_ += length;
            return;
        }
        spill(text, length);
    }

    void integer(std::int32_t n) {
        if (reserve(kNumberTextMax)) {
            pos_ = formatInt(pos_, n);
        }
    }

    // Copies a zero-terminated text, escaping the bytes the table names.
    void escaped(const char *text, const EscapeTable &table);

    // Stops the writing: every later write does nothing. The buffer stays
    // where it was, for its owner to release.
    void fail(int status) {
        status_ = status;
        pos_ = end_;
    }

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] void *sink() const { return sink_; }
    [[nodiscard]] char *begin() const { return begin_; }
    [[nodiscard]] std::size_t used() const { return static_cast<std::size_t>(pos_ - begin_); }
    [[nodiscard]] std::size_t capacity() const { return static_cast<std::size_t>(end_ - begin_); }

    // For sinks: the buffer now is [begin, begin + capacity) with `used`
    // bytes kept at its start.
    void reset(char *begin, std::size_t used, std::size_t capacity) {
        begin_ = begin;
        pos_ = begin + used;
        end_ = begin + capacity;
    }

private:
    [[nodiscard]] std::size_t room() const { return static_cast<std::size_t>(end_ - pos_); }

    // Room for `length` contiguous bytes, at most the buffer's capacity.
    bool reserve(std::size_t length) {
        if (room() >= length) {
            return true;
        }
        if (status_ != 0) {
            return false;
        }
        makeRoom_(*this, length);
        return status_ == 0 && room() >= length;
    }

    // A copy that does not fit: in pieces, making room between them.
    void spill(const char *text, std::size_t length);

    char *begin_;
    char *pos_;
    char *end_;
    MakeRoom makeRoom_;
    void *sink_;
    int status_ = 0;
};

// Whether the value has a text form of its own (numbers, strings, arrays).
bool hasTextForm(const ZV_value *value);

// A buffer size that fits the text of a leaf exactly (unless it needs
// escapes), and a first capacity for an array's.
std::size_t firstCapacity(const ZV_value *value);

// Writes the text form of value, which hasTextForm(). Afterwards
// out.status() is 0, or ENOMEM, or the sink's own status.
void writeXml(Output &out, const ZV_value *value);

}  // namespace zv
