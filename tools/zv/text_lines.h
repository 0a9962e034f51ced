// A file's bytes as the code units markup is told by (a byte, or for UTF-16
// two), read through a window, and the lines they stand on: what a splice
// needs to lay its text out as the file around it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file_layout.h"
#include "io/input_encoding.h"

namespace zv::tool {

// The file's bytes, read at offsets (a file through pread, or text in memory).
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    virtual ~Bytes() = default;
    // Up to capacity bytes from offset into buffer: how many (0 at the end).
    virtual std::size_t read(std::size_t offset, char *buffer, std::size_t capacity) const = 0;
};

constexpr std::size_t kNowhere = SIZE_MAX;

// The file's code units at byte offsets (a byte, or for UTF-16 two), through
// a window of its bytes: markup is ASCII, told unit by unit.
class Units {
public:
    static constexpr std::uint32_t kEnd = UINT32_MAX;

    Units(const Bytes &bytes, Encoding encoding)
        : bytes_(bytes), width_(unitWidth(encoding)), little_(encoding == Encoding::utf16le) {}

    // The unit at offset, kEnd past the end.
    std::uint32_t operator[](std::size_t offset) const {
        const std::uint32_t a = byte(offset);
        if (width_ == 1 || a == kEnd) {
            return a;
        }
        const std::uint32_t b = byte(offset + 1);
        if (b == kEnd) {
            return kEnd;
        }
        return little_ ? a | b << 8 : a << 8 | b;
    }
    [[nodiscard]] std::size_t width() const { return width_; }

    // Whether the units from offset on spell ascii.
    bool spell(std::size_t offset, std::string_view ascii) const {
        for (const char c : ascii) {
            if ((*this)[offset] != static_cast<unsigned char>(c)) {
                return false;
            }
            offset += width_;
        }
        return true;
    }
    // Where ascii next begins from offset on, or kNowhere.
    std::size_t find(std::size_t offset, std::string_view ascii) const {
        for (; (*this)[offset] != kEnd; offset += width_) {
            if (spell(offset, ascii)) {
                return offset;
            }
        }
        return kNowhere;
    }

private:
    static constexpr std::size_t kWindow = 65536;

    std::uint32_t byte(std::size_t offset) const {
        if (offset < start_ || offset - start_ >= length_) {
            start_ = offset - offset % kWindow;
            window_.resize(kWindow);
            length_ = bytes_.read(start_, window_.data(), kWindow);
            if (offset - start_ >= length_) {
                return kEnd;
            }
        }
        return static_cast<unsigned char>(window_[offset - start_]);
    }

    const Bytes &bytes_;
    std::size_t width_;
    bool little_;
    // The window moves as units are asked for: a cache, not what the units are.
    mutable std::string window_;
    mutable std::size_t start_ = 0;
    mutable std::size_t length_ = 0;
};

inline bool isSpace(std::uint32_t c) {
    return c == ' ' || c == '\t';
}

// The line a tag at offset begins on.
struct Line {
    bool own = false;            // only blanks before the tag, after a line end
    std::size_t start = 0;       // where those blanks begin
    std::string indent;          // the blanks
    std::string lineEnd = "\n";  // the line end before them (own lines)
};

// The line the token at offset begins, and whether it is its own.
Line lineBefore(const Units &units, std::size_t offset);

// The blanks the line holding offset begins with, and (own) whether a line
// end comes before it.
Line lineOf(const Units &units, std::size_t offset);

// After the line end that ends the line at offset when only blanks come
// before it, else kNowhere.
std::size_t lineAfter(const Units &units, std::size_t offset);

// What one level of nesting adds to the indentation: inner's blanks past
// outer's (none when both are alike: lines without indentation).
std::string stepOf(const std::string &inner, const std::string &outer);

}  // namespace zv::tool
