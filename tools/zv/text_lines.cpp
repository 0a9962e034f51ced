// A file's units and lines (text_lines.h).
#include "text_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::tool {

Line lineBefore(const Units &units, std::size_t offset) {
    const std::size_t w = units.width();
    Line line;
    std::size_t i = offset;
    while (i >= w && isSpace(units[i - w])) {
        i -= w;
    }
    line.start = i;
    for (std::size_t k = i; k < offset; k += w) {
        line.indent += static_cast<char>(units[k]);
    }
    const std::uint32_t before = i >= w ? units[i - w] : Units::kEnd;
    line.own = before == '\n' || before == '\r';
    line.lineEnd = before == '\r' ? "\r" : i >= 2 * w && units[i - 2 * w] == '\r' ? "\r\n" : "\n";
    return line;
}

// The blanks the line holding offset begins with, and whether a line end
// comes before it.
Line lineOf(const Units &units, std::size_t offset) {
    const std::size_t w = units.width();
    std::size_t i = offset;
    while (i >= w && units[i - w] != '\n' && units[i - w] != '\r') {
        i -= w;
    }
    std::size_t end = i;
    while (end < offset && isSpace(units[end])) {
        end += w;
    }
    Line line = lineBefore(units, end);
    line.indent.clear();
    for (std::size_t k = i; k < end; k += w) {
        line.indent += static_cast<char>(units[k]);
    }
    return line;
}

// After the line end that ends the line at offset when only blanks come
// before it, else kNowhere.
std::size_t lineAfter(const Units &units, std::size_t offset) {
    const std::size_t w = units.width();
    while (isSpace(units[offset])) {
        offset += w;
    }
    const std::uint32_t c = units[offset];
    if (c == '\r') {
        return units[offset + w] == '\n' ? offset + 2 * w : offset + w;
    }
    return c == '\n' ? offset + w : kNowhere;
}

// What one level of nesting adds to the indentation: inner's blanks past
// outer's (none when both are alike: lines without indentation).
std::string stepOf(const std::string &inner, const std::string &outer) {
    if (inner.size() >= outer.size() && inner.compare(0, outer.size(), outer) == 0) {
        return inner.substr(outer.size());
    }
    return inner.empty() || inner[0] != '\t' ? "  " : "\t";
}

}  // namespace zv::tool
