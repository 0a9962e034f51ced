// Where a writer's text goes: an Output, a buffer with a cursor whose sink
// decides what happens when it is full (grow it, or hand its bytes on), and
// the escape tables a vocabulary copies texts through. The XML and the JSON
// writers are vocabularies over it; the sinks are in output_sinks.h.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tree/number_text.h"
#include "zelqavalue.h"

namespace zv {
// For each byte of a context: 0 copy it, 1 the terminator, 2 an escape.
struct EscapeTable {
    std::array<std::uint8_t, 256> kind{};
    std::array<std::string_view, 256> replacement{};
};

// The longest replacement of any table ("&quot;", "&apos;").
inline constexpr std::size_t kLongestReplacement = 6;

// Sink: a type with void makeRoom(Output<Sink> &out, std::size_t wanted),
// which makes room for `wanted` more bytes, or as many as the buffer holds:
// it grows the buffer, or passes the bytes written so far on and starts it
// again. A sink that cannot go on calls out.fail().
template <typename Sink>
class Output {
public:
    Output(char *begin, std::size_t capacity, Sink &sink)
        : begin_(begin), pos_(begin), end_(begin + capacity), sink_(sink) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() = default;

    template <std::size_t N>
    void literal(const char (&text)[N]) {
        bytes(text, N - 1);
    }
    // A spelling joined of literals: a record whose bytes member holds it,
    // zero-terminated.
    template <typename Spelt>
    void literal(const Spelt &spelling) {
        bytes(spelling.bytes, sizeof spelling.bytes - 1);
    }

    void bytes(const char *text, std::size_t length) {
        if (room() >= length) {
            std::memcpy(pos_, text, length);
            pos_ += length;
            return;
        }
        spill(text, length);
    }

    // count blanks, for indentation.
    void spaces(std::size_t count) {
        static constexpr char kBlanks[] =
            "                                                                ";
        while (count > 0) {
            const std::size_t piece = count < sizeof kBlanks - 1 ? count : sizeof kBlanks - 1;
            bytes(kBlanks, piece);
            count -= piece;
        }
    }

    void integer(std::int32_t n) {
        if (reserve(kNumberTextMax)) {
            pos_ = formatInt(pos_, n);
        }
    }

    // Copies a zero-terminated text, escaping the bytes the table names.
    // Inline: it is the writer's innermost loop.
    void escaped(const char *text, const EscapeTable &table) {
        escapedUpTo<false>(text, nullptr, table);
    }

    // The same for a text that ends at end (its byte there is zero) and may
    // hold zero bytes before it, which are written as the table's
    // replacement for 0.
    void escaped(const char *text, const char *end, const EscapeTable &table) {
        escapedUpTo<true>(text, end, table);
    }

    template <bool Bounded>
    void escapedUpTo(const char *text, const char *end, const EscapeTable &table) {
        for (;;) {
            const char *run = text;
            while (table.kind[static_cast<unsigned char>(*text)] == 0) {
                ++text;
            }
            const auto length = static_cast<std::size_t>(text - run);
            if (room() >= length + kLongestReplacement) {
                std::memcpy(pos_, run, length);
                pos_ += length;
            } else {
                spill(run, length);
                if (!reserve(kLongestReplacement)) {
                    return;
                }
            }
            const auto c = static_cast<unsigned char>(*text);
            if (table.kind[c] == 1 && (!Bounded || text == end)) {
                return;
            }
            const std::string_view replacement = table.replacement[c];
            std::memcpy(pos_, replacement.data(), replacement.size());
            pos_ += replacement.size();
            ++text;
        }
    }

    // Stops the writing: every later write does nothing. The buffer stays
    // where it was, for its owner to release.
    void fail(int status) {
        status_ = status;
        pos_ = end_;
    }

    // Room for `length` contiguous bytes at cursor(), for a piece written
    // in one go and then passed with advance(); length at most the
    // buffer's capacity. False when the sink cannot make it (or has
    // stopped): then nothing may be written.
    bool reserve(std::size_t length) {
        if (room() >= length) {
            return true;
        }
        if (status_ != 0) {
            return false;
        }
        sink_.makeRoom(*this, length);
        return status_ == 0 && room() >= length;
    }
    [[nodiscard]] char *cursor() const { return pos_; }
    void advance(char *to) { pos_ = to; }

    [[nodiscard]] int status() const { return status_; }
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

    // A copy that does not fit: in pieces, making room between them.
    void spill(const char *text, std::size_t length) {
        while (status_ == 0) {
            const std::size_t piece = room() < length ? room() : length;
            if (piece != 0) {
                std::memcpy(pos_, text, piece);
                pos_ += piece;
                text += piece;
                length -= piece;
            }
            if (length == 0) {
                return;
            }
            sink_.makeRoom(*this, length);
        }
    }

    char *begin_;
    char *pos_;
    char *end_;
    Sink &sink_;
    int status_ = 0;
};

// Whether options are ones the writer knows: 0 when they are (NULL is the
// compact form), EINVAL otherwise.
inline int checkOptions(const ZV_writeOptions *options) {
    if (options == nullptr) {
        return 0;
    }
    return options->indent > ZV_INDENT_MAX ||
                   (options->flags & ~std::uint32_t{ZV_WRITE_KNOWN_FLAGS}) != 0
               ? EINVAL
               : 0;
}

}  // namespace zv
