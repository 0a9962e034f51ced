// Quoting input for messages (message_text.h).
#include "tree/message_text.h"

#include <cstdio>

#include "tree/text_characters.h"

namespace zv {

// Builds the text from pieces, each a plain byte, an escape or a whole UTF-8 character; length 0
// gives an empty text.
Quoted quoted(const char *bytes, std::size_t length) {
    Quoted out{};
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        char piece[5] = {static_cast<char>(c), 0, 0, 0, 0};
        std::size_t size = 1;
        std::size_t taken = 1;
        if (c == '\n' || c == '\r' || c == '\t' || c == '\\') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
            size = 2;
        } else if (c < 0x20 || c >= 0x7F) {
            // A whole UTF-8 character stands as it is; anything else is escaped.
            const std::size_t valid = c >= 0x80 ? text::firstNonXmlByte(bytes + i, length - i) : 0;
            std::size_t run = 0;
            // Takes the lead byte, then only continuation bytes (10xxxxxx), so that one character
            // is taken at a time: for C3 A9 41, run ends at 2.
            while (run < valid && run < 4 &&
                   (run == 0 || (static_cast<unsigned char>(bytes[i + run]) & 0xC0) == 0x80)) {
                piece[run] = bytes[i + run];
                ++run;
            }
            if (run > 0) {
                size = taken = run;
            } else {
                (void)std::snprintf(piece, sizeof piece, "\\x%02X", c);
                size = 4;
            }
        }
        // A piece goes in whole or not at all, so no escape is split: with 46 used, a four-byte
        // \x01 ends the text at 46.
        if (used + size > kQuotedText) {
            break;
        }
        for (std::size_t k = 0; k < size; ++k) {
            out.text[used++] = piece[k];
        }
        i += taken;
    }
    // Input remains only after the break; used is at most 48 here, so dots and zero byte still fit
    // in 52.
    if (i < length) {
        out.text[used++] = '.';
        out.text[used++] = '.';
        out.text[used++] = '.';
    }
    out.text[used] = '\0';
    return out;
}

}  // namespace zv
