// A file's encoding, and text written in it (file_layout.h).
#include "file_layout.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "zelqavalue.h"

namespace zv::tool {

namespace {

// The character at text[i] in *code, and its length; 0 when the bytes there
// are not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t utf8At(std::string_view text, std::size_t i, std::uint32_t *code) {
    // Through unsigned char, since a plain char may be signed and bytes from 0x80 up would then
    // compare as negative. The caller must pass i below text.size(), as the lead byte is read
    // without a check.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong pairs, and
    // from 0xF5 up the code would pass U+10FFFF; all of these give 0.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || text.size() - i < length) {
        return 0;
    }
    // The shifted mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    std::uint32_t c = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(k) & 0x3FU);
    }
    // Two-byte overlong forms need no test here, as the lead byte has ruled them out.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    *code = c;
    return length;
}

// Appends one 16-bit unit, low byte first when little: 0x20AC goes out as AC 20, else as 20 AC.
void addUnit(std::string &out, std::uint32_t unit, bool little) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out += little ? low : high;
    out += little ? high : low;
}

// What a file not in UTF-16 is read as: its declaration, asked of the
// reader itself (an ISO-8859-1 byte after it becomes two bytes of UTF-8;
// US-ASCII refuses it; UTF-8 keeps it).
Encoding declaredEncoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml") {
        return Encoding::utf8;
    }
    const std::size_t end = bytes.find("?>");
    if (end == std::string_view::npos) {
        return Encoding::utf8;
    }
    std::string probe(bytes.substr(0, end + 2));
    // The file's declaration is put before a one-character string whose byte, E9, is not valid
    // UTF-8 by itself. Read as ISO-8859-1 it becomes C3 A9, so a length of 2 tells that encoding;
    // a length of 1 means the byte was kept. The escape ends at '<', which is no hex digit.
    probe += "<string encoding='p'>\xE9</string>";
    ZV_value *read = ZV_parseXmlStr(probe.data(), probe.size(), nullptr);
    if (read == nullptr) {
        return Encoding::ascii;
    }
    const auto *string = static_cast<const ZV_stringData *>(read->data);
    const Encoding encoding =
        read->type == ZV_STRING && string->len == 2 ? Encoding::latin1 : Encoding::utf8;
    ZVDestroy(read);
    return encoding;
}

}  // namespace

const char *encodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::utf16le:
            return "UTF-16LE";
        case Encoding::utf16be:
            return "UTF-16BE";
        case Encoding::latin1:
            return "ISO-8859-1";
        case Encoding::ascii:
            return "US-ASCII";
        case Encoding::utf8:
            break;
    }
    return "UTF-8";
}

Encoding encodingOf(std::string_view head) {
    const Encoding encoding =
        sniffEncoding(reinterpret_cast<const unsigned char *>(head.data()), head.size());
    // The declaration is asked only when sniffing leaves UTF-8, since it is searched for as single
    // bytes, which would not match UTF-16 text.
    return encoding == Encoding::utf8 ? declaredEncoding(head) : encoding;
}

// Appends to out. On false, problem is set and out keeps what was converted before the bad byte,
// so the caller must not use it. For a UTF-8 file the bytes are copied without being examined.
bool encodeText(Encoding encoding, std::string_view utf8, std::string &out, std::string &problem) {
    if (encoding == Encoding::utf8) {
        out.append(utf8);
        return true;
    }
    // The highest code a single byte can hold; 0x10FFFF stands for both UTF-16 orders and is
    // tested as such below.
    const std::uint32_t most = encoding == Encoding::ascii    ? 0x7F
                               : encoding == Encoding::latin1 ? 0xFF
                                                              : 0x10FFFF;
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t c = 0;
        const std::size_t length = utf8At(utf8, i, &c);
        if (length == 0) {
            char what[48];
            (void)std::snprintf(what, sizeof what, "byte 0x%02X (not UTF-8)",
                                static_cast<unsigned>(static_cast<unsigned char>(utf8[i])));
            problem = std::string(what) + " cannot be written in " + encodingName(encoding) +
                      ", the file's encoding";
            return false;
        }
        i += length;
        if (most == 0x10FFFF) {
            const bool little = encoding == Encoding::utf16le;
            if (c >= 0x10000) {
                // Beyond 0xFFFF a code takes two surrogates of 10 bits each: U+1F600 less 0x10000
                // is 0xF600, which gives D83D and DE00.
                addUnit(out, 0xD800 + ((c - 0x10000) >> 10), little);
                addUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), little);
            } else {
                addUnit(out, c, little);
            }
        } else if (c > most) {
            // A character reference is plain ASCII, so it fits either encoding: U+20AC becomes
            // "&#8364;" in an ISO-8859-1 file.
            out += "&#" + std::to_string(c) + ";";
        } else {
            out += static_cast<char>(c);
        }
    }
    return true;
}

}  // namespace zv::tool
