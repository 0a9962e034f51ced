// Well-formed UTF-8 as UTF-16 (LE or BE, with or without a byte order
// mark), for the suites, fuzz targets and benches that read UTF-16.
#pragma once

#include <cstddef>
#include <string>

namespace zvtest {

inline std::string utf16(const std::string &text, bool little, bool mark) {
    std::string out;
    const auto put = [&](unsigned unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += little ? low : high;
        out += little ? high : low;
    };
    if (mark) {
        put(0xFEFF);
    }
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned code = n == 1 ? lead : lead & (0x7FU >> n);
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        }
        i += n;
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

}  // namespace zvtest
